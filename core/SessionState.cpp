/*
 * Defines the storage and starting values of the session variables; restoreSessionDefaults repeats
 * defaults by hand, so a changed default needs changing in both places.
 */
#include "SessionState.h"

namespace SessionState {
ModelConfig* config = nullptr;
DeformableMesh* mesh = nullptr;
EmbreeIntersector* intersector = nullptr;
InnerSurface* innerSurface = nullptr;
VoxelGrid* voxelGrid = nullptr;
HandleSet* handles = nullptr;
Balancer* balancer = nullptr;

int32_t currentObj = 0;
int32_t iterationCount = 0;
double iterationTime = 0.0;
double startstep = 1.0;
double step = 1.0;  // equals startstep from the start
double lambda = 20.0;
double mu = 0.75;
int32_t hullDepth = 2;
bool useScaling = true;
bool fixedMu = false;

void restoreSessionDefaults() {
    // Follows startstep, which this function leaves alone, so an altered start value survives.
    step = startstep;
    hullDepth = 2;
    currentObj = 0;
    lambda = 20.0;
    mu = 0.75;
}
}  // namespace SessionState

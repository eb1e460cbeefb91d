#pragma once
// The one balancing session of the process: the session's objects and the
// settings of carving and of the optimiser. Plain process-wide variables, read
// and written on the main thread only; the panels edit several of them directly.
#include <cstdint>

class ModelConfig;
class DeformableMesh;
class EmbreeIntersector;
class InnerSurface;
class VoxelGrid;
class HandleSet;
class Balancer;

// Balancing mode: what a recomputation does with the voxels' filled flags.
// Any other value behaves like IMPORTED.
enum BalanceModeType : int32_t {
    PLANE_CARVING = 0,  // "Plane Carving"
    EMPTY = 1,          // "Empty"
    FULL = 2,           // "Full"
    IMPORTED = 3,       // "Imported"
};

namespace SessionState {
// Owned session objects; null until created. A null voxelGrid means the open
// object is not voxelized yet.
extern ModelConfig* config;
extern DeformableMesh* mesh;
extern EmbreeIntersector* intersector;
extern InnerSurface* innerSurface;
extern VoxelGrid* voxelGrid;
extern HandleSet* handles;
extern Balancer* balancer;

extern int32_t currentObj;      // goal being edited (0 or 1)
extern int32_t iterationCount;  // optimisation iterations since the optimiser was started or stopped
extern double iterationTime;    // their accumulated time, milliseconds
extern double step;             // current step size
extern double startstep;        // 1.0
extern double lambda;           // weight of the shape energy, 20.0
extern double mu;               // blend between E1 and E2, 0.75
extern int32_t hullDepth;       // voxel layers that carving keeps, 2
extern bool useScaling;         // the optimiser may scale handles
extern bool fixedMu;            // the schedule keeps mu

// Restores the settings that clearing a session resets (step, hullDepth,
// currentObj, lambda, mu). Does not touch the pointers.
void restoreSessionDefaults();
}  // namespace SessionState

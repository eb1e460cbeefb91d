#include "SessionDriver.h"

#include <iostream>
#include <sstream>

#include "BBW.h"
#include "Balancer.h"
#include "Caches.h"
#include "Carving.h"
#include "DeformableMesh.h"
#include "EmbreeIntersector.h"
#include "HandleSet.h"
#include "InnerSurface.h"
#include "MassProperties.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "VoxelGrid.h"

namespace {

MeshVoxelizer meshVoxelizer = nullptr;

void say(const char* line) { std::cout << line << std::endl; }

// Numbers the grid's cells from the voxel cache when it can be read and
// matches, else by the installed voxelizer.
void numberCells(VoxelGrid& grid, const std::string& voxName, int n) {
    if (isFileReadable(voxName)) {
        say("Reading voxels from file");
        if (grid.readVox(voxName)) return;
    }
    say("Voxelizing mesh");
    if (meshVoxelizer)
        meshVoxelizer(grid, n);
    else
        say("Error : no GPU voxelizer is available");
}

template <class T>
void destroy(T*& object) {
    delete object;
    object = nullptr;
}

// Destroys the session objects that exist and nulls their pointers, in the
// order balancer, intersector, inner surface, handles, grid, mesh,
// configuration: those of the preparation always, those of "Open/Create"
// (intersector, mesh, configuration) only when withOpened is set.
void releaseSessionObjects(bool withOpened) {
    destroy(SessionState::balancer);
    if (withOpened) destroy(SessionState::intersector);
    destroy(SessionState::innerSurface);
    destroy(SessionState::handles);
    destroy(SessionState::voxelGrid);
    if (withOpened) {
        destroy(SessionState::mesh);
        destroy(SessionState::config);
    }
}

// Undoes a preparation that could not be completed: the session goes back to
// "opened" with no half-built object left.
void abandonPreparation() { releaseSessionObjects(false); }

// Inner surface, cavity mass, total mass, centre of mass, gradients and
// energies: the part shared by the first evaluation and every recomputation.
void evaluateCavityAndEnergies() {
    Balancer& b = *SessionState::balancer;
    SessionState::innerSurface->build();
    SessionState::innerSurface->massProperties(b.innerVolume, b.innerMoment, b.innerVolumeGradient,
                                               b.innerMomentGradient);
    b.totalMass = b.outerVolume + b.innerVolume;
    b.centerOfMass = (b.innerMoment + b.outerMoment) / b.totalMass;
    b.computeE1Gradient();
    b.computeE2Gradient();
    b.computeE1();
    b.computeE2();
}

}  // namespace

void setMeshVoxelizer(MeshVoxelizer voxelizer) { meshVoxelizer = voxelizer; }

std::string intToString(int32_t value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

namespace {
std::string cacheFileName(const char* extension) {
    const ModelConfig& config = *SessionState::config;
    if (config.configPath.empty()) return std::string();
    // Beside the configuration, named after its stem.
    const std::string::size_type slash = config.configPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : config.configPath.substr(0, slash + 1);
    const std::string name = config.configPath.substr(folder.size());
    return folder + configStem(name) + "_" + intToString(config.voxelResolution) + extension;
}
}  // namespace

std::string voxFileName() { return cacheFileName(".vox"); }

std::string bbwFileName() { return cacheFileName(".bbw"); }

bool hasConfigPath(const ModelConfig* config, const char* consequence) {
    if (config && !config->configPath.empty()) return true;
    std::cout << "Error : the configuration has no valid name, " << consequence << std::endl;
    return false;
}

bool prepareObject() {
    if (!SessionState::config || !SessionState::mesh || SessionState::voxelGrid) return false;
    // Every cache name stems from the configuration path: without one, another
    // session's caches would be read (and Save would write beside the program).
    if (!hasConfigPath(SessionState::config,
                       "the object is not voxelized (save it under a valid name first)"))
        return false;
    ModelConfig& config = *SessionState::config;
    DeformableMesh& mesh = *SessionState::mesh;
    if (mesh.isEmpty()) {
        say("Error : the mesh has no triangles, it cannot be voxelized");
        return false;
    }
    // An inside-out mesh would be carved the wrong way (reported by the check).
    if (!checkMeshVolume(mesh)) return false;

    // === Voxel grid
    const std::string voxName = voxFileName();
    const std::string bbwName = bbwFileName();
    const int n = config.voxelResolution;
    SessionState::voxelGrid = new VoxelGrid(n);
    VoxelGrid& grid = *SessionState::voxelGrid;
    numberCells(grid, voxName, n);
    if (grid.voxelCount <= 0) {
        say("Error : the voxel grid holds no voxel, the object cannot be balanced");
        abandonPreparation();
        return false;
    }
    say("Initializing voxel grid data structure");
    grid.buildStructure();

    // === Handles and inner surface
    say("Creating handles in the voxel grid");
    SessionState::handles = new HandleSet();
    const int H = SessionState::handles->handleCount;
    if (H <= 0) {
        say("Error : no handle could be placed, the object cannot be balanced");
        abandonPreparation();
        return false;
    }
    say("Creating inner surface mesh");
    SessionState::innerSurface = new InnerSurface(SessionState::voxelGrid);

    // === Weights
    bool weightsRead = false;
    if (isFileReadable(bbwName)) {
        say("Reading BBW from file");
        weightsRead = readBBW(bbwName, H);
    }
    if (!weightsRead) {
        say("Computing BBW");
        // Refused for lack of memory (with its message): back to "opened",
        // so that a lower resolution can be chosen.
        if (!computeBBW()) {
            abandonPreparation();
            return false;
        }
    }
    say("Interpolating BBW for mesh vertices");
    interpolateBBW();
    deformGrid();
    deformMesh();

    // === Balancer and first evaluation, every voxel filled
    SessionState::balancer = new Balancer();
    Balancer& b = *SessionState::balancer;
    deformGrid();
    deformMesh();
    updateOuterShell();

    const Eigen::Vector3d shellCentre = b.outerMoment / b.outerVolume;
    const int goals = config.multiobj ? 2 : 1;
    for (int i = 0; i < goals; ++i)
        if (config.standing[i]) config.objectives[i].updateTarget(shellCentre);

    grid.filled.assign(static_cast<std::size_t>(grid.voxelCount), true);
    evaluateCavityAndEnergies();
    return true;
}

void clearObject() {
    releaseSessionObjects(true);
    SessionState::restoreSessionDefaults();
}

void refreshDeformation() {
    deformGrid();
    deformMesh();
    updateOuterShell();
}

void resetHandles() {
    SessionState::step = SessionState::startstep;
    SessionState::mu = 0.75;
    SessionState::handles->reset();
    refreshDeformation();
    SessionState::config->balanceMode = FULL;
    updateBalancing();
}

Eigen::Vector3d getCenterOfMass() { return SessionState::balancer->centerOfMass; }

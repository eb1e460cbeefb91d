#pragma once
// The session driver: the operations through which the plug-in drives the
// balancing core. Each works on the session objects reached through
// SessionState; all run on the main thread.
//
// Session states:
//   empty      no object                           program start, clearObject
//   opened     config, mesh, intersector           "Open/Create" after clearObject
//   voxelized  + voxelGrid, handles, innerSurface, balancer     prepareObject
//
// Console lines of prepareObject (standard output), in order:
//   "Reading voxels from file" | "Voxelizing mesh"
//   "Initializing voxel grid data structure"
//   "Creating handles in the voxel grid"
//   "Creating inner surface mesh"
//   "Reading BBW from file" | "Computing BBW"
//   "Interpolating BBW for mesh vertices"
#include <Eigen/Core>
#include <cstdint>
#include <string>

class ModelConfig;
class VoxelGrid;

// Prepares the opened object: voxel grid (from the voxel cache, else by the
// installed mesh voxelizer), handles, inner surface, weights (from the weight
// cache, else one quadratic program per handle), mesh weights, balancer,
// targets of the standing goals from the uncarved outer shell, and a first
// evaluation with every voxel filled (the balancing mode applies from the
// next updateBalancing). Writes no file.
// Requires config and mesh and a null voxelGrid; otherwise does nothing and
// returns false. A configuration without a path (hasConfigPath) is refused
// with its message, before any file is read. An empty mesh, a mesh without positive volume, a grid
// without voxels, a set without handles or weights that do not fit in the
// memory available (computeBBW) is reported, leaves the session opened
// (nothing half-built) and returns false. A cache that cannot be used is
// reported by its reader and recomputed instead.
bool prepareObject();

// Destroys every session object that exists (balancer, intersector, inner
// surface, handles, grid, mesh, config) and restores step, hullDepth,
// currentObj, lambda and mu. startstep, useScaling, fixedMu, iterationCount
// and iterationTime are kept.
void clearObject();

// deformGrid, deformMesh, updateOuterShell. Requires a voxelized session.
void refreshDeformation();

// step := startstep, mu := 0.75, handles to rest, deformation refreshed,
// balancing mode := "Full" (2), updateBalancing. lambda is kept.
// Requires a voxelized session.
void resetHandles();

// updateBalancing, the recomputation after every edit, is declared with the
// carving (Carving.h).

// The balancer's centre of mass. Requires a balancer.
Eigen::Vector3d getCenterOfMass();

// The configuration's stem (configStem) beside it, "_", the resolution,
// ".vox" / ".bbw": data/configs/bunny.upf at 64 gives
// data/configs/bunny_64.vox, data/configs/x.upf.bak data/configs/x.upf.bak_64.vox. A
// configuration without a path (its name was refused) gives an empty text:
// no file name is ever built from an empty configuration path.
std::string voxFileName();
std::string bbwFileName();

// True when "config" exists and has a configuration path, the stem of every
// file the session reads or writes (caches, ".opt", prints). Otherwise prints
// "Error : the configuration has no valid name, " + consequence and returns
// false. prepareObject and the session's file readers and writers (readOPT,
// writeOPT, the session form of writeVoxAndBBW, exportOuterSTL,
// exportInnerSTL) check it first.
bool hasConfigPath(const ModelConfig* config, const char* consequence);

// Decimal text as a standard stream writes it: -7 gives "-7", 0 gives "0".
std::string intToString(int32_t value);

// The GPU voxelization that prepareObject uses when no voxel cache can be
// read: numbers the cells of "grid" from SessionState::mesh at resolution n.
// The OpenGL layer installs VoxelGrid::voxelizeMesh here (the core itself
// never touches OpenGL); without one, such a preparation is reported and
// refused.
using MeshVoxelizer = void (*)(VoxelGrid& grid, int n);
void setMeshVoxelizer(MeshVoxelizer voxelizer);

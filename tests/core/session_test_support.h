#pragma once
// Helpers of the session tests: they drive the core the way the plug-in does
// (open, voxelize, save) in a temporary working directory with the data layout.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Balancer.h"
#include "Caches.h"
#include "Carving.h"
#include "CarvingFile.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "EmbreeIntersector.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "Optimizer.h"
#include "PrintableSurfaces.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

namespace session_test {

// Runs the body of a SetUpTestSuite and returns what went wrong ("" when
// nothing did), an exception included. GoogleTest turns a fatal failure in
// SetUpTestSuite into skipped tests, so the suite's SetUp fails on this text.
template <typename Body>
std::string runSuiteSetUp(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return std::string("set-up threw: ") + e.what();
    } catch (...) {
        return "set-up threw an exception that is not a std::exception";
    }
}

// A working directory with the data layout, entered, holding the cow and one
// configuration per name, each turned 30 degrees about -z (the cow tips
// forward, its centre of mass outside the support).
inline TempDir* enterTippingCowWorkspace(std::initializer_list<const char*> configNames) {
    auto dir = std::make_unique<TempDir>();  // removed again when a copy throws
    dir->makeDataLayout();
    dir->enter();
    copyTestFile("cow.off", "data/meshes/cow.off");
    for (const char* name : configNames)
        std::ofstream(std::string("data/configs/") + name)
            << "mesh cow.off\nmesh_rotation 0.965926 0 0 -0.258819\n";
    return dir.release();
}

// Adds two user handle points to the open configuration: the mesh vertices of
// largest and of smallest x (the front and the back of the cow).
inline void addFrontAndBackHandlePoints() {
    const VertexMatrix& V = SessionState::mesh->V;
    Eigen::Index front, back;
    V.col(0).maxCoeff(&front);
    V.col(0).minCoeff(&back);
    SessionState::config->vertexHandles.push_back(V.row(front).transpose());
    SessionState::config->vertexHandles.push_back(V.row(back).transpose());
}

// "Open/Create": clears the session, reads or starts the configuration, loads
// its mesh, builds the picking wrapper and the standing goals' supports.
inline void openSession(const std::string& configName, const std::string& meshName) {
    clearObject();
    SessionState::config = new ModelConfig(configName, meshName);
    SessionState::mesh = new DeformableMesh("data/meshes/" + SessionState::config->meshFileName);
    SessionState::intersector = new EmbreeIntersector(SessionState::mesh->F, SessionState::mesh->V);
    for (int i = 0; i < 2; ++i) updateSupportOf(i);  // both goals, whatever multiobj says
}

// Writes the voxel cache of the open session as the CPU voxelizer numbers it.
inline void writeVoxCache() {
    const int n = SessionState::config->voxelResolution;
    VoxelGrid grid(n);
    cpuVoxelize(grid, *SessionState::mesh);
    std::ofstream out(voxFileName());
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            for (int z = 0; z < n; ++z) out << grid.cellIndex(x, y, z) << ' ';
            out << '\n';
        }
}

// Writes the weight cache of a session whose only handle is the support
// handle: every grid vertex has the single weight 1.
inline void writeUnitWeightCache() {
    VoxelGrid grid(SessionState::config->voxelResolution);
    cpuVoxelize(grid, *SessionState::mesh);
    grid.buildStructure();
    std::ofstream out(bbwFileName());
    for (int v = 0; v < grid.vertexCount; ++v) out << "1 \n";
}

inline std::string withoutExtension(std::string s) {
    removeExtension(s);
    return s;
}
inline std::string optFileName(int i) {
    return withoutExtension(SessionState::config->configPath) + "_" +
           intToString(SessionState::config->voxelResolution) + "_" + intToString(i) + ".opt";
}
inline std::string printFileName(int i, const char* suffix) {
    std::string stem = withoutExtension(SessionState::config->configPath);
    stem = "data/prints/" + stem.substr(13);
    return stem + "_" + intToString(SessionState::config->voxelResolution) + "_" + intToString(i) + suffix;
}

// "Save" of a voxelized session: configuration, caches when the weight cache
// is missing, then ".opt", outer and inner STL under the first free index.
// Returns that index.
inline int saveSession(const std::string& configName) {
    SessionState::config->save(configName);
    if (!isFileReadable(bbwFileName()))
        writeVoxAndBBW(voxFileName(), bbwFileName(), SessionState::handles->handleCount);
    int k = 0;
    while (isFileReadable(optFileName(k))) ++k;
    writeOPT(optFileName(k));
    exportOuterSTL(printFileName(k, "_outer.stl"), *SessionState::config);
    exportInnerSTL(printFileName(k, "_inner.stl"));
    return k;
}

// Runs optimisation steps as the per-frame update does until the optimiser
// stops (or maxSteps calls). Returns the number of calls.
inline int runOptimizer(bool naive, int maxSteps) {
    SessionState::iterationCount = 0;
    SessionState::iterationTime = 0.0;
    int calls = 0;
    while (calls < maxSteps) {
        ++calls;
        if (!(naive ? naiveStep() : optimizationStep())) break;
    }
    return calls;
}

// === STL checks

struct StlMesh {
    std::vector<Eigen::Vector3d> corners;  // three per facet
    std::vector<std::string> keys;         // vertex text, for exact matching
};

inline StlMesh readStl(const std::string& path) {
    StlMesh m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word != "vertex") continue;
        Eigen::Vector3d p;
        s >> p.x() >> p.y() >> p.z();
        m.corners.push_back(p);
        m.keys.push_back(line.substr(line.find("vertex") + 6));
    }
    return m;
}

// Directed edge counts keyed by vertex text.
inline std::map<std::pair<std::string, std::string>, int> directedEdges(const StlMesh& m) {
    std::map<std::pair<std::string, std::string>, int> edges;
    for (std::size_t f = 0; f + 2 < m.keys.size(); f += 3)
        for (int k = 0; k < 3; ++k) ++edges[{m.keys[f + k], m.keys[f + (k + 1) % 3]}];
    return edges;
}

// Closed and consistently oriented: every edge is used once in each direction.
inline bool isClosedAndOriented(const StlMesh& m, bool allowNonManifold) {
    auto edges = directedEdges(m);
    for (const auto& e : edges) {
        auto back = edges.find({e.first.second, e.first.first});
        const int reverse = back == edges.end() ? 0 : back->second;
        if (reverse != e.second) return false;
        if (!allowNonManifold && e.second != 1) return false;
    }
    return true;
}

inline double signedVolume(const StlMesh& m) {
    double v = 0.0;
    for (std::size_t f = 0; f + 2 < m.corners.size(); f += 3)
        v += m.corners[f].dot(m.corners[f + 1].cross(m.corners[f + 2])) / 6.0;
    return v;
}

}  // namespace session_test

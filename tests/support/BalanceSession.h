#pragma once
// A voxelized balancing session in SessionState for core tests, built without
// the GPU or the weight solver: the mesh is voxelized on the CPU and every
// point gets smooth inverse-distance weights (multiples of 2^-20 summing to 1,
// so that the balancer's float-rounded weight matrices reproduce the skinning
// exactly and handles at rest deform nothing). Goal 0 is
// suspended from the topmost rest vertex while the handles are built; tests
// then choose the goals they need (setStandingTarget, ...).
//
// The objects are deleted, and the SessionState pointers reset, when the
// session goes away. Header-only; one session at a time.
#include <Eigen/Core>
#include <string>
#include <vector>

#include "Balancer.h"
#include "Carving.h"
#include "CpuSession.h"
#include "CpuVoxelizer.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "InnerSurface.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "TempDir.h"
#include "VoxelGrid.h"

struct BalanceSession {
    TempDir dir;

    // meshPath: a mesh file; userHandleVertices: mesh vertex indices whose rest
    // positions become user handle points; twoGoals: a second (suspended) goal.
    BalanceSession(const std::string& meshPath, int resolution, const std::vector<int>& userHandleVertices,
                   bool twoGoals = false) {
        dir.makeDataLayout();
        dir.enter();
        SessionState::config = new ModelConfig("session_test.upf", "mesh.off");
        SessionState::mesh = new DeformableMesh(meshPath);
        ModelConfig& config = *SessionState::config;
        DeformableMesh& mesh = *SessionState::mesh;
        config.multiobj = twoGoals;
        int top = 0, low = 0;
        for (int i = 0; i < mesh.vertexCount; ++i) {
            if (mesh.V(i, 1) > mesh.V(top, 1)) top = i;
            if (mesh.V(i, 0) < mesh.V(low, 0)) low = i;
        }
        for (int i = 0; i < 2; ++i) config.standing[i] = false;
        config.supportPoint[0] = mesh.V.row(top).transpose();
        config.supportPoint[1] = mesh.V.row(low).transpose();
        for (int v : userHandleVertices) config.vertexHandles.push_back(mesh.V.row(v).transpose());

        buildCpuGridAndHandles(resolution, true);
        buildInverseDistanceBalancer(true);
        deformGrid();
        deformMesh();
        updateOuterShell();
    }

    ~BalanceSession() {
        deleteSessionObjects();
        SessionState::restoreSessionDefaults();
    }

    Balancer& balancer() { return *SessionState::balancer; }
    VoxelGrid& grid() { return *SessionState::voxelGrid; }
    HandleSet& handles() { return *SessionState::handles; }
    ModelConfig& config() { return *SessionState::config; }
    DeformableMesh& mesh() { return *SessionState::mesh; }

    // Goal i stands, with its target at p.
    void setStandingTarget(int i, const Eigen::Vector3d& p) {
        config().standing[i] = true;
        config().objectives[i].target = p;
    }
    // deformGrid, deformMesh, updateOuterShell, updateBalancing.
    void reevaluate() {
        deformGrid();
        deformMesh();
        updateOuterShell();
        updateBalancing();
    }
    // Uncarved centre of mass of the deformed outer shell.
    Eigen::Vector3d outerCentre() { return balancer().outerMoment / balancer().outerVolume; }
};

/*
 * Moves the handles by gradient steps and takes back a step that raised the energy or made it not
 * a number. A step backs the handles up in their own set, measures the energy, moves, rebuilds
 * what depends on the handles and measures again. The adaptive variant tests the goals first and
 * afterwards lets the energy change steer step and mu, which live in SessionState and so carry
 * over between calls.
 */
#include "Optimizer.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "Balancer.h"
#include "Carving.h"
#include "HandleSet.h"
#include "ModelConfig.h"
#include "SessionState.h"
#include "System.h"

namespace {

const char* NAN_MESSAGE = "Error : the energy is not a number, the optimiser stops";

// Balancing comes last because the total mass and centre of mass add the outer shell's volume and
// moment to the cavity's.
void reevaluate() {
    deformGrid();
    deformMesh();
    updateOuterShell();
    updateBalancing();
}

// Restoring positions and scales alone would leave the grid, mesh, shell and energies at the
// rejected step. There is a single backup, so only the latest saved state can be recovered.
void undoStep() {
    HandleSet& h = *SessionState::handles;
    restoreHandles(h, h.savedPositions, h.savedScales);
    reevaluate();
}

void saveCurrentHandles() {
    HandleSet& h = *SessionState::handles;
    saveHandles(h, h.savedPositions, h.savedScales);
}

void printAverage() {
    std::cout << "Average iteration time : "
              << averageIterationTime(SessionState::iterationTime, SessionState::iterationCount) << std::endl;
}

// Milliseconds between two readings of the high-resolution counter.
class StepTimer {
public:
    void start() { startMs = upf_platform::milliseconds(); }
    void stop() { stopMs = upf_platform::milliseconds(); }
    double elapsed() const { return stopMs - startMs; }

private:
    double startMs = 0.0;
    double stopMs = 0.0;
};

}  // namespace

double totalEnergy() {
    const Balancer& b = *SessionState::balancer;
    const double mu = SessionState::mu;
    return (b.E1[0] + b.E1[1]) * (1.0 - mu) + mu * SessionState::lambda * b.E2;
}

void saveHandles(const HandleSet& handles, Eigen::Matrix<double, 3, Eigen::Dynamic>& positions,
                 Eigen::VectorXd& scales) {
    positions = handles.positions;
    scales = handles.scales;
}

void restoreHandles(HandleSet& handles, const Eigen::Matrix<double, 3, Eigen::Dynamic>& positions,
                    const Eigen::VectorXd& scales) {
    handles.positions = positions;
    handles.scales = scales;
}

double relativeChange(double before, double after) {
    if (std::isnan(before) || std::isnan(after)) return std::numeric_limits<double>::quiet_NaN();
    if (after == before) return 0.0;
    // From a zero energy any change is infinitely large; 0/0 is excluded above.
    if (before == 0.0)
        return after > 0.0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return (after - before) / before;
}

bool advanceSchedule(double r, double& step, double& mu, double startstep, bool fixedMu) {
    if (r <= -0.03) return true;
    // From a step of 1.0, weak steps give 0.8, 0.64, 0.512, 0.4096 and 0.32768; the next weak one
    // lowers mu, say from 0.75 to 0.70, and restarts the step size.
    if (step > 0.4) {
        step *= 0.8;
        return true;
    }
    if (!fixedMu && mu > 0.05) {
        step = startstep;
        mu -= 0.05;
        return true;
    }
    return false;
}

double averageIterationTime(double iterationTime, int iterationCount) {
    return iterationCount > 0 ? iterationTime / iterationCount : 0.0;
}

bool naiveStep() {
    saveCurrentHandles();
    const double before = totalEnergy();
    gradientStep();
    reevaluate();
    const double after = totalEnergy();
    const bool notANumber = std::isnan(before) || std::isnan(after);
    // Comparisons with NaN are false, so the flag is tested on its own. An unchanged energy counts
    // as kept.
    if (notANumber || after > before) {
        undoStep();
        if (notANumber) std::cout << NAN_MESSAGE << std::endl;
        return false;
    }
    return true;
}

bool optimizationStep() {
    // === Goal test
    const ModelConfig& config = *SessionState::config;
    // This centre comes from the last evaluation, so a step that meets the goals is recognised
    // only by the next call.
    const Eigen::Vector3d com = SessionState::balancer->centerOfMass;
    const int goals = config.multiobj ? 2 : 1;
    bool all = true;
    for (int i = 0; i < goals; ++i) {
        const ObjectiveStatus s = objectiveStatus(com, i);
        if (!(all && s == SATISFIED)) all = false;
        if (s == UNSATISFIED || s == SATISFIED) std::cout << "Standing ---- ";
    }
    if (all) {
        printAverage();
        return false;
    }

    // === Step, timed without the undo
    saveCurrentHandles();
    // Both energies are weighed with the same mu, because the schedule changes it only after the
    // comparison.
    const double before = totalEnergy();
    StepTimer timer;
    timer.start();
    gradientStep();
    reevaluate();
    timer.stop();
    const double after = totalEnergy();
    const bool notANumber = std::isnan(before) || std::isnan(after);
    if (notANumber || after > before) undoStep();

    const double elapsed = timer.elapsed();
    std::cout << SessionState::iterationCount << " -> " << before << " " << after << " " << SessionState::step << " "
              << SessionState::mu << " " << elapsed << std::endl;
    SessionState::iterationCount += 1;
    SessionState::iterationTime += elapsed;

    // === Schedule
    if (notANumber) {
        // No comparison is possible: shrinking the step could go on for ever.
        std::cout << NAN_MESSAGE << std::endl;
        printAverage();
        return false;
    }
    // When the step was undone, "after" still holds the rejected energy: 200 to 210 gives r = 0.05
    // and moves the schedule on, while 200 to 190 gives -0.05 and keeps step and mu.
    const double r = relativeChange(before, after);
    if (advanceSchedule(r, SessionState::step, SessionState::mu, SessionState::startstep, SessionState::fixedMu))
        return true;
    printAverage();
    return false;
}

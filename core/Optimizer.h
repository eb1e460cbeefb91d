#pragma once
// The optimisation steps: one gradient step of the free handles per call,
// re-evaluated and undone when the energy rises, and the adaptive schedule of
// the step size and of mu around it.
//
// Energy compared by the steps:
//   totalEnergy = (E1[0] + E1[1]) (1 - mu) + mu lambda E2
// with the Balancer's E1, E2 and SessionState's mu and lambda.
//
// Re-evaluation after a move: deformGrid, deformMesh, updateOuterShell,
// updateBalancing.
//
// Schedule of optimizationStep, from the relative change r of the energy:
//   r <= -0.03           keep step and mu
//   else step > 0.4      step *= 0.8
//   else !fixedMu and mu > 0.05:  step = startstep, mu -= 0.05
//   else                 stop ("Average iteration time : ...")
// A step whose energy is not a number is undone and stops the optimiser with
// "Error : the energy is not a number, the optimiser stops".
//
// Both steps require a voxelized session; main thread only.
#include <Eigen/Core>

class HandleSet;

// (E1[0] + E1[1]) (1 - mu) + mu lambda E2 of SessionState::balancer.
double totalEnergy();

// One gradient step; undone when the energy rose or is not a number. Returns
// true when the step was kept. Prints nothing but the not-a-number message;
// step, mu and the iteration counters are left alone.
bool naiveStep();

// One step of the adaptive optimiser with its goal test, progress line and
// schedule. Returns false when the optimiser stops (every goal met, schedule
// exhausted, or an energy that is not a number).
bool optimizationStep();

// Copies the handles' positions and scales out; the outputs take their sizes.
void saveHandles(const HandleSet& handles, Eigen::Matrix<double, 3, Eigen::Dynamic>& positions,
                 Eigen::VectorXd& scales);
// Copies positions and scales into the handle set, which takes their sizes.
void restoreHandles(HandleSet& handles, const Eigen::Matrix<double, 3, Eigen::Dynamic>& positions,
                    const Eigen::VectorXd& scales);

// === Schedule arithmetic (no session needed)

// (after - before) / before. Equal values give 0 (also 0 and 0); a change
// from 0 gives +infinity or -infinity; not a number only when an input is.
double relativeChange(double before, double after);

// Applies the schedule rule above for the relative change r to step and mu.
// Returns false when the schedule is exhausted (step and mu then unchanged).
bool advanceSchedule(double r, double& step, double& mu, double startstep, bool fixedMu);

// Mean milliseconds per counted iteration; 0 when none was counted.
double averageIterationTime(double iterationTime, int iterationCount);

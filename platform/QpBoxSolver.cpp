#include "QpBoxSolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "CholmodThreads.h"
#include "QpBoxSolverImpl.h"
#include "System.h"

// The active-set iteration of QpBoxSolver::solve and the optimality check;
// the factorisations are in QpFactor.cpp, the Schur complement in
// QpSchur.cpp.
//
// Sections:
//   1. Construction, status names
//   2. The optimality check and the objective
//   3. Reduced solves on a masked matrix, with refinement
//   4. The active-set iteration (Schur complement or refactorisation)

using namespace qp_detail;

// === 1. Construction

QpBoxSolver::QpBoxSolver() : impl_(new Impl) {}
QpBoxSolver::~QpBoxSolver() = default;

const char* toString(QpBoxSolver::Status status) {
    switch (status) {
        case QpBoxSolver::Status::OPTIMAL:
            return "OPTIMAL";
        case QpBoxSolver::Status::NEAR_OPTIMAL:
            return "NEAR_OPTIMAL";
        default:
            return "FAILED";
    }
}
std::vector<int32_t> graphParts(int n, std::size_t count, const int32_t* rows, const int32_t* cols,
                                const double* values) {
    std::vector<int32_t> parent(n);
    for (int j = 0; j < n; ++j) parent[j] = j;
    auto root = [&](int32_t j) {
        while (parent[j] != j) j = parent[j] = parent[parent[j]];
        return j;
    };
    for (std::size_t e = 0; e < count; ++e) {
        if (values[e] == 0.0) continue;
        const int32_t a = root(rows[e]), b = root(cols[e]);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    for (int j = 0; j < n; ++j) parent[j] = root(j);
    return parent;
}
// === 2. The optimality check

double QpBoxSolver::optimalityError(const double* g, const double* lo, const double* hi, const double* x,
                                    int* atLower, int* atUpper) const {
    const int n = n_;
    std::vector<double> grad(n);
    impl_->multiply(x, grad.data());
    double gNorm = 0.0, xNorm = 1.0;
    for (int i = 0; i < n; ++i) {
        grad[i] += g[i];
        gNorm = std::max(gNorm, std::fabs(g[i]));
        xNorm = std::max(xNorm, std::fabs(x[i]));
    }
    const double gradScale = std::max(1e-300, gNorm + impl_->rowNorm * xNorm);
    double error = 0.0;
    int lower = 0, upper = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || x[i] < lo[i] || x[i] > hi[i]) {
            error = std::numeric_limits<double>::infinity();
            break;
        }
        // A variable on its lower bound may only be pushed further down by the
        // gradient, one on its upper bound only further up; a free one must
        // have a zero gradient.
        double e;
        const bool atLo = x[i] <= lo[i], atHi = x[i] >= hi[i];
        if (atLo && atHi) {
            e = 0.0;
        } else if (atLo) {
            e = std::max(0.0, -grad[i]);
            ++lower;
        } else if (atHi) {
            e = std::max(0.0, grad[i]);
            ++upper;
        } else {
            e = std::fabs(grad[i]);
        }
        error = std::max(error, e / gradScale);
    }
    if (atLower) *atLower = lower;
    if (atUpper) *atUpper = upper;
    return error;
}

double QpBoxSolver::objective(const double* g, const double* x) const {
    std::vector<double> hx(n_);
    impl_->multiply(x, hx.data());
    double f = 0.0;
    for (int i = 0; i < n_; ++i) f += 0.5 * x[i] * hx[i] + g[i] * x[i];
    return f;
}
// === 3. Reduced solves
//
// With the active variables fixed at their bound values xA, the free ones
// solve H_FF xF = −g_F − H_FA xA. Both are written as one system with the
// masked matrix M (H with the active rows and columns replaced by the
// identity), which keeps H's pattern, so CHOLMOD reuses its analysis.

void QpBoxSolver::solveUnconstrained(const double* g, double* x) {
    std::vector<double> lo(n_, -std::numeric_limits<double>::infinity());
    std::vector<double> hi(n_, std::numeric_limits<double>::infinity());
    Stats stats;
    solve(g, lo.data(), hi.data(), x, &stats);
}

// === 4. Active-set iteration

QpBoxSolver::Status QpBoxSolver::solve(const double* g, const double* lo, const double* hi, double* xOut,
                                       Stats* stats) {
    Stats local;
    Stats& st = stats ? *stats : local;
    st = Stats();
    if (!ready_) return Status::FAILED;
    const int n = n_;
    if (n == 0) return Status::OPTIMAL;
    outOfMemory_ = false;
    refusal_ = MemoryFigures();
    Impl& m = *impl_;
    m.solves = m.blockSolves = m.threadsUsed = 0;
    m.solveSeconds = m.blockSeconds = 0.0;
    m.solveThreads = blasThreadsFor(m.solveFlops);
    m.blockThreads = blasThreadsFor(SOLVE_BLOCK * m.solveFlops);
    // Passes and the steps' column solves: one thread where the solves are
    // small, else no more threads than the cores free when the solve starts,
    // so that on a busy machine a batch does not wait for threads that other
    // programs keep off the cores (bunny00 at resolution 50 under eight busy
    // processes: 2.2 s against 2.7 s with a thread per core).
    const int parallel = std::min(m.columnThreads, blasThreadsFor(m.solveFlops, PARALLEL_SOLVE_FLOPS));
    m.passThreads = m.fixedPassThreads > 0 ? m.fixedPassThreads : parallel;
    m.stepColumnThreads = m.columnThreadsFixed ? m.columnThreads : parallel;

    std::vector<unsigned char> state(n, FREE);
    std::vector<double> x(n, 0.0), rhs(n), grad(n), tmp(n), fixedPart(n), res(n), corr(n), mx;
    const double gNorm = [&] {
        double a = 0.0;
        for (int i = 0; i < n; ++i) a = std::max(a, std::fabs(g[i]));
        return a;
    }();
    double bNorm = 0.0;
    for (int i = 0; i < n; ++i) {
        if (std::isfinite(lo[i])) bNorm = std::max(bNorm, std::fabs(lo[i]));
        if (std::isfinite(hi[i])) bNorm = std::max(bNorm, std::fabs(hi[i]));
    }

    // out := M in, with M the unshifted masked matrix.
    auto applyMasked = [&](const std::vector<double>& in, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) fixedPart[i] = state[i] == FREE ? in[i] : 0.0;
        out.resize(n);
        m.multiply(fixedPart.data(), out.data());
        for (int i = 0; i < n; ++i)
            if (state[i] != FREE) out[i] = in[i];
    };
    // The factor that the reduced solves use: the stored one while no
    // variable is active, else that of the masked matrix.
    cholmod_factor* current = m.base;

    // H factorised into the stored factor again, when a masked matrix took
    // its place in an earlier step or solve.
    auto restoreBase = [&]() -> bool {
        if (m.baseHoldsH) return true;
        if (!roomToFactorizeInPlace()) return false;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = m.writeMasked(nullptr) && m.factorizeMasked(m.base);
        st.factorSeconds += seconds(start);
        ++st.storedRefactorizations;
        m.baseHoldsH = ok;
        return ok;
    };

    // Rewrites the masked matrix for the current state and refactorises it
    // on the stored analysis: into a second factor, which keeps the stored
    // one for later problems, when the memory for it is there; else in the
    // stored factor's place (the next problem then factorises H again).
    auto refactor = [&]() -> bool {
        const auto start = std::chrono::steady_clock::now();
        if (!m.writeMasked(state.data())) return false;
        ++st.refactorizations;
        current = m.work ? m.work : m.baseHoldsH ? nullptr : m.base;
        if (!current) {
            // Planned from the start, and checked again: the memory may have
            // gone elsewhere meanwhile.
            const double available = upf_platform::availableMemoryBytes();
            if (plan_.secondFactor && (available < 0.0 || plan_.refactor() <= available)) {
                m.work = cholmod_copy_factor(m.base, &m.cc);
                if (!m.work) return false;
                current = m.work;
            } else {
                if (!roomToFactorizeInPlace()) return false;
                m.baseHoldsH = false;
                current = m.base;
            }
        }
        st.factorShared = st.factorShared || current == m.base;
        const bool ok = m.factorizeMasked(current);
        st.factorSeconds += seconds(start);
        return ok;
    };

    // Brings the factor for the current state: the stored one when no
    // variable is active, else a refactorisation.
    auto factorForState = [&]() -> bool {
        int activeCount = 0;
        for (int i = 0; i < n; ++i) activeCount += state[i] != FREE;
        if (activeCount > 0) return refactor();
        current = m.base;
        return restoreBase();
    };

    // Reduced solve for the current state into x, refined against the
    // unshifted masked matrix unless refine is false.
    auto reducedSolve = [&](bool refine) -> bool {
        for (int i = 0; i < n; ++i) fixedPart[i] = state[i] == FREE ? 0.0 : x[i];
        m.multiply(fixedPart.data(), tmp.data());
        for (int i = 0; i < n; ++i) rhs[i] = state[i] == FREE ? -g[i] - tmp[i] : x[i];
        cholmod_factor* L = current;
        if (!m.solveWith(L, rhs, x)) return false;
        const double rhsNorm = std::max(infNorm(rhs), 1e-300);
        const int maxRefine = !refine ? 0 : m.shift > 0.0 ? 60 : 3;
        double last = std::numeric_limits<double>::infinity();
        for (int r = 0; r < maxRefine; ++r) {
            applyMasked(x, mx);
            for (int i = 0; i < n; ++i) res[i] = rhs[i] - mx[i];
            const double rn = infNorm(res);
            if (!(rn > 1e-17 * rhsNorm) || rn >= last) break;
            last = rn;
            if (!m.solveWith(L, res, corr)) return false;
            for (int i = 0; i < n; ++i) x[i] += corr[i];
        }
        return true;
    };

    // === Schur complement on the stored factor
    // With A the active variables at values v, E = I(:, A) and x0 the
    // unconstrained minimiser: S μ = x0_A − v with S = Eᵀ H⁻¹ E, then
    // x = x0 − H⁻¹ E μ. S depends on H alone, so its entries are kept for
    // every variable that was ever active, also between solves with the same
    // H: a variable that comes back costs no new solve. While the columns
    // H⁻¹ e_i fit their budget they are kept too, and a step costs no solve
    // at all; its factor of S_AA reuses the rows of the previous step's.
    // The entries kept from earlier problems are dropped only when they leave
    // less than a third of the room for this one. Where the limit grew beside
    // a second factor, that room is the first limit's: the growth serves
    // large active sets, not entries that may never be used again, each of
    // which costs a product with every new column (knot1 at resolution 128
    // took 12 % longer when its first handle's 3900 entries stayed).
    const int schurMax = plan_.schurLimit;
    const int staleRoom = plan_.secondFactor ? m.schurMax : schurMax;
    if (3 * static_cast<int>(m.everActive.size()) > 2 * staleRoom || static_cast<int>(m.schurPos.size()) != n)
        m.clearSchur(n);
    const std::vector<int>& everActive = m.everActive;
    const std::vector<int>& schurPos = m.schurPos;
    std::vector<int> act, pos, fresh;
    bool restarted = false;
    int computedColumns = 0;
    std::vector<double> x0, mu, muRhs, y;
    bool useSchur = m.shift == 0.0;
    auto boundValue = [&](int i) { return state[i] == AT_LOWER ? lo[i] : hi[i]; };
    // How far x_i lies outside its bounds (negative inside them).
    auto violation = [&](int i) { return std::max(lo[i] - x[i], x[i] - hi[i]); };
    // Gives up the Schur complement for good: the bound variables take their
    // bound values and later steps refactorise the masked matrix.
    auto leaveSchur = [&]() {
        useSchur = false;
        // No more column solves in this solve: their buffers make room for
        // the refactorisations.
        m.dropStepBuffers();
        for (int i = 0; i < n; ++i)
            if (state[i] != FREE) x[i] = boundValue(i);
    };
    // x := x0 − H⁻¹ E coef, from the kept columns, or from the forward
    // columns with a backward pass, or with one solve.
    auto fromColumns = [&](const std::vector<double>& base, const std::vector<double>& coef,
                           std::vector<double>& out) -> bool {
        if (m.columnsKept) {
            m.subtractColumns(base, pos, coef, out);
            return true;
        }
        if (m.stepsOnPaths()) {
            if (!m.fromPaths(pos, coef, y)) return false;
        } else {
            std::fill(rhs.begin(), rhs.end(), 0.0);
            for (std::size_t p = 0; p < act.size(); ++p) rhs[act[p]] = coef[p];
            if (!m.solveWith(m.base, rhs, y)) return false;
        }
        out.resize(n);
        for (int i = 0; i < n; ++i) out[i] = base[i] - y[i];
        return true;
    };
    double tpNow = 0.0;  // the primal tolerance of the current step

    // A step on the Schur complement: the point and the multipliers of the
    // current active set. Intermediate steps only decide the next active set;
    // when a step leaves the set unchanged, refineSchur refines that step's
    // point, which is then checked again.
    auto schurStep = [&]() -> bool {
        act.clear();
        fresh.clear();
        for (int i = 0; i < n; ++i) {
            if (state[i] == FREE) continue;
            act.push_back(i);
            if (schurPos[i] < 0) fresh.push_back(i);
        }
        const int held = static_cast<int>(everActive.size() + fresh.size());
        const bool small = 3 * static_cast<int>(act.size()) <= 2 * staleRoom;
        if (held > schurMax || (held > staleRoom && small && !restarted)) {
            // The entries of variables that are not active now (kept from
            // earlier problems, or that left again) take the room: while the
            // active ones leave a third of it, the entries are dropped, once,
            // and the active variables' own computed again, where a
            // refactorisation per step would cost far more (knot1 at
            // resolution 80: its second handle took 26 refactorisations and
            // 7 s after the first handle's 2400 variables). Beyond the first
            // limit, a grown one takes the active variables on.
            if (restarted || 3 * static_cast<int>(act.size()) > 2 * schurMax) return false;
            restarted = true;
            m.clearSchur(n);
            fresh = act;
        }
        if (!fresh.empty()) {
            // Where the columns are solved on several threads, a thread
            // with a part of a block costs nearly as much as one with a
            // whole block: the fresh ones are rounded up to a multiple of
            // SOLVE_BLOCK with the worst remaining violators, the likeliest
            // to enter at a later step. On one thread each of those costs
            // its own column and products, and most never enter: without
            // them knot1 at resolution 50 took 3518 columns instead of
            // 4704, and the mushroom 2657 instead of 3048 with a quarter
            // fewer products, in the same steps.
            const int room =
                m.stepColumnThreads <= 1
                    ? 0
                    : std::min(schurMax - static_cast<int>(everActive.size() + fresh.size()),
                               (SOLVE_BLOCK - static_cast<int>(fresh.size()) % SOLVE_BLOCK) % SOLVE_BLOCK);
            if (room > 0) {
                std::vector<std::pair<double, int>> candidates;
                for (int i = 0; i < n; ++i) {
                    if (state[i] != FREE || schurPos[i] >= 0) continue;
                    const double v = violation(i);
                    if (v > tpNow) candidates.push_back({v, i});
                }
                const std::size_t take = std::min<std::size_t>(room, candidates.size());
                std::partial_sort(candidates.begin(), candidates.begin() + take, candidates.end(),
                                  [](const auto& a, const auto& b) { return a.first > b.first; });
                for (std::size_t c = 0; c < take; ++c) fresh.push_back(candidates[c].second);
            }
            if (!m.addSchurColumns(fresh)) return false;
            computedColumns += static_cast<int>(fresh.size());
        }
        // In the order the variables first became active, so that the factor
        // of the previous step usually serves for a leading part.
        std::sort(act.begin(), act.end(), [&](int a, int b) { return schurPos[a] < schurPos[b]; });
        const int k = static_cast<int>(act.size());
        pos.resize(k);
        for (int p = 0; p < k; ++p) pos[p] = schurPos[act[p]];
        if (!m.factorSchur(pos)) return false;
        st.schurHeld = std::max(st.schurHeld, static_cast<int>(m.held.size()));
        mu.resize(k);
        for (int p = 0; p < k; ++p) mu[p] = x0[act[p]] - boundValue(act[p]);
        m.solveSchur(mu);
        if (!fromColumns(x0, mu, x)) return false;
        for (int i : act) x[i] = boundValue(i);
        return true;
    };
    // Refines the last step's point and multipliers in the whole system
    // H x + E μ = −g, Eᵀ x = v (x0 itself was not refined), from where that
    // step left them: the set is the same, and solving for it again would
    // cost a backward pass more. It stops where the rows hold and the
    // residual no longer falls: a round at the rounding floor costs a solve
    // and a backward pass with the stored factor (on knot1 at resolution 50,
    // two of its three handles took a third round that left the residual as
    // it was).
    auto refineSchur = [&]() -> bool {
        const int k = static_cast<int>(act.size());
        const double gScale = std::max(gNorm, 1e-300);
        double lastWorst = std::numeric_limits<double>::infinity();
        for (int r = 0; r < 3; ++r) {
            m.multiply(x.data(), tmp.data());
            double worst = 0.0;
            for (int i = 0; i < n; ++i) res[i] = -g[i] - tmp[i];
            for (int p = 0; p < k; ++p) res[act[p]] -= mu[p];
            for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(res[i]) / gScale);
            muRhs.resize(k);
            double worstRow = 0.0;
            for (int p = 0; p < k; ++p) {
                muRhs[p] = x[act[p]] - boundValue(act[p]);
                worstRow = std::max(worstRow, std::fabs(muRhs[p]));
            }
            if ((worst < 1e-15 || worst >= lastWorst) && worstRow < 1e-15) break;
            lastWorst = worst;
            if (!m.solveWith(m.base, res, y)) return false;
            for (int p = 0; p < k; ++p) muRhs[p] += y[act[p]];
            m.solveSchur(muRhs);
            for (int p = 0; p < k; ++p) mu[p] += muRhs[p];
            // x += y − H⁻¹ E δ
            for (int i = 0; i < n; ++i) tmp[i] = x[i] + y[i];
            if (!fromColumns(tmp, muRhs, x)) return false;
        }
        for (int i : act) x[i] = boundValue(i);
        return true;
    };

    bool converged = false;
    if (!restoreBase()) return Status::FAILED;
    // With the Schur complement the unconstrained minimiser is refined only
    // together with the final active set.
    if (!reducedSolve(!useSchur)) return Status::FAILED;
    x0 = x;
    bool lastWasSchur = useSchur;
    bool refined = false;  // the point of the last Schur step was refined
    std::vector<double> violations;
    std::vector<unsigned char> peaks;
    std::vector<int> activeRows;
    int rechecks = 0;  // passes that only check the refined point again
    for (int it = 0; it < MAX_ITERATIONS; ++it) {
        st.iterations = it + 1 - rechecks;
        // The gradient decides only whether an active variable leaves.
        activeRows.clear();
        for (int i = 0; i < n; ++i)
            if (state[i] != FREE) activeRows.push_back(i);
        m.multiplyRows(x.data(), activeRows, grad.data());
        for (int i : activeRows) grad[i] += g[i];
        const double xNorm = std::max(1.0, infNorm(x));
        const double gradScale = std::max(1e-300, gNorm + m.rowNorm * xNorm);
        const double tp = 1e-13 * std::max(xNorm, bNorm);
        const double td = 1e-13 * gradScale;
        tpNow = tp;

        // Only the clearly worst violators enter at once: clamping a whole
        // violated region makes the biharmonic field ripple around it, and
        // much of that region would leave again.
        double worstViolation = 0.0;
        for (int i = 0; i < n; ++i)
            if (state[i] == FREE) worstViolation = std::max(worstViolation, violation(i));
        double enter = std::max(tp, (useSchur ? SCHUR_ENTER_FRACTION : ENTER_FRACTION) * worstViolation);
        // On the Schur complement only the peaks of the violation enter: a
        // variable whose strongly coupled free neighbour is violated more
        // waits, as clamping that neighbour pulls it along.
        peaks.assign(useSchur ? n : 0, 0);
        if (useSchur)
            for (int i = 0; i < n; ++i)
                if (state[i] == FREE && violation(i) >= enter)
                    peaks[i] =
                        m.peakAmongCoupled(i, [&](int j) { return state[j] == FREE ? violation(j) : -1.0; });
        auto enters = [&](int i) { return violation(i) >= enter && (!useSchur || peaks[i]); };
        if (useSchur) {
            // On the Schur complement at most SCHUR_ENTER_MAX enter per step:
            // a broad overshoot has many peaks within that fraction of the
            // worst, most of which leave again once the worst are clamped,
            // and each costs a column. Nor more than its room still holds
            // (one at least), so that it serves as long as it can.
            const int most =
                std::min(SCHUR_ENTER_MAX, std::max(1, schurMax - static_cast<int>(everActive.size())));
            violations.clear();
            for (int i = 0; i < n; ++i)
                if (state[i] == FREE && enters(i)) violations.push_back(violation(i));
            if (static_cast<int>(violations.size()) > most) {
                std::nth_element(violations.begin(), violations.begin() + (most - 1), violations.end(),
                                 std::greater<double>());
                enter = std::max(enter, violations[most - 1]);
            }
        }
        // Violations that are only rounding noise (a weight that is 1 over
        // the whole grid comes out of the solve as 1 + 1e-9 in most places)
        // would each become active, and a step with that many costs a
        // refactorisation. The clamped point is tried first, at the first
        // step and before any step that would leave the Schur complement: if
        // it meets the optimality conditions it is the answer.
        if (worstViolation > tp) {
            int entering = 0;
            for (int i = 0; i < n; ++i)
                if (state[i] == FREE && enters(i)) ++entering;
            const bool costly = !useSchur || static_cast<int>(everActive.size()) + entering > schurMax;
            if (it == 0 || costly) {
                for (int i = 0; i < n; ++i) tmp[i] = std::min(std::max(x[i], lo[i]), hi[i]);
                if (optimalityError(g, lo, hi, tmp.data()) <= OPTIMAL_TOL) {
                    x.swap(tmp);
                    converged = true;
                    break;
                }
            }
        }
        int changes = 0;
        for (int i = 0; i < n; ++i) {
            switch (state[i]) {
                case FREE:
                    if (x[i] < lo[i] - tp && enters(i)) {
                        state[i] = AT_LOWER;
                        x[i] = lo[i];
                        ++changes;
                    } else if (x[i] > hi[i] + tp && enters(i)) {
                        state[i] = AT_UPPER;
                        x[i] = hi[i];
                        ++changes;
                    }
                    break;
                case AT_LOWER:
                    if (grad[i] < -td && hi[i] > lo[i]) {
                        state[i] = FREE;
                        ++changes;
                    }
                    break;
                case AT_UPPER:
                    if (grad[i] > td && hi[i] > lo[i]) {
                        state[i] = FREE;
                        ++changes;
                    }
                    break;
            }
        }
        if (changes == 0 && lastWasSchur && !refined) {
            refined = true;
            ++rechecks;
            if (refineSchur()) continue;
            leaveSchur();
            if (!factorForState()) return Status::FAILED;
            if (!reducedSolve(true)) return Status::FAILED;
            continue;
        }
        if (changes == 0) {
            converged = true;
            break;
        }
        refined = false;
        lastWasSchur = false;
        if (useSchur) {
            if (schurStep()) {
                ++st.schurSteps;
                lastWasSchur = true;
                continue;
            }
            // Too many active variables, or S lost definiteness: from here on
            // the masked matrix is refactorised instead.
            leaveSchur();
        }
        if (!factorForState()) return Status::FAILED;
        if (!reducedSolve(true)) return Status::FAILED;
    }
    st.schurColumns = computedColumns;
    st.columnsKept = m.columnsKept;
    st.forwardColumnsKept = m.stepsOnPaths();
    st.solves = m.solves;
    st.blockSolves = m.blockSolves;
    st.columnThreads = m.threadsUsed;
    // The workspaces of the column solves hold several columns per thread;
    // they serve the steps of one solve and are not kept beyond it.
    m.dropStepBuffers();
    st.solveSeconds = m.solveSeconds;
    st.blockSeconds = m.blockSeconds;

    // === Optimality check of the bounded point actually returned
    for (int i = 0; i < n; ++i) x[i] = std::min(std::max(x[i], lo[i]), hi[i]);
    const double kkt = optimalityError(g, lo, hi, x.data(), &st.activeLower, &st.activeUpper);
    st.kktError = kkt;
    st.objective = objective(g, x.data());
    std::copy(x.begin(), x.end(), xOut);
    (void)converged;
    if (kkt <= OPTIMAL_TOL) return Status::OPTIMAL;
    if (kkt <= NEAR_OPTIMAL_TOL) return Status::NEAR_OPTIMAL;
    return Status::FAILED;
}

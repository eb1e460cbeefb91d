#include "QpBoxSolver.h"

#include <cholmod.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

// Sections:
//   1. CHOLMOD ownership, small vector and dense helpers
//   2. setMatrix: assembly, analysis, factorisation (with a shift when singular)
//   3. Reduced solves on a masked matrix, with refinement
//   4. The active-set iteration (Schur complement or refactorisation) and the
//      optimality check

namespace {

enum State : unsigned char { FREE = 0, AT_LOWER = 1, AT_UPPER = 2 };

// Thresholds of the optimality check, relative to the gradient's scale.
constexpr double OPTIMAL_TOL = 1e-10;
constexpr double NEAR_OPTIMAL_TOL = 1e-7;
// A factor whose pivots spread wider than this is treated as singular.
constexpr double RCOND_SINGULAR = 1e-14;
constexpr double SHIFT_FACTOR = 1e-10;
constexpr int MAX_ITERATIONS = 200;
// Active sets up to this size are handled by a Schur complement on the stored
// factor (one solve per variable that ever becomes active) instead of
// numeric refactorisations of the masked matrix.
constexpr int SCHUR_MAX = 1500;
constexpr int SOLVE_BLOCK = 32;
constexpr double ENTER_FRACTION = 0.6;  // right-hand sides per multi-column solve

double infNorm(const std::vector<double>& v) {
    double m = 0.0;
    for (double a : v) m = std::max(m, std::fabs(a));
    return m;
}

// In-place Cholesky factor (lower, row-major k × k) of a symmetric positive
// definite matrix; false when a pivot is not clearly positive.
bool denseCholesky(std::vector<double>& a, int k) {
    for (int j = 0; j < k; ++j) {
        double* rj = &a[static_cast<std::size_t>(j) * k];
        double d = rj[j];
        for (int p = 0; p < j; ++p) d -= rj[p] * rj[p];
        if (!(d > 1e-300)) return false;
        const double ljj = std::sqrt(d);
        rj[j] = ljj;
        for (int i = j + 1; i < k; ++i) {
            double* ri = &a[static_cast<std::size_t>(i) * k];
            double v = ri[j];
            for (int p = 0; p < j; ++p) v -= ri[p] * rj[p];
            ri[j] = v / ljj;
        }
    }
    return true;
}

// Solves (L Lᵀ) y = b in place with the factor of denseCholesky.
void denseSolve(const std::vector<double>& l, int k, std::vector<double>& b) {
    for (int i = 0; i < k; ++i) {
        const double* ri = &l[static_cast<std::size_t>(i) * k];
        double v = b[i];
        for (int p = 0; p < i; ++p) v -= ri[p] * b[p];
        b[i] = v / ri[i];
    }
    for (int i = k - 1; i >= 0; --i) {
        double v = b[i];
        for (int p = i + 1; p < k; ++p) v -= l[static_cast<std::size_t>(p) * k + i] * b[p];
        b[i] = v / l[static_cast<std::size_t>(i) * k + i];
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// === 1. CHOLMOD ownership

struct QpBoxSolver::Impl {
    cholmod_common cc;
    cholmod_sparse* H = nullptr;       // lower triangle, sorted, with a full diagonal
    cholmod_sparse* masked = nullptr;  // same pattern as H, values rewritten per mask
    cholmod_factor* base = nullptr;    // factor of H (+ shift)
    cholmod_factor* work = nullptr;    // factor of the current masked matrix
    double shift = 0.0;
    double rowNorm = 0.0;  // largest absolute row sum of H
    std::vector<double> diag;
    // Entries of H⁻¹ among the variables that were active in some solve:
    // schur is everActive² values, row-major; schurPos maps a variable to its
    // position in everActive (-1: none).
    std::vector<int> everActive, schurPos;
    std::vector<double> schur;

    Impl() {
        cholmod_start(&cc);
        cc.print = 0;
    }
    ~Impl() {
        release();
        cholmod_finish(&cc);
    }
    void release() {
        if (work) cholmod_free_factor(&work, &cc);
        if (base) cholmod_free_factor(&base, &cc);
        if (masked) cholmod_free_sparse(&masked, &cc);
        if (H) cholmod_free_sparse(&H, &cc);
        shift = 0.0;
        everActive.clear();
        schurPos.clear();
        schur.clear();
    }

    int n() const { return H ? static_cast<int>(H->nrow) : 0; }

    // y := H x, the symmetric product from the lower triangle, in column order.
    void multiply(const double* x, double* y) const {
        const int* Ap = static_cast<const int*>(H->p);
        const int* Ai = static_cast<const int*>(H->i);
        const double* Ax = static_cast<const double*>(H->x);
        const int count = n();
        std::fill(y, y + count, 0.0);
        for (int j = 0; j < count; ++j) {
            const double xj = x[j];
            double acc = 0.0;
            for (int p = Ap[j]; p < Ap[j + 1]; ++p) {
                const int i = Ai[p];
                const double v = Ax[p];
                if (i == j) {
                    acc += v * xj;
                } else {
                    y[i] += v * xj;
                    acc += v * x[i];
                }
            }
            y[j] += acc;
        }
    }

    // Solves H Z = I(:, vars) with the stored factor; Z column-major, n × vars.
    bool solveUnitColumns(const std::vector<int>& vars, std::vector<double>& Z) {
        const int count = n();
        const int k = static_cast<int>(vars.size());
        Z.resize(static_cast<std::size_t>(count) * k);
        for (int first = 0; first < k; first += SOLVE_BLOCK) {
            const int cols = std::min(SOLVE_BLOCK, k - first);
            cholmod_dense* B = cholmod_zeros(count, cols, CHOLMOD_REAL, &cc);
            if (!B) return false;
            double* bx = static_cast<double*>(B->x);
            for (int c = 0; c < cols; ++c) bx[static_cast<std::size_t>(c) * count + vars[first + c]] = 1.0;
            cholmod_dense* X = cholmod_solve(CHOLMOD_A, base, B, &cc);
            cholmod_free_dense(&B, &cc);
            if (!X) return false;
            const double* xx = static_cast<const double*>(X->x);
            std::copy(xx, xx + static_cast<std::size_t>(count) * cols, Z.begin() + static_cast<std::size_t>(first) * count);
            cholmod_free_dense(&X, &cc);
        }
        return true;
    }

    // Solves with factor L into x (n values).
    bool solveWith(cholmod_factor* L, const std::vector<double>& rhs, std::vector<double>& x) {
        cholmod_dense b;
        b.nrow = rhs.size();
        b.ncol = 1;
        b.nzmax = rhs.size();
        b.d = rhs.size();
        b.x = const_cast<double*>(rhs.data());
        b.z = nullptr;
        b.xtype = CHOLMOD_REAL;
        b.dtype = CHOLMOD_DOUBLE;
        cholmod_dense* sol = cholmod_solve(CHOLMOD_A, L, &b, &cc);
        if (!sol) return false;
        const double* sx = static_cast<const double*>(sol->x);
        x.assign(sx, sx + rhs.size());
        cholmod_free_dense(&sol, &cc);
        return true;
    }
};

QpBoxSolver::QpBoxSolver() : impl_(new Impl) {}
QpBoxSolver::~QpBoxSolver() = default;

const char* toString(QpBoxSolver::Status status) {
    switch (status) {
        case QpBoxSolver::Status::OPTIMAL: return "OPTIMAL";
        case QpBoxSolver::Status::NEAR_OPTIMAL: return "NEAR_OPTIMAL";
        default: return "FAILED";
    }
}

// === 2. setMatrix

bool QpBoxSolver::setMatrix(int n, std::size_t count, const int32_t* rows, const int32_t* cols,
                            const double* values) {
    const auto start = std::chrono::steady_clock::now();
    Impl& m = *impl_;
    m.release();
    ready_ = false;
    regularized_ = false;
    n_ = n;
    if (n <= 0) {
        factorSeconds_ = 0.0;
        ready_ = n == 0;
        return ready_;
    }

    // Every diagonal entry is stored (explicit zeros included) so that the
    // masked matrices and the shift never leave the analysed pattern.
    cholmod_triplet* T = cholmod_allocate_triplet(n, n, count + n, -1, CHOLMOD_REAL, &m.cc);
    if (!T) return false;
    int* Ti = static_cast<int*>(T->i);
    int* Tj = static_cast<int*>(T->j);
    double* Tx = static_cast<double*>(T->x);
    std::size_t k = 0;
    for (int i = 0; i < n; ++i, ++k) {
        Ti[k] = i;
        Tj[k] = i;
        Tx[k] = 0.0;
    }
    for (std::size_t e = 0; e < count; ++e) {
        int r = rows[e], c = cols[e];
        if (r < 0 || c < 0 || r >= n || c >= n) continue;
        if (r < c) std::swap(r, c);
        Ti[k] = r;
        Tj[k] = c;
        Tx[k] = values[e];
        ++k;
    }
    T->nnz = k;
    m.H = cholmod_triplet_to_sparse(T, k, &m.cc);
    cholmod_free_triplet(&T, &m.cc);
    if (!m.H) return false;

    const int* Ap = static_cast<const int*>(m.H->p);
    const int* Ai = static_cast<const int*>(m.H->i);
    const double* Ax = static_cast<const double*>(m.H->x);
    m.diag.assign(n, 0.0);
    std::vector<double> rowSum(n, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int p = Ap[j]; p < Ap[j + 1]; ++p) {
            const int i = Ai[p];
            rowSum[i] += std::fabs(Ax[p]);
            if (i == j) {
                m.diag[i] = Ax[p];
            } else {
                rowSum[j] += std::fabs(Ax[p]);
            }
        }
    }
    m.rowNorm = infNorm(rowSum);
    double maxDiag = 0.0;
    for (double d : m.diag) {
        if (d < -1e-12 * m.rowNorm) return false;  // not positive semi-definite
        maxDiag = std::max(maxDiag, d);
    }

    m.masked = cholmod_copy_sparse(m.H, &m.cc);
    if (!m.masked) return false;
    m.base = cholmod_analyze(m.H, &m.cc);
    if (!m.base) return false;

    bool ok = cholmod_factorize(m.H, m.base, &m.cc) && m.cc.status == CHOLMOD_OK &&
              cholmod_rcond(m.base, &m.cc) > RCOND_SINGULAR;
    if (!ok) {
        // Singular (or nearly): factorise H + δI instead; refinement against
        // the true H then removes δ's influence on every determined component.
        m.shift = SHIFT_FACTOR * std::max(maxDiag, 1e-300);
        double* Mx = static_cast<double*>(m.masked->x);
        const int* Mp = static_cast<const int*>(m.masked->p);
        const int* Mi = static_cast<const int*>(m.masked->i);
        for (int j = 0; j < n; ++j)
            for (int p = Mp[j]; p < Mp[j + 1]; ++p)
                if (Mi[p] == j) Mx[p] += m.shift;
        m.cc.status = CHOLMOD_OK;
        ok = cholmod_factorize(m.masked, m.base, &m.cc) && m.cc.status == CHOLMOD_OK;
        regularized_ = true;
        if (!ok) {
            m.release();
            return false;
        }
    }
    factorSeconds_ = seconds(start);
    ready_ = true;
    return true;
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
    Impl& m = *impl_;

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
    int activeCount = 0;
    bool factorIsBase = true;

    // Rewrites the masked matrix for the current state and refactorises it
    // on the stored analysis.
    auto refactor = [&]() -> bool {
        const int* Mp = static_cast<const int*>(m.masked->p);
        const int* Mi = static_cast<const int*>(m.masked->i);
        double* Mx = static_cast<double*>(m.masked->x);
        const double* Hx = static_cast<const double*>(m.H->x);
        for (int j = 0; j < n; ++j) {
            for (int p = Mp[j]; p < Mp[j + 1]; ++p) {
                const int i = Mi[p];
                if (state[i] != FREE || state[j] != FREE) {
                    Mx[p] = i == j ? 1.0 : 0.0;
                } else {
                    Mx[p] = Hx[p] + (i == j ? m.shift : 0.0);
                }
            }
        }
        m.cc.status = CHOLMOD_OK;
        ++st.refactorizations;
        // The copy keeps the stored factor for later problems; it is made
        // only when an active set outgrows the Schur complement.
        if (!m.work) m.work = cholmod_copy_factor(m.base, &m.cc);
        if (!m.work) return false;
        return cholmod_factorize(m.masked, m.work, &m.cc) && m.cc.status == CHOLMOD_OK;
    };

    // Reduced solve for the current state into x, refined against the
    // unshifted masked matrix.
    auto reducedSolve = [&]() -> bool {
        for (int i = 0; i < n; ++i) fixedPart[i] = state[i] == FREE ? 0.0 : x[i];
        m.multiply(fixedPart.data(), tmp.data());
        for (int i = 0; i < n; ++i) rhs[i] = state[i] == FREE ? -g[i] - tmp[i] : x[i];
        cholmod_factor* L = factorIsBase ? m.base : m.work;
        if (!m.solveWith(L, rhs, x)) return false;
        const double rhsNorm = std::max(infNorm(rhs), 1e-300);
        const int maxRefine = m.shift > 0.0 ? 60 : 3;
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
    // x = x0 − H⁻¹ E μ. S is kept for every variable that was ever active,
    // so a variable that comes back costs no new solve.
    // S depends on H alone, so its entries are kept between solves: another
    // right-hand side with an overlapping active set reuses them.
    if (static_cast<int>(m.everActive.size()) > SCHUR_MAX / 2 || static_cast<int>(m.schurPos.size()) != n) {
        m.everActive.clear();
        m.schur.clear();
        m.schurPos.assign(n, -1);
    }
    std::vector<int>& everActive = m.everActive;
    std::vector<int>& schurPos = m.schurPos;
    std::vector<double>& schur = m.schur;
    std::vector<int> act;
    const int reusedColumns = static_cast<int>(everActive.size());
    std::vector<double> x0, Z, sa, mu, muRhs, y;
    bool useSchur = m.shift == 0.0;
    auto boundValue = [&](int i) { return state[i] == AT_LOWER ? lo[i] : hi[i]; };
    // Gives up the Schur complement for good: the bound variables take their
    // bound values and later steps refactorise the masked matrix.
    auto leaveSchur = [&]() {
        useSchur = false;
        for (int i = 0; i < n; ++i)
            if (state[i] != FREE) x[i] = boundValue(i);
    };

    // Intermediate steps only decide the next active set; the refinement runs
    // when a step leaves the set unchanged, and that step is then checked again.
    bool refineSchur = false;
    auto schurSolve = [&]() -> bool {
        act.clear();
        std::vector<int> fresh;
        for (int i = 0; i < n; ++i) {
            if (state[i] == FREE) continue;
            act.push_back(i);
            if (schurPos[i] < 0) fresh.push_back(i);
        }
        if (static_cast<int>(everActive.size() + fresh.size()) > SCHUR_MAX) return false;
        if (!fresh.empty()) {
            if (!m.solveUnitColumns(fresh, Z)) return false;
            const int old = static_cast<int>(everActive.size());
            const int grown = old + static_cast<int>(fresh.size());
            std::vector<double> bigger(static_cast<std::size_t>(grown) * grown, 0.0);
            for (int a = 0; a < old; ++a)
                std::copy(schur.begin() + static_cast<std::size_t>(a) * old,
                          schur.begin() + static_cast<std::size_t>(a + 1) * old,
                          bigger.begin() + static_cast<std::size_t>(a) * grown);
            for (int i : fresh) {
                schurPos[i] = static_cast<int>(everActive.size());
                everActive.push_back(i);
            }
            for (int c = 0; c < static_cast<int>(fresh.size()); ++c) {
                const double* z = &Z[static_cast<std::size_t>(c) * n];
                const int col = old + c;
                for (int a = 0; a < grown; ++a) {
                    const double v = z[everActive[a]];
                    bigger[static_cast<std::size_t>(a) * grown + col] = v;
                    bigger[static_cast<std::size_t>(col) * grown + a] = v;
                }
            }
            schur.swap(bigger);
        }
        const int k = static_cast<int>(act.size());
        const int ev = static_cast<int>(everActive.size());
        sa.assign(static_cast<std::size_t>(k) * k, 0.0);
        for (int p = 0; p < k; ++p)
            for (int q = 0; q <= p; ++q) {
                const double v = schur[static_cast<std::size_t>(schurPos[act[p]]) * ev + schurPos[act[q]]];
                sa[static_cast<std::size_t>(p) * k + q] = v;
                sa[static_cast<std::size_t>(q) * k + p] = v;
            }
        if (!denseCholesky(sa, k)) return false;
        mu.resize(k);
        for (int p = 0; p < k; ++p) mu[p] = x0[act[p]] - boundValue(act[p]);
        denseSolve(sa, k, mu);
        std::fill(rhs.begin(), rhs.end(), 0.0);
        for (int p = 0; p < k; ++p) rhs[act[p]] = mu[p];
        if (!m.solveWith(m.base, rhs, y)) return false;
        for (int i = 0; i < n; ++i) x[i] = x0[i] - y[i];
        // Refinement of the whole system H x + E μ = −g, Eᵀ x = v.
        const double gScale = std::max(gNorm, 1e-300);
        for (int r = 0; r < (refineSchur ? 2 : 0); ++r) {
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
            if (worst < 1e-15 && worstRow < 1e-15) break;
            if (!m.solveWith(m.base, res, y)) return false;
            for (int p = 0; p < k; ++p) muRhs[p] += y[act[p]];
            denseSolve(sa, k, muRhs);
            std::fill(rhs.begin(), rhs.end(), 0.0);
            for (int p = 0; p < k; ++p) {
                rhs[act[p]] = muRhs[p];
                mu[p] += muRhs[p];
            }
            if (!m.solveWith(m.base, rhs, corr)) return false;
            for (int i = 0; i < n; ++i) x[i] += y[i] - corr[i];
        }
        for (int i : act) x[i] = boundValue(i);
        return true;
    };

    bool converged = false;
    bool lastWasSchur = false;
    if (!reducedSolve()) return Status::FAILED;
    x0 = x;
    for (int it = 0; it < MAX_ITERATIONS; ++it) {
        st.iterations = it + 1;
        m.multiply(x.data(), grad.data());
        for (int i = 0; i < n; ++i) grad[i] += g[i];
        const double xNorm = std::max(1.0, infNorm(x));
        const double gradScale = std::max(1e-300, gNorm + m.rowNorm * xNorm);
        const double tp = 1e-13 * std::max(xNorm, bNorm);
        const double td = 1e-13 * gradScale;

        // Only the clearly worst violators enter at once: clamping a whole
        // violated region makes the biharmonic field ripple around it, and
        // much of that region would leave again (each entry costs a solve).
        double worstViolation = 0.0;
        for (int i = 0; i < n; ++i)
            if (state[i] == FREE) worstViolation = std::max(worstViolation, std::max(lo[i] - x[i], x[i] - hi[i]));
        const double enter = std::max(tp, ENTER_FRACTION * worstViolation);
        int changes = 0;
        for (int i = 0; i < n; ++i) {
            switch (state[i]) {
                case FREE:
                    if (x[i] < lo[i] - tp && (lo[i] - x[i] >= enter)) {
                        state[i] = AT_LOWER;
                        x[i] = lo[i];
                        ++changes;
                    } else if (x[i] > hi[i] + tp && (x[i] - hi[i] >= enter)) {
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
        if (changes == 0 && lastWasSchur && !refineSchur) {
            refineSchur = true;
            if (schurSolve()) continue;
            leaveSchur();
            if (!refactor()) return Status::FAILED;
            factorIsBase = false;
            if (!reducedSolve()) return Status::FAILED;
            continue;
        }
        if (changes == 0) {
            converged = true;
            break;
        }
        refineSchur = false;
        lastWasSchur = false;
        activeCount = 0;
        for (int i = 0; i < n; ++i) activeCount += state[i] != FREE;
        if (activeCount == 0) {
            factorIsBase = true;
            x = x0;
            continue;
        }
        if (useSchur) {
            if (schurSolve()) {
                ++st.schurSteps;
                lastWasSchur = true;
                continue;
            }
            // Too many active variables, or S lost definiteness: from here on
            // the masked matrix is refactorised instead.
            leaveSchur();
        }
        if (!refactor()) return Status::FAILED;
        factorIsBase = false;
        if (!reducedSolve()) return Status::FAILED;
    }
    st.schurColumns = static_cast<int>(everActive.size()) - reusedColumns;

    // === Optimality check of the bounded point actually returned
    for (int i = 0; i < n; ++i) x[i] = std::min(std::max(x[i], lo[i]), hi[i]);
    m.multiply(x.data(), grad.data());
    for (int i = 0; i < n; ++i) grad[i] += g[i];
    const double gradScale = std::max(1e-300, gNorm + m.rowNorm * std::max(1.0, infNorm(x)));
    double kkt = 0.0;
    st.activeLower = st.activeUpper = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            kkt = std::numeric_limits<double>::infinity();
            break;
        }
        double e;
        const bool atLo = x[i] <= lo[i], atHi = x[i] >= hi[i];
        if (atLo && atHi) {
            e = 0.0;
        } else if (atLo) {
            e = std::max(0.0, -grad[i]);
            ++st.activeLower;
        } else if (atHi) {
            e = std::max(0.0, grad[i]);
            ++st.activeUpper;
        } else {
            e = std::fabs(grad[i]);
        }
        kkt = std::max(kkt, e / gradScale);
    }
    st.kktError = kkt;
    st.objective = objective(g, x.data());
    std::copy(x.begin(), x.end(), xOut);
    (void)converged;
    if (kkt <= OPTIMAL_TOL) return Status::OPTIMAL;
    if (kkt <= NEAR_OPTIMAL_TOL) return Status::NEAR_OPTIMAL;
    return Status::FAILED;
}

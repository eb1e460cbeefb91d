#include "QpBoxSolver.h"

#include <cholmod.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

// Sections:
//   1. CHOLMOD ownership and small vector helpers
//   2. setMatrix: assembly, analysis, factorisation (with a shift when singular)
//   3. Reduced solves on a masked matrix, with refinement
//   4. The active-set iteration and the optimality check

namespace {

enum State : unsigned char { FREE = 0, AT_LOWER = 1, AT_UPPER = 2 };

// Thresholds of the optimality check, relative to the gradient's scale.
constexpr double OPTIMAL_TOL = 1e-10;
constexpr double NEAR_OPTIMAL_TOL = 1e-7;
// A factor whose pivots spread wider than this is treated as singular.
constexpr double RCOND_SINGULAR = 1e-14;
constexpr double SHIFT_FACTOR = 1e-10;
constexpr int MAX_ITERATIONS = 200;

double infNorm(const std::vector<double>& v) {
    double m = 0.0;
    for (double a : v) m = std::max(m, std::fabs(a));
    return m;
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
    m.work = cholmod_copy_factor(m.base, &m.cc);
    if (!m.work) {
        m.release();
        return false;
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

    bool converged = false;
    for (int it = 0; it < MAX_ITERATIONS; ++it) {
        st.iterations = it + 1;
        if (!reducedSolve()) return Status::FAILED;
        m.multiply(x.data(), grad.data());
        for (int i = 0; i < n; ++i) grad[i] += g[i];
        const double xNorm = std::max(1.0, infNorm(x));
        const double gradScale = std::max(1e-300, gNorm + m.rowNorm * xNorm);
        const double tp = 1e-13 * std::max(xNorm, bNorm);
        const double td = 1e-13 * gradScale;

        int changes = 0;
        for (int i = 0; i < n; ++i) {
            switch (state[i]) {
                case FREE:
                    if (x[i] < lo[i] - tp) {
                        state[i] = AT_LOWER;
                        x[i] = lo[i];
                        ++changes;
                    } else if (x[i] > hi[i] + tp) {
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
        if (changes == 0) {
            converged = true;
            break;
        }
        activeCount = 0;
        for (int i = 0; i < n; ++i) activeCount += state[i] != FREE;
        if (activeCount == 0) {
            factorIsBase = true;
        } else {
            if (!refactor()) return Status::FAILED;
            factorIsBase = false;
        }
    }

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

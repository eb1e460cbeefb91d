#include <cholmod.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "CholmodThreads.h"
#include "QpBoxSolverImpl.h"
#include "System.h"

// Sections:
//   1. CHOLMOD ownership: release, the masked matrix, products and solves
//   2. setMatrix: assembly, analysis, the memory plan, factorisation (with a
//      shift when singular)
//   3. The memory plan and the room for a factorisation in the stored
//      factor's place
//   4. Counters and settings

using namespace qp_detail;

namespace qp_detail {

namespace {
std::atomic<long long> factorizations{0};
// The Schur complement's limit of new solvers (setDefaultSchurMax).
std::atomic<int> defaultSchurMax{SCHUR_MAX};
}  // namespace

int defaultSchurLimit() {
    return defaultSchurMax.load();
}

// A numeric factorisation of A into L on its analysis, counted.
int factorizeCounted(cholmod_sparse* A, cholmod_factor* L, cholmod_common* cc) {
    ++factorizations;
    return cholmod_factorize(A, L, cc);
}

}  // namespace qp_detail

// === 1. CHOLMOD ownership

void QpBoxSolver::Impl::release() {
    if (work) cholmod_free_factor(&work, &cc);
    if (base) cholmod_free_factor(&base, &cc);
    if (masked) cholmod_free_sparse(&masked, &cc);
    if (upper) cholmod_free_sparse(&upper, &cc);
    if (H) cholmod_free_sparse(&H, &cc);
    dropStepBuffers();
    passes.reset();
    baseHoldsH = true;
    shift = 0.0;
    memoryThreads = std::numeric_limits<int>::max();
    columnRoom = std::numeric_limits<double>::infinity();
    clearSchur(0);
}

bool QpBoxSolver::Impl::writeMasked(const unsigned char* state) {
    if (!masked) masked = cholmod_copy_sparse(H, &cc);
    if (!masked) return false;
    const int count = n();
    const int* Mp = static_cast<const int*>(masked->p);
    const int* Mi = static_cast<const int*>(masked->i);
    double* Mx = static_cast<double*>(masked->x);
    const double* Hx = static_cast<const double*>(H->x);
    for (int j = 0; j < count; ++j) {
        for (int p = Mp[j]; p < Mp[j + 1]; ++p) {
            const int i = Mi[p];
            if (state && (state[i] != FREE || state[j] != FREE)) {
                Mx[p] = i == j ? 1.0 : 0.0;
            } else {
                Mx[p] = Hx[p] + (i == j ? shift : 0.0);
            }
        }
    }
    return true;
}

bool QpBoxSolver::Impl::factorizeMasked(cholmod_factor* L) {
    cc.status = CHOLMOD_OK;
    factorThreads = blasThreadsFor(factorFlops, SMALL_FACTOR_FLOPS);
    ScopedBlasThreads threads(factorThreads);
    CholmodLoopsOnCallerThread quiet;
    return factorizeCounted(masked, L, &cc) && cc.status == CHOLMOD_OK;
}

void QpBoxSolver::Impl::multiply(const double* x, double* y) const {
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

void QpBoxSolver::Impl::multiplyRows(const double* x, const std::vector<int>& rows, double* y) const {
    const int* Ap = static_cast<const int*>(H->p);
    const int* Ai = static_cast<const int*>(H->i);
    const double* Ax = static_cast<const double*>(H->x);
    const int* Up = static_cast<const int*>(upper->p);
    const int* Ui = static_cast<const int*>(upper->i);
    const double* Ux = static_cast<const double*>(upper->x);
    for (int i : rows) {
        // The entries left of the diagonal, as the columns before i add them
        // in multiply; then column i's own sum. Both in rising row order.
        double left = 0.0;
        for (int p = Up[i]; p < Up[i + 1] && Ui[p] < i; ++p) left += Ux[p] * x[Ui[p]];
        double acc = 0.0;
        for (int p = Ap[i]; p < Ap[i + 1]; ++p) acc += Ax[p] * x[Ai[p]];
        y[i] = left + acc;
    }
}

bool QpBoxSolver::Impl::solveWith(cholmod_factor* L, const std::vector<double>& rhs, std::vector<double>& x) {
    const auto start = std::chrono::steady_clock::now();
    if (L->is_super) {
        // Both passes in loops of our own, shared among passThreads threads.
        const int count = static_cast<int>(rhs.size());
        const int* perm = static_cast<const int*>(L->Perm);
        std::vector<double> y(count);
        for (int k = 0; k < count; ++k) y[k] = rhs[perm ? perm[k] : k];
        try {
            const SupernodalColumns& sn = passesOf(L);
            sn.forwardOne(y.data(), passThreads);
            sn.backwardOne(y.data(), passThreads);
        } catch (const std::bad_alloc&) {
            return false;
        }
        x.resize(count);
        for (int k = 0; k < count; ++k) x[perm ? perm[k] : k] = y[k];
        solveSeconds += seconds(start);
        ++solves;
        return true;
    }
    cholmod_dense b;
    b.nrow = rhs.size();
    b.ncol = 1;
    b.nzmax = rhs.size();
    b.d = rhs.size();
    b.x = const_cast<double*>(rhs.data());
    b.z = nullptr;
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* sol = nullptr;
    {
        ScopedBlasThreads threads(solveThreads);
        CholmodLoopsOnCallerThread quiet;
        sol = cholmod_solve(CHOLMOD_A, L, &b, &cc);
    }
    solveSeconds += seconds(start);
    ++solves;
    if (!sol) return false;
    const double* sx = static_cast<const double*>(sol->x);
    x.assign(sx, sx + rhs.size());
    cholmod_free_dense(&sol, &cc);
    return true;
}

// === 2. setMatrix

namespace {

constexpr double INT_BYTES = sizeof(int), REAL_BYTES = sizeof(double);

// Bytes of a packed sparse matrix of order n with nnz entries.
double sparseBytes(double n, double nnz) {
    return (n + 1) * INT_BYTES + nnz * (INT_BYTES + REAL_BYTES);
}

// H's lower triangle by columns from its entries (either triangle, numbered
// through index as setMatrix describes; entries outside the order are
// skipped), rows rising within a column and duplicates
// summed. Every diagonal entry is stored (explicit zeros included) so that
// the masked matrices and the shift never leave the analysed pattern. Built
// where it is kept: a triplet form and its transpose on the way would each be
// as large again, and on this machine's kind fresh memory costs about as much
// in page faults as the conversion itself (on knot1 at resolution 50 the
// conversion took 25 to 33 ms through CHOLMOD's triplets, 8 to 12 ms here).
cholmod_sparse* lowerByColumns(int n, std::size_t count, const int32_t* rows, const int32_t* cols,
                               const double* values, const int32_t* index, int indexed, cholmod_common* cc) {
    auto number = [index, indexed](int32_t k) -> int {
        if (!index) return k;
        return k >= 0 && k < indexed ? index[k] : -1;
    };
    auto inside = [n](int r, int c) { return r >= 0 && c >= 0 && r < n && c < n; };
    std::size_t entries = static_cast<std::size_t>(n);
    for (std::size_t e = 0; e < count; ++e) entries += inside(number(rows[e]), number(cols[e]));
    if (entries > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
    cholmod_sparse* H = cholmod_allocate_sparse(n, n, entries, 1, 1, -1, CHOLMOD_REAL, cc);
    if (!H) return nullptr;
    int* Hp = static_cast<int*>(H->p);
    int* Hi = static_cast<int*>(H->i);
    double* Hx = static_cast<double*>(H->x);
    std::fill(Hp, Hp + n + 1, 1);
    Hp[0] = 0;
    for (std::size_t e = 0; e < count; ++e) {
        const int r = number(rows[e]), c = number(cols[e]);
        if (inside(r, c)) ++Hp[std::min(r, c) + 1];
    }
    for (int j = 0; j < n; ++j) Hp[j + 1] += Hp[j];
    try {
        std::vector<int> next(Hp, Hp + n);
        for (int j = 0; j < n; ++j) {
            Hi[next[j]] = j;
            Hx[next[j]++] = 0.0;
        }
        for (std::size_t e = 0; e < count; ++e) {
            const int r = number(rows[e]), c = number(cols[e]);
            if (!inside(r, c)) continue;
            const int column = std::min(r, c);
            Hi[next[column]] = std::max(r, c);
            Hx[next[column]++] = values[e];
        }
        // Each column sorted and its duplicates summed, moved down over the
        // room the duplicates leave.
        std::vector<std::pair<int, double>> column;
        int kept = 0;
        for (int j = 0; j < n; ++j) {
            column.clear();
            for (int p = Hp[j]; p < Hp[j + 1]; ++p) column.emplace_back(Hi[p], Hx[p]);
            // Stable, so that duplicates are summed in the order given.
            std::stable_sort(column.begin(), column.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            Hp[j] = kept;
            for (std::size_t q = 0; q < column.size(); ++q) {
                if (q > 0 && column[q].first == column[q - 1].first) {
                    Hx[kept - 1] += column[q].second;
                    continue;
                }
                Hi[kept] = column[q].first;
                Hx[kept++] = column[q].second;
            }
        }
        Hp[n] = kept;
    } catch (const std::bad_alloc&) {
        cholmod_free_sparse(&H, cc);
        return nullptr;
    }
    // The room of the duplicates is given back (the diagonal's, mostly).
    cholmod_reallocate_sparse(static_cast<std::size_t>(Hp[n]), H, cc);
    return H;
}

}  // namespace

bool QpBoxSolver::setMatrix(int n, std::size_t count, const int32_t* rows, const int32_t* cols,
                            const double* values, const int32_t* index, int indexed) {
    const auto start = std::chrono::steady_clock::now();
    Impl& m = *impl_;
    m.release();
    m.cc.memory_usage = m.cc.memory_inuse;
    ready_ = false;
    regularized_ = false;
    outOfMemory_ = false;
    refusal_ = MemoryFigures();
    plan_ = MemoryPlan();
    n_ = n;
    if (n <= 0) {
        factorSeconds_ = 0.0;
        ready_ = n == 0;
        return ready_;
    }
    // Read before anything is allocated, so that the plan below counts the
    // matrices of this call too.
    plan_.available = upf_platform::availableMemoryBytes();

    m.H = lowerByColumns(n, count, rows, cols, values, index, indexed, &m.cc);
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

    m.upper = cholmod_transpose(m.H, 1, &m.cc);
    if (!m.upper) return false;
    // The symbolic analysis with these orderings, keeping the one with the
    // smaller factor. By default CHOLMOD tries METIS only where AMD's factor
    // is costly per entry, which the voxel grids of thin or small meshes are
    // not: there METIS gives a factor with a sixth to a third fewer entries
    // (cow, elephant and knot1 at resolution 50), and every solve of the
    // weights reads it whole. On knot1 the analysis takes 0.2 s more, and the
    // weights 0.8 times as long. From METIS_ALONE_FROM unknowns METIS alone,
    // below DISSECTION_BELOW through couplingDissection; where that fails,
    // METIS on the whole graph, and where METIS fails (its own allocations),
    // AMD, as where both are tried.
    auto analyze = [&](std::initializer_list<int> orderings, int* perm = nullptr) {
        m.cc.status = CHOLMOD_OK;
        m.cc.nmethods = static_cast<int>(orderings.size());
        int k = 0;
        for (int ordering : orderings) m.cc.method[k++].ordering = ordering;
        return cholmod_analyze_p(m.H, perm, nullptr, 0, &m.cc);
    };
    const bool metisAlone = n >= METIS_ALONE_FROM;
    if (metisAlone && n < DISSECTION_BELOW) {
        std::vector<int> perm;
        if (couplingDissection(m.H, m.upper, perm)) m.base = analyze({CHOLMOD_GIVEN}, perm.data());
    }
    if (!m.base) m.base = metisAlone ? analyze({CHOLMOD_METIS}) : analyze({CHOLMOD_AMD, CHOLMOD_METIS});
    if (!m.base && metisAlone) m.base = analyze({CHOLMOD_AMD});
    if (!m.base) return false;

    // The numeric factor is by far the largest thing the weights need, and
    // the symbolic analysis knows its size: check that it fits before a
    // factorisation that would otherwise drive the machine out of memory.
    if (!planMemory()) {
        m.release();
        outOfMemory_ = true;
        refusal_.estimate = plan_.estimate;
        refusal_.available = plan_.available;
        return false;
    }

    m.factorFlops = m.cc.fl;
    m.solveFlops = 4.0 * m.cc.lnz;
    m.factorThreads = blasThreadsFor(m.factorFlops, SMALL_FACTOR_FLOPS);
    bool ok = false;
    {
        ScopedBlasThreads threads(m.factorThreads);
        CholmodLoopsOnCallerThread quiet;
        ok = factorizeCounted(m.H, m.base, &m.cc) && m.cc.status == CHOLMOD_OK &&
             cholmod_rcond(m.base, &m.cc) > RCOND_SINGULAR;
    }
    if (!ok) {
        // Singular (or nearly): factorise H + δI instead; refinement against
        // the true H then removes δ's influence on every determined component.
        m.shift = SHIFT_FACTOR * std::max(maxDiag, 1e-300);
        m.cc.status = CHOLMOD_OK;
        if (m.writeMasked(nullptr)) {
            ScopedBlasThreads threads(m.factorThreads);
            CholmodLoopsOnCallerThread quiet;
            ok = factorizeCounted(m.masked, m.base, &m.cc) && m.cc.status == CHOLMOD_OK;
        }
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

// === 3. The memory plan

double QpBoxSolver::MemoryPlan::need(int threads, double columns) const {
    const double solves = solveWork + std::max(1, threads) * threadBuffers + std::max(0.0, columns);
    return peak(held + factor + std::max(factorWork, solves));
}

double QpBoxSolver::MemoryPlan::refactor() const {
    return peak(factor + factorWork);
}

double QpBoxSolver::MemoryPlan::peak(double bytes) {
    return bytes * PLAN_SLACK + PLAN_SLACK_BYTES;
}

// A numeric factorisation into the stored factor needs the factorisation's
// workspace beside what the weights hold: the plan's matrices and factor and
// the Schur complement's kept entries and columns. Compared in all, as the
// plan compares its peak with what was available before anything was
// allocated: what the system has available now plus what is held.
bool QpBoxSolver::roomToFactorizeInPlace() {
    const double available = upf_platform::availableMemoryBytes();
    if (available < 0.0) return true;
    const double holding = plan_.held + plan_.factor + impl_->keptBytes();
    const double need = MemoryPlan::peak(holding + plan_.factorWork);
    if (need <= available + holding) return true;
    outOfMemory_ = true;
    refusal_.estimate = need;
    refusal_.available = available + holding;
    return false;
}

// What the factorisation and the solves will hold, from the symbolic analysis
// in m.base, against plan_.available:
//   held        the matrix, its masked copy (counted from the start, though
//               made only for a refactorisation) and its transpose, the
//               symbolic factor, the diagonal
//   factor      the numeric factor
//   factorWork  during the factorisation: CHOLMOD's permuted copies of the
//               matrix, its update matrix and integer workspace
//   solveWork   during the solves: the Schur entries and their factor at
//               their limit, and the work vectors; per thread of the column
//               solves its buffers
//   columns     the kept columns, within their budget and the room left
// The column threads and the column budget shrink to what fits; false (the
// plan's estimate then says what one thread without kept columns needs) when
// not even that fits.
bool QpBoxSolver::planMemory() {
    Impl& m = *impl_;
    const cholmod_factor* L = m.base;
    const double n = n_;
    const double nnz = static_cast<double>(static_cast<const int*>(m.H->p)[n_]);
    const double matrix = sparseBytes(n, nnz);
    MemoryPlan& plan = plan_;
    double symbolic = 3.0 * n * INT_BYTES;
    if (L->is_super) {
        const double nsuper = static_cast<double>(L->nsuper);
        symbolic += 3.0 * (nsuper + 1) * INT_BYTES + static_cast<double>(L->ssize) * INT_BYTES;
        plan.factor = static_cast<double>(L->xsize) * REAL_BYTES;
        plan.factorWork = 2.0 * matrix + static_cast<double>(L->maxcsize) * REAL_BYTES +
                          (2.0 * n + 5.0 * nsuper) * INT_BYTES;
        // Right-hand sides, solutions and CHOLMOD's two workspaces.
        plan.threadBuffers = (3.0 * n + static_cast<double>(L->maxesize)) * SOLVE_CHUNK * REAL_BYTES;
    } else {
        // A simplicial factor grows by a fifth beyond its entries.
        plan.factor = (1.2 * m.cc.lnz + n) * (INT_BYTES + REAL_BYTES) + 4.0 * n * INT_BYTES;
        plan.factorWork = matrix + 4.0 * n * REAL_BYTES;
        plan.threadBuffers = 3.0 * n * SOLVE_CHUNK * REAL_BYTES;
    }
    // H, the masked matrix and H's transpose.
    plan.held = 3.0 * matrix + symbolic + n * REAL_BYTES;
    const double schurSize = std::min<double>(m.schurMax, n);
    // The Schur entries and their factor at a limit of `size` variables, and
    // the largest limit, within `most`, whose entries fit in `bytes`.
    auto schurBytes = [](double size) { return SCHUR_VALUES_PER_SQUARE * size * size * REAL_BYTES; };
    auto schurFitting = [n, schurBytes](int most, double bytes) {
        return std::min<double>(
            {static_cast<double>(most), n, std::floor(std::sqrt(std::max(0.0, bytes) / schurBytes(1.0)))});
    };
    const double vectors = SOLVE_VECTORS * n * REAL_BYTES + n * (INT_BYTES + 1.0);
    plan.solveWork = schurBytes(schurSize) + vectors;
    const double columnsAtMost = std::min(m.columnBudget, schurSize * n * REAL_BYTES);

    // The room the plan may fill: the need grows by PLAN_SLACK per byte.
    const double room = plan.available < 0.0 ? std::numeric_limits<double>::infinity()
                                             : (plan.available - PLAN_SLACK_BYTES) / PLAN_SLACK;
    const double spare = room - (plan.held + plan.factor + plan.solveWork);
    const int threads =
        std::isfinite(spare)
            ? static_cast<int>(std::min<double>(m.columnThreads, std::floor(spare / plan.threadBuffers)))
            : m.columnThreads;
    const bool fits = plan.held + plan.factor + plan.factorWork <= room && threads >= 1;
    plan.columnThreads = fits ? threads : 1;
    plan.columnBudget =
        fits ? std::max(0.0, std::min(columnsAtMost, spare - threads * plan.threadBuffers)) : 0.0;
    plan.estimate = plan.need(plan.columnThreads, plan.columnBudget);
    // At a refactorisation the column solves' buffers are gone, but the
    // Schur entries and the kept columns are still there.
    plan.twoFactors =
        std::max(plan.estimate, MemoryPlan::peak(plan.held + 2.0 * plan.factor + plan.factorWork +
                                                 plan.solveWork + plan.columnBudget));
    plan.secondFactor = plan.available < 0.0 || plan.twoFactors <= plan.available;
    plan.schurLimit = m.schurMax;
    if (!fits) return false;
    m.memoryThreads = plan.columnThreads;
    m.columnRoom = plan.columnBudget;
    if (plan.secondFactor && plan.available >= 0.0 && m.schurMaxTwoFactors > m.schurMax) {
        // The Schur entries at a larger limit, in half the room that both
        // factors leave in either phase (the solves, or a refactorisation
        // beside the entries and the kept columns); the refusal above stays
        // that of the first limit.
        const double solves = plan.columnThreads * plan.threadBuffers + plan.columnBudget;
        const double left =
            std::min(room - (plan.held + plan.factor + solves),
                     room - (plan.held + 2.0 * plan.factor + plan.factorWork + plan.columnBudget));
        const double grown = schurFitting(m.schurMaxTwoFactors, 0.5 * left - vectors);
        if (grown > schurSize) {
            plan.schurLimit = static_cast<int>(grown);
            plan.solveWork = vectors + schurBytes(grown);
            plan.estimate = plan.need(plan.columnThreads, plan.columnBudget);
            plan.twoFactors =
                std::max(plan.estimate, MemoryPlan::peak(plan.held + 2.0 * plan.factor + plan.factorWork +
                                                         plan.solveWork + plan.columnBudget));
        }
    }
    if (!plan.secondFactor && m.schurMaxOneFactor > m.schurMax) {
        // The Schur entries at a larger limit, as far as they fit beside the
        // factor and the larger of the factorisation's workspace (a step
        // that still outgrows them refactorises in the factor's place) and
        // the column solves' buffers.
        // The peak is then reached in either phase: the solves, or a
        // factorisation into the stored factor beside the kept entries.
        const double beside = plan.held + plan.factor + vectors + plan.columnBudget +
                              std::max(plan.factorWork, plan.columnThreads * plan.threadBuffers);
        const double grown = schurFitting(m.schurMaxOneFactor, room - beside);
        if (grown > schurSize) {
            plan.schurLimit = static_cast<int>(grown);
            plan.solveWork = vectors + schurBytes(grown);
            plan.estimate = MemoryPlan::peak(beside - vectors + plan.solveWork);
        }
    }
    return true;
}

// === 4. Counters and settings

void QpBoxSolver::setDefaultSchurMax(int schurMax) {
    defaultSchurMax.store(schurMax > 0 ? schurMax : SCHUR_MAX);
}

long long QpBoxSolver::factorizationCount() {
    return factorizations.load();
}

int QpBoxSolver::factorizationThreads() const {
    return impl_->factorThreads;
}

double QpBoxSolver::cholmodPeakBytes() const {
    return static_cast<double>(impl_->cc.memory_usage);
}

#include "QpBoxSolver.h"

#include <cholmod.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "CholmodThreads.h"
#include "System.h"

// Sections:
//   1. CHOLMOD ownership, small vector and dense helpers
//   2. setMatrix: assembly, analysis, the memory plan, factorisation (with a
//      shift when singular)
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
// numeric refactorisations of the masked matrix. Each handle a user clicks
// on the cow at resolution 128 brings up to 1700 variables into it, and the
// next handle reuses most of them; the kept entries take at most 128 MB.
constexpr int SCHUR_MAX = 4000;
// Where no second factor fits, the Schur complement takes up to this many
// variables, as far as the memory left beside the one factor allows. There
// the factorisations are the largest this machine can do (at resolution 256
// one takes about 80 s, the columns of some thousand variables) and a
// refactorisation also displaces the stored factor. The cow with a user's
// handles at 256 brings about 7800 variables into it over its three handles.
// Its entries take at most 2.5 × 12000² doubles (2.9 GB) and a step's factor
// of S_AA at most a few seconds per thousand active variables.
constexpr int SCHUR_MAX_ONE_FACTOR = 12000;
constexpr int SOLVE_BLOCK = 128;  // columns are computed in multiples of this
// At most this many right-hand sides per solve: each thread keeps about four
// buffers of n values per column (the right-hand sides, the solution and
// CHOLMOD's workspaces); beyond 16 columns a solve gains little per column.
constexpr int SOLVE_CHUNK = 16;
constexpr double ENTER_FRACTION = 0.6;
// The columns H⁻¹ e_i of the Schur variables are kept while they fit in this
// many bytes; a step then costs no solve at all. Beyond it every step solves
// once with the stored factor instead.
constexpr double COLUMN_BUDGET_BYTES = 768.0 * 1024 * 1024;
// A thread of the column solves gets at least this many columns.
constexpr int MIN_THREAD_COLUMNS = 4;
// Work vectors of n values that a solve holds at once (its own, the
// stand-in's and CHOLMOD's for a single right-hand side).
constexpr double SOLVE_VECTORS = 16.0;
// The memory plan's allowance for what it does not itemise: the allocator's
// rounding and spare room, CHOLMOD's small arrays.
constexpr double PLAN_SLACK = 1.05;
constexpr double PLAN_SLACK_BYTES = 32.0 * 1024 * 1024;

std::atomic<long long> factorizations{0};
// The Schur complement's limit of new solvers (setDefaultSchurMax).
std::atomic<int> defaultSchurMax{SCHUR_MAX};

// A numeric factorisation of A into L on its analysis, counted.
int factorizeCounted(cholmod_sparse* A, cholmod_factor* L, cholmod_common* cc) {
    ++factorizations;
    return cholmod_factorize(A, L, cc);
}

double infNorm(const std::vector<double>& v) {
    double m = 0.0;
    for (double a : v) m = std::max(m, std::fabs(a));
    return m;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The CHOLMOD workspace of one thread of the column solves: a common of its
// own (CHOLMOD keeps its statistics and errors there) and buffers that are
// reused from one call to the next.
struct ColumnWorker {
    cholmod_common cc;
    cholmod_dense *B = nullptr, *X = nullptr, *Y = nullptr, *E = nullptr;

    ColumnWorker() {
        cholmod_start(&cc);
        cc.print = 0;
    }
    ~ColumnWorker() {
        cholmod_free_dense(&B, &cc);
        cholmod_free_dense(&X, &cc);
        cholmod_free_dense(&Y, &cc);
        cholmod_free_dense(&E, &cc);
        cholmod_finish(&cc);
    }
    ColumnWorker(const ColumnWorker&) = delete;
    ColumnWorker& operator=(const ColumnWorker&) = delete;

    // X := A⁻¹ I(:, vars[0 .. cols)) with the factor L of A (count rows).
    bool solveUnitColumns(cholmod_factor* L, int count, const int* vars, int cols) {
        if (!B || static_cast<int>(B->nrow) != count || static_cast<int>(B->ncol) != cols) {
            cholmod_free_dense(&B, &cc);
            B = cholmod_zeros(count, cols, CHOLMOD_REAL, &cc);
            if (!B) return false;
        }
        double* bx = static_cast<double*>(B->x);
        for (int c = 0; c < cols; ++c) bx[static_cast<std::size_t>(c) * count + vars[c]] = 1.0;
        const bool ok = cholmod_solve2(CHOLMOD_A, L, B, nullptr, &X, nullptr, &Y, &E, &cc) && X;
        // B is all zeros again for the next call.
        for (int c = 0; c < cols; ++c) bx[static_cast<std::size_t>(c) * count + vars[c]] = 0.0;
        return ok;
    }
};

}  // namespace

// === 1. CHOLMOD ownership

struct QpBoxSolver::Impl {
    cholmod_common cc;
    cholmod_sparse* H = nullptr;       // lower triangle, sorted, with a full diagonal
    cholmod_sparse* masked = nullptr;  // same pattern as H, values rewritten per mask
    cholmod_factor* base = nullptr;    // factor of H (+ shift)
    cholmod_factor* work = nullptr;    // factor of the current masked matrix
    // False while base holds the factor of a masked matrix: there was no
    // room for work, so the masked matrix took the stored factor's place.
    // The next solve that needs H factorises it there again.
    bool baseHoldsH = true;
    double shift = 0.0;
    double rowNorm = 0.0;  // largest absolute row sum of H
    // Floating-point operations of one factorisation and of one solve, from
    // the analysis: they choose the BLAS threads (blasThreadsFor).
    double factorFlops = 0.0, solveFlops = 0.0;
    int factorThreads = 0;  // BLAS threads of the last factorisation
    int schurMax = defaultSchurMax.load();
    // The limit where no second factor fits (no more than schurMax: none);
    // the one in force is the plan's schurLimit.
    int schurMaxOneFactor = defaultSchurMax.load() == SCHUR_MAX ? SCHUR_MAX_ONE_FACTOR : 0;
    double columnBudget = COLUMN_BUDGET_BYTES;
    std::vector<double> diag;
    // Entries of H⁻¹ among the variables that were active in some solve:
    // schur is everActive² values, row-major; schurPos maps a variable to its
    // position in everActive (-1: none).
    std::vector<int> everActive, schurPos;
    std::vector<double> schur;
    // zcols holds H⁻¹ e_i for every i in everActive (n values each, in the
    // same order) while columnsKept; without them a step costs a solve.
    std::vector<std::vector<double>> zcols;
    bool columnsKept = true;
    // Threads and their workspaces for the column solves (of the current
    // solve call); memoryThreads is how many sets of buffers the memory plan
    // found room for.
    int columnThreads = 1;
    bool columnThreadsFixed = false;  // set by setColumnThreads, else chosen per batch
    int memoryThreads = std::numeric_limits<int>::max();
    // Room the memory plan left for kept columns (besides their budget).
    double columnRoom = std::numeric_limits<double>::infinity();
    std::vector<std::unique_ptr<ColumnWorker>> workers;
    // Cholesky factor of S restricted to the variables in cholVars (positions
    // in everActive, in this order), row by row: row r has r + 1 entries.
    // A later active set that starts with the same positions reuses its rows.
    std::vector<int> cholVars;
    std::vector<std::vector<double>> cholRows;
    // Work of the current solve call.
    int solves = 0, blockSolves = 0, threadsUsed = 0;
    double solveSeconds = 0.0, blockSeconds = 0.0;

    Impl() {
        cholmod_start(&cc);
        cc.print = 0;
        columnThreads = std::max(1, omp_get_max_threads());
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
        workers.clear();
        baseHoldsH = true;
        shift = 0.0;
        memoryThreads = std::numeric_limits<int>::max();
        columnRoom = std::numeric_limits<double>::infinity();
        clearSchur(0);
    }

    // Forgets every kept Schur entry and column; count is the new size of schurPos.
    void clearSchur(int count) {
        everActive.clear();
        schur.clear();
        schurPos.assign(count, -1);
        std::vector<std::vector<double>>().swap(zcols);
        columnsKept = true;
        cholVars.clear();
        cholRows.clear();
    }

    // Bytes of what the Schur complement keeps between steps and solves: its
    // entries, its factor's rows and the kept columns.
    double keptBytes() const {
        double rows = 0.0;
        for (const std::vector<double>& r : cholRows) rows += static_cast<double>(r.capacity());
        double columns = 0.0;
        for (const std::vector<double>& z : zcols) columns += static_cast<double>(z.capacity());
        return (static_cast<double>(schur.capacity()) + rows + columns) * sizeof(double);
    }

    // Writes H (with the shift on its diagonal) into masked, the rows and
    // columns of the variables that are not FREE in state replaced by the
    // identity; state null: none of them.
    void writeMasked(const unsigned char* state) {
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
    }

    // Factorises masked numerically into L, on the stored analysis.
    bool factorizeMasked(cholmod_factor* L) {
        cc.status = CHOLMOD_OK;
        factorThreads = blasThreadsFor(factorFlops);
        ScopedBlasThreads threads(factorThreads);
        CholmodLoopsOnCallerThread quiet;
        return factorizeCounted(masked, L, &cc) && cc.status == CHOLMOD_OK;
    }

    // Factor of S over the positions pos (in that order): the rows of the
    // longest common prefix with the last factor are kept, the rest computed.
    // False when S is not clearly positive definite there.
    bool factorSchur(const std::vector<int>& pos) {
        const int k = static_cast<int>(pos.size());
        const int ev = static_cast<int>(everActive.size());
        int keep = 0;
        const int old = static_cast<int>(cholVars.size());
        while (keep < k && keep < old && cholVars[keep] == pos[keep]) ++keep;
        cholVars.assign(pos.begin(), pos.end());
        cholRows.resize(keep);
        cholRows.resize(k);
        for (int i = keep; i < k; ++i) {
            std::vector<double>& ri = cholRows[i];
            ri.assign(i + 1, 0.0);
            const double* si = &schur[static_cast<std::size_t>(pos[i]) * ev];
            for (int j = 0; j <= i; ++j) {
                const std::vector<double>& rj = cholRows[j];
                double v = si[pos[j]];
                for (int q = 0; q < j; ++q) v -= ri[q] * rj[q];
                if (j < i) {
                    ri[j] = v / rj[j];
                } else {
                    if (!(v > 1e-300)) {
                        cholVars.resize(i);
                        cholRows.resize(i);
                        return false;
                    }
                    ri[i] = std::sqrt(v);
                }
            }
        }
        return true;
    }

    // Solves S_pos y = b in place with the factor of factorSchur.
    void solveSchur(std::vector<double>& b) const {
        const int k = static_cast<int>(cholRows.size());
        for (int i = 0; i < k; ++i) {
            const std::vector<double>& ri = cholRows[i];
            double v = b[i];
            for (int q = 0; q < i; ++q) v -= ri[q] * b[q];
            b[i] = v / ri[i];
        }
        for (int i = k - 1; i >= 0; --i) {
            const std::vector<double>& ri = cholRows[i];
            b[i] /= ri[i];
            const double bi = b[i];
            for (int q = 0; q < i; ++q) b[q] -= ri[q] * bi;
        }
    }

    // out := base − Σ_p coef[p] · H⁻¹ e_{vars[p]}, from the kept columns.
    void subtractColumns(const std::vector<double>& baseValues, const std::vector<int>& pos,
                         const std::vector<double>& coef, std::vector<double>& out) const {
        const int count = n();
        const int k = static_cast<int>(pos.size());
        out.resize(count);
        // Row blocks that stay in cache while every column passes over them;
        // the blocks are shared among the threads.
        constexpr int CHUNK = 4096;
        const int chunks = (count + CHUNK - 1) / CHUNK;
        double* o = out.data();
        const bool wide = static_cast<double>(count) * k > 1e6;
#pragma omp parallel for schedule(static) if (wide && chunks > 1)
        for (int b = 0; b < chunks; ++b) {
            const int first = b * CHUNK;
            const int last = std::min(count, first + CHUNK);
            for (int i = first; i < last; ++i) o[i] = baseValues[i];
            for (int p = 0; p < k; ++p) {
                const double c = coef[p];
                const double* z = zcols[static_cast<std::size_t>(pos[p])].data();
                for (int i = first; i < last; ++i) o[i] -= c * z[i];
            }
        }
    }

    int n() const {
        return H ? static_cast<int>(H->nrow) : 0;
    }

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

    // Adds vars (not yet in everActive) to it: their entries of S from
    // H Z = I(:, vars), and their columns Z while they fit the budget. The
    // columns are split among up to columnThreads threads, each solving its
    // share with the stored factor (read-only) and a CHOLMOD workspace of its
    // own. How the work is split changes a column only by rounding in the
    // BLAS's blocking. On failure nothing is added.
    bool addSchurColumns(const std::vector<int>& vars) {
        const int count = n();
        const int k = static_cast<int>(vars.size());
        const int old = static_cast<int>(everActive.size());
        const int grown = old + k;
        std::vector<double> bigger(static_cast<std::size_t>(grown) * grown, 0.0);
        for (int a = 0; a < old; ++a)
            std::copy(schur.begin() + static_cast<std::size_t>(a) * old,
                      schur.begin() + static_cast<std::size_t>(a + 1) * old,
                      bigger.begin() + static_cast<std::size_t>(a) * grown);
        for (int i : vars) {
            schurPos[i] = static_cast<int>(everActive.size());
            everActive.push_back(i);
        }
        const bool keep = columnsKept && static_cast<double>(count) * grown * sizeof(double) <=
                                             std::min(columnBudget, columnRoom);
        if (!keep) {
            columnsKept = false;
            std::vector<std::vector<double>>().swap(zcols);
        } else {
            zcols.resize(grown);
        }

        // Several solves at once pay only where the BLAS runs each call on
        // the caller's thread; OpenBLAS is told to for the duration.
        // Threads only where the batch is large enough, and no more than the
        // cores that are free: on a busy machine each would wait for the others.
        const int freeThreads = columnThreadsFixed ? columnThreads : blasThreadsFor(solveFlops * k);
        const int wanted =
            std::max(1, std::min({columnThreads, memoryThreads, freeThreads, k / MIN_THREAD_COLUMNS}));
        ScopedBlasThreads pinned(wanted > 1 ? 1 : 0);
        const int threads = pinned.applied() ? wanted : 1;
        std::unique_ptr<CholmodLoopsOnCallerThread> alone(threads == 1 ? new CholmodLoopsOnCallerThread : nullptr);
        while (static_cast<int>(workers.size()) < threads) workers.emplace_back(new ColumnWorker);
        threadsUsed = std::max(threadsUsed, threads);
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
#pragma omp parallel for num_threads(threads) schedule(static, 1) reduction(&& : ok) if (threads > 1)
        for (int t = 0; t < threads; ++t) {
            const int from = static_cast<int>(static_cast<long long>(k) * t / threads);
            const int to = static_cast<int>(static_cast<long long>(k) * (t + 1) / threads);
            ColumnWorker& w = *workers[t];
            try {
                for (int first = from; first < to && ok; first += SOLVE_CHUNK) {
                    const int cols = std::min(SOLVE_CHUNK, to - first);
                    if (!w.solveUnitColumns(base, count, &vars[first], cols)) {
                        ok = false;
                        break;
                    }
                    const double* xx = static_cast<const double*>(w.X->x);
                    for (int c = 0; c < cols; ++c) {
                        const double* z = xx + static_cast<std::size_t>(c) * count;
                        const int col = old + first + c;
                        // Column col of S; its mirror is written below, once
                        // every column is in.
                        for (int a = 0; a < grown; ++a)
                            bigger[static_cast<std::size_t>(a) * grown + col] = z[everActive[a]];
                        if (keep) zcols[col].assign(z, z + count);
                    }
                }
            } catch (const std::bad_alloc&) {
                ok = false;  // an exception may not leave the parallel loop
            }
        }
        blockSeconds += seconds(start);
        for (int t = 0; t < threads; ++t) {
            const int share = static_cast<int>(static_cast<long long>(k) * (t + 1) / threads) -
                              static_cast<int>(static_cast<long long>(k) * t / threads);
            blockSolves += (share + SOLVE_CHUNK - 1) / SOLVE_CHUNK;
        }
        if (!ok) {
            // Back to the entries kept before, which still match schur.
            for (int i : vars) schurPos[i] = -1;
            everActive.resize(old);
            if (keep) zcols.resize(old);
            return false;
        }
        // Rows of the new variables: entry (col, a) mirrors (a, col) from
        // column col, or for two new variables the entry of the later one.
        for (int col = old; col < grown; ++col)
            for (int a = 0; a < col; ++a)
                bigger[static_cast<std::size_t>(col) * grown + a] =
                    bigger[static_cast<std::size_t>(a) * grown + col];
        schur.swap(bigger);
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
        const auto start = std::chrono::steady_clock::now();
        cholmod_dense* sol = nullptr;
        {
            ScopedBlasThreads threads(blasThreadsFor(solveFlops));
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
};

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

// === 2. setMatrix

namespace {

constexpr double INT_BYTES = sizeof(int), REAL_BYTES = sizeof(double);

// Bytes of a packed sparse matrix of order n with nnz entries.
double sparseBytes(double n, double nnz) {
    return (n + 1) * INT_BYTES + nnz * (INT_BYTES + REAL_BYTES);
}

}  // namespace

bool QpBoxSolver::setMatrix(int n, std::size_t count, const int32_t* rows, const int32_t* cols,
                            const double* values) {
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
    m.factorThreads = blasThreadsFor(m.factorFlops);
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
        double* Mx = static_cast<double*>(m.masked->x);
        const int* Mp = static_cast<const int*>(m.masked->p);
        const int* Mi = static_cast<const int*>(m.masked->i);
        for (int j = 0; j < n; ++j)
            for (int p = Mp[j]; p < Mp[j + 1]; ++p)
                if (Mi[p] == j) Mx[p] += m.shift;
        m.cc.status = CHOLMOD_OK;
        {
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

double QpBoxSolver::keptBytes() const {
    return impl_->keptBytes();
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
//   held        the matrix, its masked copy, the symbolic factor, the diagonal
//   factor      the numeric factor
//   factorWork  during the factorisation: CHOLMOD's permuted copies of the
//               matrix, its update matrix and integer workspace
//   solveWork   during the solves: the Schur entries at their limit (with the
//               copy made while they grow, and their factor) and the work
//               vectors; per thread of the column solves its buffers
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
    plan.held = 2.0 * matrix + symbolic + n * REAL_BYTES;
    const double schurSize = std::min<double>(m.schurMax, n);
    plan.solveWork =
        2.5 * schurSize * schurSize * REAL_BYTES + SOLVE_VECTORS * n * REAL_BYTES + n * (INT_BYTES + 1.0);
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
    plan.twoFactors = std::max(
        plan.estimate,
        MemoryPlan::peak(plan.held + 2.0 * plan.factor + plan.factorWork + plan.solveWork + plan.columnBudget));
    plan.secondFactor = plan.available < 0.0 || plan.twoFactors <= plan.available;
    plan.schurLimit = m.schurMax;
    if (!fits) return false;
    m.memoryThreads = plan.columnThreads;
    m.columnRoom = plan.columnBudget;
    if (!plan.secondFactor && m.schurMaxOneFactor > m.schurMax) {
        // The Schur entries at a larger limit, as far as they fit beside the
        // factor and the larger of the factorisation's workspace (a step
        // that still outgrows them refactorises in the factor's place) and
        // the column solves' buffers.
        // The peak is then reached in either phase: the solves, or a
        // factorisation into the stored factor beside the kept entries.
        const double vectors = plan.solveWork - 2.5 * schurSize * schurSize * REAL_BYTES;
        const double beside = plan.held + plan.factor + vectors + plan.columnBudget +
                              std::max(plan.factorWork, plan.columnThreads * plan.threadBuffers);
        const double grown =
            std::min<double>({static_cast<double>(m.schurMaxOneFactor), n,
                              std::floor(std::sqrt(std::max(0.0, room - beside) / (2.5 * REAL_BYTES)))});
        if (grown > schurSize) {
            plan.schurLimit = static_cast<int>(grown);
            plan.solveWork = vectors + 2.5 * grown * grown * REAL_BYTES;
            plan.estimate = MemoryPlan::peak(beside - vectors + plan.solveWork);
        }
    }
    return true;
}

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

void QpBoxSolver::setColumnThreads(int threads) {
    impl_->columnThreads = std::max(1, threads);
    impl_->columnThreadsFixed = true;
}

void QpBoxSolver::setSchurLimits(int schurMax, double columnBytes, int schurMaxOneFactor) {
    impl_->schurMax = std::max(0, schurMax);
    impl_->schurMaxOneFactor = schurMaxOneFactor;
    plan_.schurLimit = impl_->schurMax;
    impl_->columnBudget = std::max(0.0, columnBytes);
    impl_->clearSchur(0);
}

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
        m.writeMasked(nullptr);
        const bool ok = m.factorizeMasked(m.base);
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
        m.writeMasked(state.data());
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
    // less than a third of the room for this one.
    const int schurMax = plan_.schurLimit;
    if (3 * static_cast<int>(m.everActive.size()) > 2 * schurMax || static_cast<int>(m.schurPos.size()) != n)
        m.clearSchur(n);
    const std::vector<int>& everActive = m.everActive;
    const std::vector<int>& schurPos = m.schurPos;
    std::vector<int> act, pos, fresh;
    const int reusedColumns = static_cast<int>(everActive.size());
    std::vector<double> x0, mu, muRhs, y;
    bool useSchur = m.shift == 0.0;
    auto boundValue = [&](int i) { return state[i] == AT_LOWER ? lo[i] : hi[i]; };
    // Gives up the Schur complement for good: the bound variables take their
    // bound values and later steps refactorise the masked matrix.
    auto leaveSchur = [&]() {
        useSchur = false;
        // No more column solves in this solve: their buffers make room for
        // the refactorisations.
        m.workers.clear();
        for (int i = 0; i < n; ++i)
            if (state[i] != FREE) x[i] = boundValue(i);
    };
    // x := x0 − H⁻¹ E coef, from the kept columns or with one solve.
    auto fromColumns = [&](const std::vector<double>& base, const std::vector<double>& coef,
                           std::vector<double>& out) -> bool {
        if (m.columnsKept) {
            m.subtractColumns(base, pos, coef, out);
            return true;
        }
        std::fill(rhs.begin(), rhs.end(), 0.0);
        for (std::size_t p = 0; p < act.size(); ++p) rhs[act[p]] = coef[p];
        if (!m.solveWith(m.base, rhs, y)) return false;
        out.resize(n);
        for (int i = 0; i < n; ++i) out[i] = base[i] - y[i];
        return true;
    };
    double tpNow = 0.0;  // the primal tolerance of the current step

    // Intermediate steps only decide the next active set; the refinement runs
    // when a step leaves the set unchanged, and that step is then checked again.
    bool refineSchur = false;
    auto schurSolve = [&]() -> bool {
        act.clear();
        fresh.clear();
        for (int i = 0; i < n; ++i) {
            if (state[i] == FREE) continue;
            act.push_back(i);
            if (schurPos[i] < 0) fresh.push_back(i);
        }
        if (static_cast<int>(everActive.size() + fresh.size()) > schurMax) return false;
        if (!fresh.empty()) {
            // Every multi-column solve has a cost of its own beyond its
            // columns: the fresh ones are rounded up to a multiple of
            // SOLVE_BLOCK with the worst remaining violators, the likeliest
            // to enter at a later step.
            const int room =
                std::min(schurMax - static_cast<int>(everActive.size() + fresh.size()),
                         (SOLVE_BLOCK - static_cast<int>(fresh.size()) % SOLVE_BLOCK) % SOLVE_BLOCK);
            if (room > 0) {
                std::vector<std::pair<double, int>> candidates;
                for (int i = 0; i < n; ++i) {
                    if (state[i] != FREE || schurPos[i] >= 0) continue;
                    const double v = std::max(lo[i] - x[i], x[i] - hi[i]);
                    if (v > tpNow) candidates.push_back({v, i});
                }
                const std::size_t take = std::min<std::size_t>(room, candidates.size());
                std::partial_sort(candidates.begin(), candidates.begin() + take, candidates.end(),
                                  [](const auto& a, const auto& b) { return a.first > b.first; });
                for (std::size_t c = 0; c < take; ++c) fresh.push_back(candidates[c].second);
            }
            if (!m.addSchurColumns(fresh)) return false;
        }
        // In the order the variables first became active, so that the factor
        // of the previous step usually serves for a leading part.
        std::sort(act.begin(), act.end(), [&](int a, int b) { return schurPos[a] < schurPos[b]; });
        const int k = static_cast<int>(act.size());
        pos.resize(k);
        for (int p = 0; p < k; ++p) pos[p] = schurPos[act[p]];
        if (!m.factorSchur(pos)) return false;
        mu.resize(k);
        for (int p = 0; p < k; ++p) mu[p] = x0[act[p]] - boundValue(act[p]);
        m.solveSchur(mu);
        if (!fromColumns(x0, mu, x)) return false;
        // Refinement of the whole system H x + E μ = −g, Eᵀ x = v (x0 itself
        // was not refined).
        const double gScale = std::max(gNorm, 1e-300);
        for (int r = 0; r < (refineSchur ? 3 : 0); ++r) {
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
    int rechecks = 0;  // passes that only check the refined point again
    for (int it = 0; it < MAX_ITERATIONS; ++it) {
        st.iterations = it + 1 - rechecks;
        m.multiply(x.data(), grad.data());
        for (int i = 0; i < n; ++i) grad[i] += g[i];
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
            if (state[i] == FREE)
                worstViolation = std::max(worstViolation, std::max(lo[i] - x[i], x[i] - hi[i]));
        const double enter = std::max(tp, ENTER_FRACTION * worstViolation);
        // Violations that are only rounding noise (a weight that is 1 over
        // the whole grid comes out of the solve as 1 + 1e-9 in most places)
        // would each become active, and a step with that many costs a
        // refactorisation. The clamped point is tried first, at the first
        // step and before any step that would leave the Schur complement: if
        // it meets the optimality conditions it is the answer.
        if (worstViolation > tp) {
            int entering = 0;
            for (int i = 0; i < n; ++i)
                if (state[i] == FREE && std::max(lo[i] - x[i], x[i] - hi[i]) >= enter) ++entering;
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
            ++rechecks;
            if (schurSolve()) continue;
            leaveSchur();
            if (!factorForState()) return Status::FAILED;
            if (!reducedSolve(true)) return Status::FAILED;
            continue;
        }
        if (changes == 0) {
            converged = true;
            break;
        }
        refineSchur = false;
        lastWasSchur = false;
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
        if (!factorForState()) return Status::FAILED;
        if (!reducedSolve(true)) return Status::FAILED;
    }
    st.schurColumns = static_cast<int>(everActive.size()) - reusedColumns;
    st.columnsKept = m.columnsKept;
    st.solves = m.solves;
    st.blockSolves = m.blockSolves;
    st.columnThreads = m.threadsUsed;
    // The workspaces of the column solves hold several columns per thread;
    // they serve the steps of one solve and are not kept beyond it.
    m.workers.clear();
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

#pragma once
// The inside of QpBoxSolver, shared by its source files:
//   QpFactor.cpp    the matrix, its analysis and factorisations, the memory plan
//   QpSchur.cpp     the Schur complement of the active variables on the stored factor
//   QpColumns.cpp   columns of the inverse, and solves of one right-hand
//                   side, from a supernodal factor
//   QpOrdering.cpp  a nested dissection of the matrix for its analysis
//   QpBoxSolver.cpp the active-set iteration and the optimality check
// Nothing here is for callers of QpBoxSolver.
#include <cholmod.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "CholmodMemory.h"
#include "QpBoxSolver.h"

namespace qp_detail {

enum State : unsigned char { FREE = 0, AT_LOWER = 1, AT_UPPER = 2 };

// Thresholds of the optimality check, relative to the gradient's scale.
inline constexpr double OPTIMAL_TOL = 1e-10;
inline constexpr double NEAR_OPTIMAL_TOL = 1e-7;
// A factor whose pivots spread wider than this is treated as singular.
inline constexpr double RCOND_SINGULAR = 1e-14;
inline constexpr double SHIFT_FACTOR = 1e-10;
// From this many unknowns the analysis orders with METIS alone: on the voxel
// grids of thirteen meshes from resolution 16 to 64, AMD's factor had fewer
// entries than METIS's only below 5000 unknowns, and from 7500 on it had at
// least an eighth more. AMD and its column counts took 0.02 s of knot1's
// 0.18 s analysis at resolution 50.
inline constexpr int METIS_ALONE_FROM = 8000;
// From METIS_ALONE_FROM to this many unknowns the analysis orders with
// couplingDissection instead of METIS on the whole graph. At resolution 50
// the analysis took half the time (knot1 0.11 s instead of 0.20, bunny00
// 0.20 instead of 0.40), for a factor with 4 to 11 % more entries; the
// weights of knot1, the mushroom and the fandisk then took a tenth to a
// sixth less time, of the cow and bunny00 about the same or less. At 128
// (100 000 to 200 000 unknowns) the larger factor cost more than the
// analysis saved: the cow's CPU time went up 8 %, the mushroom's 5 %.
inline constexpr int DISSECTION_BELOW = 60000;
// Parts of the dissection up to this size are ordered by AMD.
inline constexpr int DISSECTION_LEAF = 200;
inline constexpr int MAX_ITERATIONS = 200;
// Active sets up to this size are handled by a Schur complement on the stored
// factor (one solve per variable that ever becomes active) instead of
// numeric refactorisations of the masked matrix. Each handle a user clicks
// on the cow at resolution 128 brings up to 1700 variables into it, and the
// next handle reuses most of them; the kept entries take at most 64 MB.
inline constexpr int SCHUR_MAX = 4000;
// Where no second factor fits, the Schur complement takes up to this many
// variables, as far as the memory left beside the one factor allows. There
// the factorisations are the largest this machine can do (at resolution 256
// one takes about 80 s, the columns of some thousand variables) and a
// refactorisation also displaces the stored factor. The cow with a user's
// handles at 256 brings about 7800 variables into it over its three handles.
// Its entries and their factor take at most 2.25 × 12000² doubles (2.6 GB);
// factorising S_AA anew at that size is some 6·10¹¹ operations, run on the
// cores that are free.
inline constexpr int SCHUR_MAX_ONE_FACTOR = 12000;
// Where a second factor fits, the Schur complement takes up to this many
// variables, as far as its entries fit in half the room left beside both
// factors. Beyond SCHUR_MAX every step refactorises, and on large grids each
// refactorisation costs seconds: on the bench's mushroom grid at resolution
// 80 (239 000 unknowns) the third handle refactorised 7 times, about 5 s
// each, and took 79 s in all; with this limit it took 43 s. The entries and
// their factor take at most 2.25 × 8000² doubles (1.2 GB), and only while an
// active set needs them.
inline constexpr int SCHUR_MAX_TWO_FACTORS = 8000;
// Doubles per square of the Schur complement's size that its entries and
// their factor take at most: the entries' upper triangle (a half), the
// factor (one), while the factor grows its old room (at most 1/1.5²), and
// the columns of the variables held at zero in it (at most a quarter).
inline constexpr double SCHUR_VALUES_PER_SQUARE = 2.25;
// Where the columns are solved on several threads, they are computed in
// multiples of this. Rounding up to larger blocks computes columns of
// variables that never enter: at 128, knot1's three handles at resolution 50
// took twice the columns and 1.7 times the time.
inline constexpr int SOLVE_BLOCK = 32;
// At most this many right-hand sides per solve: each thread keeps about four
// buffers of n values per column (the right-hand sides, the solution and
// CHOLMOD's workspaces); beyond 16 columns a solve gains little per column.
inline constexpr int SOLVE_CHUNK = 16;
// A step enters the free variables whose violation is at least this fraction
// of the worst one: with a refactorisation per step, ENTER_FRACTION; on the
// Schur complement, where only the peaks of the violation enter (see
// QpBoxSolver::Impl::peakAmongCoupled) and SCHUR_ENTER_MAX bounds them
// besides, the far lower SCHUR_ENTER_FRACTION. A peak's neighbours wait for
// the next step, as clamping it pulls them along. Before, every variable
// within 0.4 of the worst entered, and at the next step about two thirds as
// many left again. At resolution 50 (steps / columns of three handles):
//   knot1     116 / 3518 -> 89 / 1611     mushroom  71 / 2657 -> 68 / 1625
//   fandisk    33 /  381 -> 39 /  212     elephant  22 /   97 -> 24 /   44
//   cow        19 /   80 -> 24 /   80     bunny00   58 / 1204 -> 62 / 1165
// knot1 then took 0.65 times the time, the mushroom 0.75, the elephant 0.8,
// the fandisk and the cow 0.93; bunny00, whose columns run on several
// threads, 1.07. At 128 (one run each) knot1 took 42 s instead of 52, the
// mushroom 54 instead of 70, bunny00 235 instead of 247. With the fraction
// at 0.4 the peaks took more steps (knot1 104, the cow 39); at 0, more
// columns (knot1 1911).
inline constexpr double ENTER_FRACTION = 0.6;
inline constexpr double SCHUR_ENTER_FRACTION = 0.02;
// On the Schur complement at most this many variables enter per step (the
// worst of the peaks): on the meshes measured (knot, mushroom, fandisk at
// resolution 50) the weights then take a half to a third of the time of
// letting every violator within ENTER_FRACTION enter, as fewer of them
// leave again and fewer columns are computed.
inline constexpr int SCHUR_ENTER_MAX = 64;
// Columns of the factor of S computed together (two BLAS calls against the
// earlier ones).
inline constexpr int SCHUR_PANEL = 64;
// Refinements of a solve with S where variables are held at zero in its
// factor (see QpBoxSolver::Impl::held).
inline constexpr int SCHUR_REFINEMENTS = 3;
// The columns H⁻¹ e_i of the Schur variables are kept while they fit in this
// many bytes; a step then costs no solve at all. Beyond it every step solves
// once with the stored factor instead.
inline constexpr double COLUMN_BUDGET_BYTES = 768.0 * 1024 * 1024;
// ... and, where no forward columns are kept (a simplicial factor, or no
// room for them), while the kept columns' values are at most this many
// times the factor's entries. Beside the forward columns a step costs one
// backward pass, and kept columns cost more than that from a few hundred
// on: knot1, fandisk and bunny00 at resolution 50 took 0.7, 0.7 and 0.5
// times the CPU time without them, the cow and the elephant about the same.
inline constexpr double KEPT_COLUMNS_PER_FACTOR = 3.0;
// A thread of the column solves gets at least this many columns. Each solve
// reads the whole factor whatever its number of columns, so threads that
// each solve a few columns mostly wait on memory: on 8 cores, 8 columns a
// thread took 0.9 times the wall time and 1.35 times the CPU time of 16 on
// knot1 at resolution 50, and 4 columns 0.85 and 1.6 times.
inline constexpr int MIN_THREAD_COLUMNS = SOLVE_CHUNK;
// Work vectors of n values that a solve holds at once (its own, the
// stand-in's and CHOLMOD's for a single right-hand side).
inline constexpr double SOLVE_VECTORS = 16.0;
// The memory plan's allowance for what it does not itemise: the allocator's
// rounding and spare room, CHOLMOD's small arrays.
inline constexpr double PLAN_SLACK = 1.05;
inline constexpr double PLAN_SLACK_BYTES = 32.0 * 1024 * 1024;

// The Schur complement's first limit of new solvers (QpBoxSolver::setDefaultSchurMax).
int defaultSchurLimit();

// A numeric factorisation of A into L on its analysis, counted for
// QpBoxSolver::factorizationCount.
int factorizeCounted(cholmod_sparse* A, cholmod_factor* L, cholmod_common* cc);

// A fill-reducing ordering of the symmetric matrix whose lower and upper
// triangles these are (CHOLMOD's int form): perm[k] is the k-th column to
// eliminate. A nested dissection of the graph of the negative entries whose
// separators are thickened to separate the whole matrix (QpOrdering.cpp).
// False (and perm empty) where METIS or AMD failed or the memory was not
// there.
bool couplingDissection(const cholmod_sparse* lower, const cholmod_sparse* upper, std::vector<int>& perm);

inline double infNorm(const std::vector<double>& v) {
    double m = 0.0;
    for (double a : v) m = std::max(m, std::fabs(a));
    return m;
}

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Doubles that are not cleared, in memory for which the system is asked to
// use large pages: the Schur entries and the kept columns take hundreds of
// megabytes, written once each, and with 4 KiB pages every first write of a
// page is a fault that the column threads serialise on.
class PageArray {
  public:
    PageArray() = default;
    // Large pages from largeFrom bytes on (rounded up to whole large pages).
    // Throws std::bad_alloc when the memory is not there.
    explicit PageArray(std::size_t count, std::size_t largeFrom = LARGE_PAGE_BYTES);
    ~PageArray() { std::free(data_); }
    PageArray(PageArray&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    PageArray& operator=(PageArray&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;
    double* data() const { return data_; }
    std::size_t size() const { return size_; }
    double& operator[](std::size_t i) const { return data_[i]; }

  private:
    double* data_ = nullptr;
    std::size_t size_ = 0;
};

// Doubles that grow at their end without moving: the system maps the pages
// anew at a larger size, so that growing neither copies the values nor
// writes fresh pages before they are used. The Schur entries grow this way
// step by step to tens of megabytes; copied into a room half as large again
// at each growth, the copies and the first writes of the new rooms took
// 0.1 to 0.2 s of knot1's 1.3 s at resolution 50.
class GrowingArray {
  public:
    GrowingArray() = default;
    ~GrowingArray();
    // Held in one place for its life: it only grows in place.
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    // Room for at least count values, the values held kept; false when the
    // memory is not there (the array is then as it was).
    bool reserve(std::size_t count);
    double* data() const { return data_; }
    // Values of room (whole large pages).
    std::size_t size() const { return bytes_ / sizeof(double); }

  private:
    double* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Position of entry (a, b), a <= b, of a symmetric matrix stored by columns
// of its upper triangle: column b holds rows 0..b. A matrix of one more
// column extends it at its end.
inline std::size_t packedIndex(int a, int b) {
    return static_cast<std::size_t>(b) * (b + 1) / 2 + a;
}

// The kept columns H⁻¹ e_i, n values each, in blocks of COLUMNS_PER_BLOCK.
class ColumnStore {
  public:
    static constexpr int COLUMNS_PER_BLOCK = 64;
    // Bytes that room for this many columns of n values takes.
    static double bytesFor(int columns, int n) {
        const int blocks = (columns + COLUMNS_PER_BLOCK - 1) / COLUMNS_PER_BLOCK;
        return static_cast<double>(blocks) * COLUMNS_PER_BLOCK * n * sizeof(double);
    }
    // Room for this many columns of n values (the columns kept stay; a
    // different n drops them). Throws std::bad_alloc, leaving the room as it
    // was.
    void reserve(int columns, int n) {
        if (n != n_) clear();
        n_ = n;
        while (static_cast<int>(blocks_.size()) * COLUMNS_PER_BLOCK < columns)
            blocks_.emplace_back(static_cast<std::size_t>(COLUMNS_PER_BLOCK) * n);
    }
    void clear() { std::vector<PageArray>().swap(blocks_); }
    double* column(int p) const {
        return blocks_[static_cast<std::size_t>(p / COLUMNS_PER_BLOCK)].data() +
               static_cast<std::size_t>(p % COLUMNS_PER_BLOCK) * n_;
    }
    double bytes() const { return bytesFor(static_cast<int>(blocks_.size()) * COLUMNS_PER_BLOCK, n_); }

  private:
    std::vector<PageArray> blocks_;
    int n_ = 0;
};

// The columns W = L⁻¹ P I(:, everActive) of the forward pass, for a
// supernodal factor L Lᵀ = P H Pᵀ. Column i is nonzero only on the
// supernodes of its path (its own and every one above it), some hundreds or
// thousands of rows where a column of H⁻¹ has n, and is kept there: per
// supernode, the values of every column through it side by side. Then
// S_ab = w_aᵀ w_b, and H⁻¹ E c = Pᵀ L⁻ᵀ (W c) costs one backward pass.
struct PathColumns {
    struct Block {
        std::vector<double> values;  // width values per column
        std::vector<int> positions;  // the columns' positions in everActive, rising
    };
    std::vector<Block> blocks;  // per supernode (empty: none kept)
    double bytes = 0.0;         // held by the blocks' values and positions
    void clear() {
        std::vector<Block>().swap(blocks);
        bytes = 0.0;
    }
    // Bytes of a column with this many values on a path of this many supernodes.
    static double bytesFor(double values, double supernodes) {
        return values * sizeof(double) + supernodes * sizeof(int);
    }
    static double bytesOf(const Block& block) {
        return bytesFor(static_cast<double>(block.values.capacity()),
                        static_cast<double>(block.positions.capacity()));
    }
};

// Columns of A⁻¹ for unit right-hand sides, several at a time, from
// CHOLMOD's supernodal factor L Lᵀ = P A Pᵀ: per supernode its triangle and
// the rows below it, in loops of our own (in the backward pass through the
// BLAS for the wide supernodes). The forward pass visits only the
// supernodes on the paths from the right-hand sides' own to the root; the
// others stay zero. (CHOLMOD's own solve calls the BLAS for every supernode,
// and OpenBLAS takes a lock for each call's buffers: on knot1 at resolution
// 50, 16 columns took 3.5 times as long per thread on 8 threads as on one.)
// The solves of one right-hand side (forwardOne, backwardOne) run on the
// subtrees of the elimination tree side by side: CHOLMOD's solve runs on one
// thread, and at resolution 128 the steps' solves took half the time of the
// weights of the cow with a user's handles.
class SupernodalColumns {
  public:
    // L: a supernodal factor, read (not copied) by every solve.
    explicit SupernodalColumns(const cholmod_factor* L);
    // out[c·n, (c + 1)·n) := A⁻¹ e_{vars[c]} for c < cols. rows and below are
    // work buffers of the calling thread; may throw std::bad_alloc.
    void solve(const int* vars, int cols, double* out, std::vector<double>& rows,
               std::vector<double>& below, std::vector<char>& reached) const;
    // The two halves of solve. forward: rows := L⁻¹ P I(:, vars), row-major
    // (cols values per row of the permuted order), where only the rows of
    // the supernodes on a column's path (its own and every one above it)
    // can be nonzero. finish: the backward pass and the columns into out.
    void forward(const int* vars, int cols, std::vector<double>& rows, std::vector<char>& reached) const;
    void finish(int cols, std::vector<double>& rows, std::vector<double>& below,
                const std::vector<char>& reached, double* out) const;
    // x := L⁻ᵀ x for one right-hand side in the permuted order, on up to
    // threads threads: the subtrees of the elimination tree below a solved
    // supernode are independent. Every value is computed alike on any
    // number of threads.
    void backwardOne(double* x, int threads) const;
    // y := L⁻¹ y likewise: the subtrees below the largest supernodes are
    // solved side by side, the rest in order. The sums do not depend on the
    // number of threads. May throw std::bad_alloc (y is then undefined).
    void forwardOne(double* y, int threads) const;
    // Whether this reads L as it is now (a numeric refactorisation on the
    // same analysis keeps its arrays in place).
    bool reads(const cholmod_factor* L) const {
        return L->is_super && static_cast<int>(L->n) == n_ && static_cast<int>(L->nsuper) == nsuper_ &&
               L->super == super_ && L->pi == pi_ && L->px == px_ && L->s == s_ && L->Perm == perm_ &&
               L->x == x_;
    }
    int supernodes() const { return nsuper_; }
    // The supernode of variable i (an index of A), and the one above s (-1: none).
    int supernodeOfVariable(int i) const { return supernodeOf_[position_[i]]; }
    int parentOf(int s) const { return parent_[s]; }
    // Supernode s holds the permuted rows [firstRow(s), firstRow(s) + widthOf(s)).
    int firstRow(int s) const { return super_[s]; }
    int widthOf(int s) const { return super_[s + 1] - super_[s]; }
    // Later solves need their columns only in these rows: the backward pass
    // then visits only the supernodes that hold one of them and those above,
    // and every other row comes out as NaN.
    void restrictTo(const std::vector<int>& needed);

  private:
    // Supernode s: its first column and width, the rows of its values
    // (height: the triangle's, then `under` below it), its values by
    // columns, and the indices of the rows below the triangle.
    struct Supernode {
        int first, width, height, under;
        const double* values;
        const int* rowsBelow;
    };
    Supernode supernode(int s) const;
    // The elimination tree of the supernodes: those below p (p = nsuper_:
    // the roots) are below[start[p] .. start[p + 1]), and work[s] is the
    // values of L in the subtree of s; tallest is the largest height. Built
    // once, by the constructor, for the passes of one right-hand side.
    struct Tree {
        std::vector<int> start, below;
        std::vector<double> work;
        int tallest = 0;
    };
    void buildTree();
    // Zeroes the rows (cols values each) of the supernodes s with reached[s] == which.
    void clearRows(double* X, int cols, const std::vector<char>& reached, char which) const;
    // Marks the supernode of permuted row k and every one above it (up to
    // the first already marked); returns k's own.
    int markAbove(int k, std::vector<char>& marks) const;

    int n_ = 0, nsuper_ = 0;
    const int *super_ = nullptr, *pi_ = nullptr, *px_ = nullptr, *s_ = nullptr, *perm_ = nullptr;
    const double* x_ = nullptr;
    std::vector<int> supernodeOf_, parent_, position_;
    Tree tree_;
    std::vector<char> backward_;  // supernodes of the backward pass; empty: all
};

// The passes of a solve of one right-hand side, and the column solves of a
// step, are shared among threads only from this many operations of a solve
// on (4 per entry of the factor); below it they run on the calling thread.
// The passes, measured idle, 8 threads against one: bunny00 (4.5·10⁷) at
// resolution 50 took 0.85 times the wall time for as much CPU time; the
// fandisk (2.7·10⁷) gained less than the 20 ms that counting the free cores
// takes per handle; knot1 (10⁷) gained a twentieth of its wall time for a
// fifth more CPU time; the cow and the elephant nothing. The column solves
// on up to 8 threads against one (whole runs of the weights at resolution
// 50, idle): knot1 (10⁷), the mushroom (1.05·10⁷) and the fandisk took 1.4,
// 1.45 and 1.25 times the CPU time and no less wall time (knot1 1.02 s
// against 0.89 s, the mushroom 1.02 s against 0.95 s).
inline constexpr double PARALLEL_SOLVE_FLOPS = 3e7;

// In the backward pass, supernodes at least this wide go through the BLAS;
// narrower ones through loops over the right-hand sides (knot1 at 50: 32
// took three quarters of the time of all in loops, and of all through the
// BLAS on one thread).
inline constexpr int BLAS_SUPERNODE = 32;

// The workspace of one thread of the column solves: a CHOLMOD common of its
// own (CHOLMOD keeps its statistics and errors there) and buffers that are
// reused from one call to the next.
struct ColumnWorker {
    cholmod_common cc;
    cholmod_dense *B = nullptr, *X = nullptr, *Y = nullptr, *E = nullptr;
    std::vector<double> out, rows, below;
    std::vector<char> reached;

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

    // A⁻¹ I(:, vars[0 .. cols)) by columns (count rows each), with the
    // factor L of A: through sn where L is supernodal, else CHOLMOD's solve.
    // Null when CHOLMOD fails; may throw std::bad_alloc.
    const double* solveUnitColumns(cholmod_factor* L, const SupernodalColumns* sn, int count,
                                   const int* vars, int cols) {
        if (sn) {
            out.resize(static_cast<std::size_t>(count) * cols);
            sn->solve(vars, cols, out.data(), rows, below, reached);
            return out.data();
        }
        if (!B || static_cast<int>(B->nrow) != count || static_cast<int>(B->ncol) != cols) {
            cholmod_free_dense(&B, &cc);
            B = cholmod_zeros(count, cols, CHOLMOD_REAL, &cc);
            if (!B) return nullptr;
        }
        double* bx = static_cast<double*>(B->x);
        for (int c = 0; c < cols; ++c) bx[static_cast<std::size_t>(c) * count + vars[c]] = 1.0;
        const bool ok = cholmod_solve2(CHOLMOD_A, L, B, nullptr, &X, nullptr, &Y, &E, &cc) && X;
        // B is all zeros again for the next call.
        for (int c = 0; c < cols; ++c) bx[static_cast<std::size_t>(c) * count + vars[c]] = 0.0;
        return ok ? static_cast<const double*>(X->x) : nullptr;
    }
};

}  // namespace qp_detail

struct QpBoxSolver::Impl {
    using ColumnWorker = qp_detail::ColumnWorker;
    cholmod_common cc;
    cholmod_sparse* H = nullptr;       // lower triangle, sorted, with a full diagonal
    // Same pattern as H, values rewritten per mask; made by writeMasked when
    // first needed (most weights never refactorise).
    cholmod_sparse* masked = nullptr;
    cholmod_sparse* upper = nullptr;   // H's upper triangle (its transpose): rows of H by columns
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
    int solveThreads = 1;   // BLAS threads of the single solves, chosen once per solve call
    int blockThreads = 1;   // of a block of SOLVE_BLOCK columns on one thread, chosen likewise
    int passThreads = 1;    // of the passes of a solve with a supernodal factor, chosen likewise
    int fixedPassThreads = 0;  // passThreads, when set (QpBoxSolver::setPassThreads)
    int schurMax = qp_detail::defaultSchurLimit();
    // The limit where no second factor fits (no more than schurMax: none);
    // the one in force is the plan's schurLimit.
    int schurMaxOneFactor =
        qp_detail::defaultSchurLimit() == qp_detail::SCHUR_MAX ? qp_detail::SCHUR_MAX_ONE_FACTOR : 0;
    // The same where a second factor fits.
    int schurMaxTwoFactors =
        qp_detail::defaultSchurLimit() == qp_detail::SCHUR_MAX ? qp_detail::SCHUR_MAX_TWO_FACTORS : 0;
    double columnBudget = qp_detail::COLUMN_BUDGET_BYTES;
    // Negative: KEPT_COLUMNS_PER_FACTOR without forward columns, none beside them.
    double keptPerFactor = -1.0;
    std::vector<double> diag;
    // Entries of H⁻¹ among the variables that were active in some solve:
    // schur holds the upper triangle of the everActive² in use, by columns
    // (packedIndex); schurPos maps a variable to its position in everActive
    // (-1: none).
    std::vector<int> everActive, schurPos;
    qp_detail::GrowingArray schur;
    // zcols holds H⁻¹ e_i for every i in everActive (in the same order)
    // while columnsKept; without them a step costs a solve.
    qp_detail::ColumnStore zcols;
    bool columnsKept = true;
    // The forward columns of everActive while pathsKept (a supernodal
    // factor, and room for them beside the kept columns): the new entries
    // of S then cost no backward pass, and a step without kept columns
    // costs a backward pass only. Without them the columns are solved for
    // the rows of the Schur variables.
    qp_detail::PathColumns paths;
    bool pathsKept = true;
    // Gives the forward columns up until the Schur complement is cleared.
    void dropPaths();
    // A step goes through the forward columns.
    bool stepsOnPaths() const { return pathsKept && !paths.blocks.empty(); }
    // Threads and their workspaces for the column solves (of the current
    // solve call); memoryThreads is how many sets of buffers the memory plan
    // found room for.
    int columnThreads = 1;
    // columnThreads was set by the caller (QpBoxSolver::setColumnThreads):
    // it holds however small the factor.
    bool columnThreadsFixed = false;
    // Of the current solve call: columnThreads within the cores free at its
    // start, or one where the solves are small (PARALLEL_SOLVE_FLOPS).
    int stepColumnThreads = 1;
    int minThreadColumns = qp_detail::MIN_THREAD_COLUMNS;
    int memoryThreads = std::numeric_limits<int>::max();
    // Room the memory plan left for kept columns (besides their budget).
    double columnRoom = std::numeric_limits<double>::infinity();
    std::vector<std::unique_ptr<ColumnWorker>> workers;
    // The buffers of the steps of one solve (workers, products).
    void dropStepBuffers() {
        workers.clear();
        products.clear();
    }
    // The passes of one right-hand side through a supernodal factor L, with
    // the tree built once while L stays where it is.
    const qp_detail::SupernodalColumns& passesOf(const cholmod_factor* L) {
        if (!passes || !passes->reads(L)) passes.reset(new qp_detail::SupernodalColumns(L));
        return *passes;
    }
    std::unique_ptr<qp_detail::SupernodalColumns> passes;
    // Per thread of entriesFromPaths, its products; kept for the steps of
    // one solve like the workers.
    std::vector<std::vector<double>> products;
    // Cholesky factor Uᵀ U of S restricted to the variables in cholVars
    // (positions in everActive, in this order): U upper triangular, by
    // columns cholLd apart. A later active set that starts with the same
    // positions reuses those columns.
    std::vector<int> cholVars;
    qp_detail::PageArray cholFactor;
    int cholLd = 0;
    // Variables of the factor that are no longer active (their indices in
    // cholVars), held at a zero multiplier by a bordered system: with
    // Z = U⁻ᵀ E_R (zLd apart) and the Cholesky factor of C = Zᵀ Z
    // (heldFactor, |R| × |R|), a solve costs two products with Z beside
    // the factor's own, where taking them out of U would refactorise it from
    // the first of them on.
    std::vector<int> held;
    std::vector<double> heldZ, heldFactor;
    int zLd = 0;
    // Index in cholVars of each variable of the last factorSchur call's
    // positions, in their order.
    std::vector<int> factorOfPos;
    // Work of the current solve call.
    int solves = 0, blockSolves = 0, threadsUsed = 0;
    double solveSeconds = 0.0, blockSeconds = 0.0;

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
                const double* z = zcols.column(pos[p]);
                for (int i = first; i < last; ++i) o[i] -= c * z[i];
            }
        }
    }

    Impl() {
        useCholmodPrefaultingAllocator();
        cholmod_start(&cc);
        cc.print = 0;
        columnThreads = std::max(1, omp_get_max_threads());
    }
    ~Impl() {
        release();
        cholmod_finish(&cc);
    }
    void release();
    // Forgets every kept Schur entry and column; count is the new size of schurPos.
    void clearSchur(int count);
    // Bytes of what the Schur complement keeps between steps and solves: its
    // entries, its factor and the kept columns.
    double keptBytes() const;
    // Writes H (with the shift on its diagonal) into masked, the rows and
    // columns of the variables that are not FREE in state replaced by the
    // identity; state null: none of them. Makes masked first where it is
    // not there yet; false when there is no memory for it.
    bool writeMasked(const unsigned char* state);
    // Factorises masked numerically into L, on the stored analysis.
    bool factorizeMasked(cholmod_factor* L);
    // Factor of S over the positions pos (in that order), whichever costs
    // less: the rows of the longest common prefix with the last factor kept
    // and the rest computed in pos's order, or the whole last factor kept,
    // the new positions appended and those no longer in pos held at zero.
    // False when S is not clearly positive definite there.
    bool factorSchur(const std::vector<int>& pos);
    // Computes the columns from `from` on of the factor of S over cholVars;
    // false (the valid columns kept) when S is not clearly positive definite.
    bool extendSchurFactor(int from);
    // Solves S_pos y = b in place with the factor of factorSchur.
    void solveSchur(std::vector<double>& b) const;
    int n() const {
        return H ? static_cast<int>(H->nrow) : 0;
    }
    // y := H x, the symmetric product from the lower triangle, in column order.
    void multiply(const double* x, double* y) const;
    // y_i := (H x)_i for the rows i only, each summed in the order multiply
    // sums it, so the values are those of multiply bit for bit.
    void multiplyRows(const double* x, const std::vector<int>& rows, double* y) const;
    // Whether value(i) is at least value(j) for every j coupled to i by a
    // negative entry of H (on the grid's biharmonic, i's face neighbours);
    // of equal values the one of the larger index counts as the peak.
    template <class Value>
    bool peakAmongCoupled(int i, const Value& value) const {
        const double v = value(i);
        auto beats = [&](int j, double entry) {
            if (j == i || entry >= 0.0) return false;
            const double w = value(j);
            return w > v || (w == v && j > i);
        };
        const int* Ap = static_cast<const int*>(H->p);
        const int* Ai = static_cast<const int*>(H->i);
        const double* Ax = static_cast<const double*>(H->x);
        for (int p = Ap[i]; p < Ap[i + 1]; ++p)
            if (beats(Ai[p], Ax[p])) return false;
        const int* Up = static_cast<const int*>(upper->p);
        const int* Ui = static_cast<const int*>(upper->i);
        const double* Ux = static_cast<const double*>(upper->x);
        for (int p = Up[i]; p < Up[i + 1]; ++p)
            if (beats(Ui[p], Ux[p])) return false;
        return true;
    }
    // Adds vars (not yet in everActive) to it: their entries of S from
    // H Z = I(:, vars), and their columns Z while they fit the budget. The
    // columns are split among up to columnThreads threads, each solving its
    // share with the stored factor (read-only) and a CHOLMOD workspace of its
    // own. How the work is split changes a column only by rounding in the
    // BLAS's blocking. On failure nothing is added.
    bool addSchurColumns(const std::vector<int>& vars);
    // Where the forward columns of vars go (their positions in everActive
    // from old on): per column c, from start[c] on, the supernodes of its
    // path and its place among the columns kept there.
    struct PathSlots {
        std::vector<int> start, node, index;
    };
    // Makes room in paths for the forward columns of vars, if it fits beside
    // columnsHeld bytes of kept columns; else (or without the memory) gives
    // the forward columns up: pathsKept false.
    void placeOnPaths(const std::vector<int>& vars, int old, double columnsHeld,
                      const qp_detail::SupernodalColumns& sn, PathSlots& slots);
    // Columns [old, grown) of the entries from the forward columns, on up to
    // threads threads; false without the memory.
    bool entriesFromPaths(int old, int grown, int threads, const qp_detail::SupernodalColumns& sn);
    double schurEntry(int a, int b) const {
        return schur.data()[a <= b ? qp_detail::packedIndex(a, b) : qp_detail::packedIndex(b, a)];
    }
    // x := A⁻¹ rhs (n values) with the factor L of A: a supernodal factor in
    // passes of our own on passThreads threads, a simplicial one by CHOLMOD.
    bool solveWith(cholmod_factor* L, const std::vector<double>& rhs, std::vector<double>& x);
    // out := H⁻¹ I(:, everActive[pos]) coef, from the kept forward columns
    // and one backward pass with the stored factor.
    bool fromPaths(const std::vector<int>& pos, const std::vector<double>& coef, std::vector<double>& out);
};

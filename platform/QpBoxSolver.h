#pragma once
// Sparse convex quadratic programs with simple bounds (sources: QpFactor.cpp
// for the factorisations and the memory plan, QpSchur.cpp for the Schur
// complement, QpBoxSolver.cpp for the iteration):
//
//     minimise ½ xᵀ H x + gᵀ x   subject to   lo ≤ x ≤ hi   (entries may be ±inf)
//
// H is symmetric positive semi-definite and sparse; it is analysed and
// factorised once by CHOLMOD (setMatrix) and that work is reused by every
// later solve, whatever g and the bounds are. Used by the MOSEK stand-in
// (mosek_standin.h), which brings general problems into this form.
//
// Method: a primal-dual active-set (semismooth Newton) iteration. The first
// step is the unconstrained minimiser (one solve with the stored factor).
// Every further step fixes the current active bounds; the reduced system is
// solved through the Schur complement S = Eᵀ H⁻¹ E of the active variables on
// the stored factor. Every variable that ever becomes active costs one column
// H⁻¹ e_i, computed in multi-column solves shared among threads (their spare
// columns go to the worst violators not yet active); the entries of S and,
// while they fit a memory budget, the columns themselves are kept for later
// solves with the same H. With the columns kept a step costs no solve at all (x = x0 − Z μ),
// and the factor of S_AA reuses the rows of the previous step; the system is
// refined with a few solves once the active set settles. Only the worst
// violators enter per step, which keeps that set close to the final one. When
// the active set outgrows the Schur complement (or H is singular), the masked
// matrix is refactorised numerically on the stored analysis instead, with
// iterative refinement: into a second factor while there is room for one,
// else in the stored factor's place, which the next solve then fills with H
// again (the same iterates either way; the second way costs one more
// factorisation for every later solve). A singular H (a part of the variables that nothing in
// the objective pins down) is factorised with a tiny diagonal shift, which
// refinement against the true H removes again. Violations that are only
// rounding noise end the iteration at once: before a step that would put
// more variables on their bounds than the Schur complement takes (and at the
// first step) the clamped point is checked, and kept when it is optimal.
//
// Memory and threads: between the symbolic analysis and the numeric
// factorisation, what the factor and the solves will hold is planned against
// the memory the system has available (memoryPlan); the kept columns and the
// column threads shrink to fit, and a matrix whose factor does not fit is not
// factorised at all (outOfMemory). A second factor is made only where it
// fits beside the first; without it the solves need no more than one factor
// and its workspace, and the Schur complement takes as many more variables
// as the memory left allows, each a column solve instead of refactorisations
// that would displace the stored factor. The factorisations and the single
// solves keep CHOLMOD's loops on the calling thread (CholmodThreads.h); their
// BLAS threads follow the size of the work: one thread for small work, the
// cores that are free for large work. The column solves run on OpenMP
// threads with OpenBLAS on each caller's thread.
//
// The result is checked against the optimality conditions before it is
// reported: OPTIMAL when they hold to 1e-10 of the gradient's scale,
// NEAR_OPTIMAL when only to 1e-7, FAILED otherwise (also when H is not
// positive semi-definite or the iteration limit is reached). Bounds always
// hold exactly for the returned x.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QpBoxSolver {
  public:
    enum class Status { OPTIMAL, NEAR_OPTIMAL, FAILED };

    struct Stats {
        int iterations = 0;        // active-set steps (1 = the unconstrained minimiser was feasible)
        int refactorizations = 0;  // numeric refactorisations of the masked matrix
        int schurSteps = 0;        // steps solved through the Schur complement on the stored factor
        int schurColumns = 0;  // variables whose column of H⁻¹ this solve computed (earlier ones are kept)
        // Most variables that left the active set and stayed in the factor of
        // the Schur complement (held at zero) at one step.
        int schurHeld = 0;
        bool columnsKept = false;  // those columns were kept in memory: the Schur steps cost no solve
        // Their forward halves were kept instead: a Schur step costs a backward pass.
        bool forwardColumnsKept = false;
        int solves = 0;            // single right-hand-side solves with a factor
        int blockSolves = 0;       // multi-column solves that computed the Schur columns
        int columnThreads = 0;     // most threads that shared one batch of those solves
        double solveSeconds = 0.0, blockSeconds = 0.0;
        int activeLower = 0;     // variables on their lower bound at the end
        int activeUpper = 0;     // on their upper bound
        double kktError = 0.0;   // scaled optimality error of the returned x
        double objective = 0.0;  // ½ xᵀHx + gᵀx
        // Some refactorisations went into the stored factor's place: there
        // was no room for a second factor beside it.
        bool factorShared = false;
        // Numeric factorisations of H itself into the stored factor, whose
        // place a masked matrix had taken (in this solve or an earlier one).
        int storedRefactorizations = 0;
        double factorSeconds = 0.0;  // in the refactorisations of both kinds
    };

    QpBoxSolver();
    ~QpBoxSolver();
    QpBoxSolver(const QpBoxSolver&) = delete;
    QpBoxSolver& operator=(const QpBoxSolver&) = delete;

    // Stores H (n × n) given by triplets of its lower triangle (an entry above
    // the diagonal is read as its mirror image; duplicates are summed), orders
    // and factorises it. Between the analysis and the numeric factorisation
    // the memory the factor and the solves will need is planned against what
    // the system has available (memoryPlan): the column threads and the kept
    // columns shrink to fit, and when not even one thread without kept columns
    // fits, nothing is factorised and outOfMemory() is set. False then, or
    // when H is not positive semi-definite (to rounding) or CHOLMOD fails; the
    // solver is then unusable until the next successful call. Cost: one
    // symbolic analysis and one numeric factorisation. With index, the
    // triplets number their rows and columns 0 .. indexed - 1 and index[k] is
    // k's number in H; an entry with a number outside that range, or whose
    // index is negative, is left out (so is one outside H without index).
    bool setMatrix(int n, std::size_t count, const int32_t* rows, const int32_t* cols, const double* values,
                   const int32_t* index = nullptr, int indexed = 0);

    // The memory setMatrix planned for the factorisation and the solves, in
    // bytes, from its symbolic analysis (before the numeric factorisation).
    struct MemoryPlan {
        // What the system had available before setMatrix allocated anything
        // (negative: unknown). The plan's figures never change after setMatrix.
        double available = -1.0;
        double held = 0.0;           // H, its masked copy and transpose, the symbolic factor, the diagonal
        double factor = 0.0;         // the numeric factor
        double factorWork = 0.0;     // CHOLMOD's workspace while it factorises
        double solveWork = 0.0;      // the solves' Schur entries (at their limit) and work vectors
        double threadBuffers = 0.0;  // the buffers of one thread of the column solves
        int columnThreads = 0;       // threads of the column solves whose buffers fit
        double columnBudget = 0.0;   // kept columns: their budget, shrunk to the room left
        // The peak: need(columnThreads, columnBudget); with the Schur limit
        // grown where no second factor fits, the larger phase of the solves
        // (the entries at that limit) and of a factorisation in the stored
        // factor's place beside them.
        double estimate = 0.0;
        // The peak when an active set that outgrows the Schur complement
        // gets a second factor beside the stored one (with its workspace, the
        // Schur entries and the kept columns), and whether that fits.
        double twoFactors = 0.0;
        bool secondFactor = false;
        // Most variables in the Schur complement: its limit (setSchurLimits),
        // or as many more as fit, without a second factor or beside one
        // (solveWork, estimate and twoFactors then count them).
        int schurLimit = 0;

        // The peak with "threads" column threads and "columns" bytes of kept
        // columns: held + factor + the larger of factorWork and the solves'
        // part, with an allowance for what is not itemised.
        double need(int threads, double columns) const;
        // A second factor and its workspace: what an active set that
        // outgrows the Schur complement costs on top when there is room for
        // it (without it the masked matrix takes the stored factor's place).
        double refactor() const;
        // The plan's figure for "bytes" of itemised memory: with the
        // allowance for what is not itemised.
        static double peak(double bytes);
    };

    // The figures of the last refusal (outOfMemory()), in bytes, both in all:
    // the peak the refused step needed, and what was available. For
    // setMatrix they are the plan's estimate and available figures; for a
    // solve that could not factorise in the stored factor's place, the peak
    // is peak(held + factor + keptBytes() + factorWork) and the available
    // figure what the system had available then plus what the solver held
    // (held + factor + keptBytes()).
    struct MemoryFigures {
        double estimate = 0.0;
        double available = -1.0;
    };
    const MemoryFigures& refusal() const { return refusal_; }

    // Bytes the Schur complement keeps between steps and solves: its
    // entries, its factor and the kept columns.
    double keptBytes() const;
    // The variables whose entries of H⁻¹ are kept between steps and solves,
    // and the entry of two of them (NaN where either is not kept).
    std::vector<int> schurVariables() const;
    double schurEntry(int i, int j) const;
    // The variables active at the last step of the last factor Uᵀ U of the
    // Schur complement, and the largest |Uᵀ U − S| over every variable of
    // that factor (also those held in it at zero).
    std::vector<int> schurFactorVariables() const;
    double schurFactorError() const;

    int size() const { return n_; }
    bool ready() const { return ready_; }
    // True when the stored factor is supernodal (CHOLMOD chooses by its
    // density); the columns of H⁻¹ then come from the solver's own solve.
    bool supernodal() const;
    // True when H had to be shifted to be factorised (it is singular).
    bool regularized() const { return regularized_; }
    // Seconds spent in setMatrix's analysis and factorisation.
    double factorSeconds() const { return factorSeconds_; }
    const MemoryPlan& memoryPlan() const { return plan_; }
    // BLAS threads of the last factorisation (blasThreadsFor: one for a
    // small one, else the cores that were free when it began).
    int factorizationThreads() const;
    // The most memory CHOLMOD held at once (its own count, in bytes) since
    // setMatrix began: the matrices, the analysis, the factor and the
    // factorisation's workspace, and later the single solves' vectors.
    double cholmodPeakBytes() const;
    // True when the last setMatrix or solve stopped because the memory it
    // needed was not available (refusal() gives the figures).
    bool outOfMemory() const { return outOfMemory_; }

    // Numeric factorisations made by every solver of the process so far (of
    // H, of a shifted H and of masked or reduced matrices alike): what a
    // benchmark counts around a computation.
    static long long factorizationCount();

    // The unconstrained minimiser, H x = −g (one solve with the stored factor
    // plus refinement). Precondition: ready().
    void solveUnconstrained(const double* g, double* x);

    // The bounded problem; x receives the solution (n values). lo[i] ≤ hi[i]
    // is required. Cost: a few solves, plus one column per variable that
    // becomes active for the first time (in multi-column solves), plus one
    // solve per active-set step when the columns are not kept (beyond their
    // memory budget, or many against the factor: setKeptColumnsPerFactor;
    // on a supernodal factor only its backward pass)
    // (or a numeric refactorisation per step for large active sets, into the
    // stored factor's place when a second factor does not fit; H is then
    // factorised there again at the start of the next solve). Stops out of
    // memory only when one factorisation's workspace does not fit beside
    // what is held. At most 200 steps. Precondition: ready().
    Status solve(const double* g, const double* lo, const double* hi, double* x, Stats* stats);

    // Limits of the Schur complement path: at most schurMax variables in it
    // (beyond, the masked matrix is refactorised per step) and at most
    // columnBytes of kept columns (beyond, each step solves once). Where no
    // second factor fits, up to schurMaxOneFactor variables as far as the
    // memory allows; where one fits, up to schurMaxTwoFactors as far as half
    // the room left beside both allows (not more than schurMax: no such
    // growth). Defaults: 4000, 768 MiB, 12000 and 8000; setMatrix shrinks
    // the column budget to the memory left (memoryPlan). Kept entries and
    // columns are dropped.
    void setSchurLimits(int schurMax, double columnBytes, int schurMaxOneFactor = 0,
                        int schurMaxTwoFactors = 0);
    // The first limit of solvers made from now on, without the growth where
    // no second factor fits (process-wide; 0 or less: the defaults), for
    // tests that reach the solver through other layers.
    static void setDefaultSchurMax(int schurMax);
    // Whether the column solves may use the processor's 512-bit registers
    // where it has them (process-wide; the default). False keeps them on the
    // loops every processor runs, for tests of both.
    static void setWideRegisters(bool allowed);

    // At most this many threads share the column solves (default: OpenMP's
    // maximum where a solve with the factor is large, else one). They run
    // side by side only where the BLAS can be told to run each call on its
    // caller's thread (OpenBLAS); otherwise one call does them all. Each
    // solves its share on its own, so they gain on a busy machine too. A
    // thread takes at least minColumns of a step's columns (0: the default
    // of 16; tests of the split on small problems set less). A count set
    // here holds whatever the factor's size.
    void setColumnThreads(int threads, int minColumns = 0);
    // The solves with a supernodal factor run their passes on the subtrees
    // of its elimination tree side by side: by default on the cores that are
    // free where a solve is large, else on one thread. threads > 0 fixes the
    // count (tests of the split on small problems); 0 goes back to the default.
    void setPassThreads(int threads);
    // Columns are kept only while their values number at most ratio times
    // the factor's entries: beyond, a step's solve reads less than a pass
    // over them. By default (a negative ratio) 3 for a simplicial factor, and
    // none for a supernodal one, whose columns' forward halves are kept
    // instead. Tests on factors with little fill set more.
    void setKeptColumnsPerFactor(double ratio);

    // Scaled violation of the optimality conditions at x (the check solve
    // applies before it reports): for a free variable |∇f|, for one on its
    // lower bound max(0, −∇f), on its upper bound max(0, ∇f), the largest of
    // them divided by |g|∞ + |H|∞·max(1, |x|∞). Infinite for an x outside the
    // bounds or not finite. atLower / atUpper (may be null) receive the
    // counts of variables on each bound. [O(nnz)] Precondition: ready().
    double optimalityError(const double* g, const double* lo, const double* hi, const double* x,
                           int* atLower = nullptr, int* atUpper = nullptr) const;

    // ½ xᵀHx + gᵀx [O(nnz)].
    double objective(const double* g, const double* x) const;

  private:
    bool planMemory();
    bool roomToFactorizeInPlace();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    int n_ = 0;
    bool ready_ = false;
    bool regularized_ = false;
    bool outOfMemory_ = false;
    MemoryFigures refusal_;
    double factorSeconds_ = 0.0;
    MemoryPlan plan_;
};

const char* toString(QpBoxSolver::Status status);

// The part of the graph of a symmetric matrix (its nonzero entries
// (rows[e], cols[e]), count of them, over n variables) that each variable
// belongs to, named by its smallest variable.
std::vector<int32_t> graphParts(int n, std::size_t count, const int32_t* rows, const int32_t* cols,
                                const double* values);

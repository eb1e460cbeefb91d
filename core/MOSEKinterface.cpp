/*
 * Minimises a quadratic objective under linear equalities and 0 to 1 bounds, once per column of
 * linear terms. The constructor makes one environment that successive solves share. solveQP builds
 * a task in it, loads the matrices through sparseToTriplets, then changes just the linear term and
 * optimises again for the next column. The termination code and memory figures go back through the
 * interface object, so a call overwrites those of the call before.
 */
#include "MOSEKinterface.h"

#include <cmath>
#include <cstdio>

MOSEKinterface::MOSEKinterface() {
    MSK_makeenv(&env, nullptr);
    MSK_initenv(env);
    MSK_linkfunctoenvstream(env, MSK_STREAM_LOG, nullptr, printMosekStream);
}

MOSEKinterface::~MOSEKinterface() {
    if (env) MSK_deleteenv(&env);
}

// Passing the text through "%s" prints a percent sign in the log as it stands instead of reading
// it as a format.
void printMosekStream(MSKuserhandle_t, const char* text) { std::printf("%s", text); }

void sparseToTriplets(const Eigen::SparseMatrix<double>& M, bool lowerOnly, int64_t& count,
                      std::vector<int32_t>& rows, std::vector<int32_t>& cols, std::vector<double>& values) {
    rows.clear();
    cols.clear();
    values.clear();
    rows.reserve(static_cast<std::size_t>(M.nonZeros()));
    cols.reserve(static_cast<std::size_t>(M.nonZeros()));
    values.reserve(static_cast<std::size_t>(M.nonZeros()));
    for (int k = 0; k < M.outerSize(); ++k) {
        for (Eigen::SparseMatrix<double>::InnerIterator it(M, k); it; ++it) {
            // The diagonal passes this test. For the rows (2, 1) and (1, 3) the lists become
            // (0,0,2), (1,0,1), (1,1,3), and the entry at (0,1) is dropped because its mirror
            // stands for both.
            if (lowerOnly && it.row() < it.col()) continue;
            rows.push_back(static_cast<int32_t>(it.row()));
            cols.push_back(static_cast<int32_t>(it.col()));
            values.push_back(it.value());
        }
    }
    count = static_cast<int64_t>(values.size());
}

bool solveQP(MOSEKinterface& interface, const Eigen::SparseMatrix<double>& Q, const Eigen::MatrixXd& C,
             const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::MatrixXd& W) {
    const int n = static_cast<int>(A.cols());
    const int m = static_cast<int>(A.rows());
    const int k = static_cast<int>(C.cols());
    W = Eigen::MatrixXd::Zero(n, k);
    // Reset before anything can fail, so figures from an earlier call are not taken for this one.
    interface.lastTermination = MSK_RES_OK;
    interface.memoryNeeded = interface.memoryAvailable = 0.0;

    MSKtask_t task = nullptr;
    if (MSK_maketask(interface.env, m, n, &task) != MSK_RES_OK) {
        std::printf("solveQP failed\n");
        return false;
    }
    MSK_putintparam(task, static_cast<MSKiparame>(99), 4);
    MSK_putintparam(task, static_cast<MSKiparame>(11), 1);
    MSK_linkfunctotaskstream(task, MSK_STREAM_LOG, nullptr, printMosekStream);
    MSK_putmaxnumvar(task, n);
    MSK_putmaxnumcon(task, m);
    MSK_putmaxnumanz(task, static_cast<MSKint64t>(A.nonZeros()));
    MSK_appendcons(task, m);
    MSK_appendvars(task, n);

    // The optimiser minimises ½xᵀQ'x with Q' given by its lower triangle:
    // doubling the values makes its objective xᵀQx.
    int64_t count = 0;
    std::vector<int32_t> rows, cols;
    std::vector<double> values;
    sparseToTriplets(Q, true, count, rows, cols, values);
    // With the triplets 2, 1, 3 doubled to 4, 2, 6 the optimiser sees ½(4x₀² + 2·2x₀x₁ + 6x₁²) =
    // 2x₀² + 2x₀x₁ + 3x₁², which is xᵀQx. The linear term carries no ½ and is passed undoubled.
    for (double& v : values) v *= 2.0;
    MSK_putqobj(task, static_cast<MSKint32t>(count), rows.data(), cols.data(), values.data());

    for (int j = 0; j < n; ++j) MSK_putbound(task, MSK_ACC_VAR, j, MSK_BK_RA, 0.0, 1.0);
    sparseToTriplets(A, false, count, rows, cols, values);
    MSK_putaijlist(task, static_cast<MSKint32t>(count), rows.data(), cols.data(), values.data());
    for (int i = 0; i < m; ++i) MSK_putbound(task, MSK_ACC_CON, i, MSK_BK_FX, b[i], b[i]);

    bool ok = true;
    std::vector<double> x(static_cast<std::size_t>(n));
    // Quadratic part, constraints and bounds stay in the task; each pass overwrites all n linear
    // coefficients, so nothing of the previous column remains. With no columns the loop is skipped
    // and the call succeeds.
    for (int c = 0; c < k && ok; ++c) {
        for (int j = 0; j < n; ++j) MSK_putcj(task, j, C(j, c));
        MSKrescodee termination = MSK_RES_OK;
        MSK_optimizetrm(task, &termination);
        // Stored before the status is examined, so the caller can still read the reason after a
        // failure.
        interface.lastTermination = termination;
        MSK_getdouinf(task, MSK_DINF_MEMORY_ESTIMATE, &interface.memoryNeeded);
        MSK_getdouinf(task, MSK_DINF_MEMORY_AVAILABLE, &interface.memoryAvailable);
        MSK_solutionsummary(task, MSK_STREAM_LOG);
        MSKsolstae status = MSK_SOL_STA_UNKNOWN;
        MSK_getsolsta(task, MSK_SOL_ITR, &status);
        if (status != MSK_SOL_STA_OPTIMAL && status != MSK_SOL_STA_NEAR_OPTIMAL) {
            ok = false;
            break;
        }
        if (MSK_getsolutionslice(task, MSK_SOL_ITR, MSK_SOL_ITEM_XX, 0, n, x.data()) != MSK_RES_OK) {
            ok = false;
            break;
        }
        // A solution that is not finite is no solution: its column stays zero.
        for (double v : x) {
            if (!std::isfinite(v)) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        // Copied only after the whole vector has passed the finite check, so W never holds part of
        // a rejected solution.
        for (int j = 0; j < n; ++j) W(j, c) = x[static_cast<std::size_t>(j)];
    }
    // The task goes with the call; only the environment outlives it.
    MSK_deletetask(&task);
    if (!ok) std::printf("solveQP failed\n");
    return ok;
}

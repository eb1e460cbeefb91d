#pragma once
// The quadratic-program interface: one optimiser environment for a batch of
// problems, and solveQP for one problem with several linear terms.
//
//   minimise xᵀQx + cᵀx   subject to   A x = b,  0 ≤ x ≤ 1
//
// The optimiser is reached through its C interface (mosek_standin.h); its log
// goes to standard output through printMosekStream.
#include <Eigen/Core>
#include <Eigen/Sparse>
#include <cstdint>
#include <vector>

#include "mosek_standin.h"

class MOSEKinterface {
public:
    // Makes and initialises the environment and links its log stream to
    // printMosekStream.
    MOSEKinterface();
    // Deletes the environment (and any task left in it).
    virtual ~MOSEKinterface();
    MOSEKinterface(const MOSEKinterface&) = delete;
    MOSEKinterface& operator=(const MOSEKinterface&) = delete;

    MSKenv_t env = nullptr;
    // Of the last solveQP: the optimiser's termination code (MSK_RES_ERR_SPACE
    // when the memory ran short), the memory its problem needs or would have
    // needed at its peak in all, and the memory the system had available for
    // it before it held anything (bytes, as the optimiser reports them;
    // negative: unknown).
    MSKrescodee lastTermination = MSK_RES_OK;
    double memoryNeeded = 0.0;
    double memoryAvailable = 0.0;
};

// Prints the optimiser's log text unchanged on standard output.
void printMosekStream(MSKuserhandle_t handle, const char* text);

// For every column c of C: x minimising xᵀQx + C(:,c)ᵀx subject to A x = b and
// 0 ≤ x ≤ 1, stored as column c of W (n × k, n = columns of A = size of Q).
// W is all zeros when solving starts. Returns true when every problem was
// solved to optimality or near optimality with finite values; otherwise prints
// "solveQP failed" and returns false at the first problem that was not, whose
// column (and every later one) stays zero. Q must be symmetric; only its lower
// triangle is passed on. One optimiser task per call, deleted before return.
// The optimiser's termination code (and its memory figures when the memory
// ran short) are left in the interface.
bool solveQP(MOSEKinterface& interface, const Eigen::SparseMatrix<double>& Q, const Eigen::MatrixXd& C,
             const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::MatrixXd& W);

// Stored entries of M column by column in storage order, as row indices,
// column indices and values; with lowerOnly only entries with row ≥ column.
// The lists are replaced; count is their length. [O(nnz)]
void sparseToTriplets(const Eigen::SparseMatrix<double>& M, bool lowerOnly, int64_t& count,
                      std::vector<int32_t>& rows, std::vector<int32_t>& cols, std::vector<double>& values);

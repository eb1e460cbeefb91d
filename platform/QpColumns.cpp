#include <algorithm>
#include <limits>

#include "Blas.h"
#include "QpBoxSolverImpl.h"

// Columns of A⁻¹ from CHOLMOD's supernodal factor. Supernode s holds the
// columns super[s] .. super[s + 1] of L (in the permuted order), stored by
// columns from x[px[s]], with the row indices s[pi[s] ..]: its triangle first,
// then the rows below it, which all belong to supernodes above it in the
// elimination tree. The right-hand sides are solved together, row-major
// (the cols values of a row side by side), so that every update of a row
// runs along them.

using namespace qp_detail;

SupernodalColumns::SupernodalColumns(const cholmod_factor* L)
    : n_(static_cast<int>(L->n)), nsuper_(static_cast<int>(L->nsuper)),
      super_(static_cast<const int*>(L->super)), pi_(static_cast<const int*>(L->pi)),
      px_(static_cast<const int*>(L->px)), s_(static_cast<const int*>(L->s)),
      perm_(static_cast<const int*>(L->Perm)), x_(static_cast<const double*>(L->x)),
      supernodeOf_(n_), parent_(nsuper_, -1), position_(n_) {
    for (int s = 0; s < nsuper_; ++s)
        for (int j = super_[s]; j < super_[s + 1]; ++j) supernodeOf_[j] = s;
    for (int s = 0; s < nsuper_; ++s) {
        const int width = super_[s + 1] - super_[s];
        if (pi_[s + 1] - pi_[s] > width) parent_[s] = supernodeOf_[s_[pi_[s] + width]];
    }
    for (int k = 0; k < n_; ++k) position_[perm_ ? perm_[k] : k] = k;
}

SupernodalColumns::Supernode SupernodalColumns::supernode(int s) const {
    const int first = super_[s], width = super_[s + 1] - first, height = pi_[s + 1] - pi_[s];
    return {first, width, height, height - width, x_ + px_[s], s_ + pi_[s] + width};
}

int SupernodalColumns::markAbove(int k, std::vector<char>& marks) const {
    const int own = supernodeOf_[k];
    for (int s = own; s >= 0 && !marks[s]; s = parent_[s]) marks[s] = 1;
    return own;
}

void SupernodalColumns::restrictTo(const std::vector<int>& needed) {
    backward_.assign(nsuper_, 0);
    for (int i : needed) markAbove(position_[i], backward_);
}

void SupernodalColumns::clearRows(double* X, int cols, const std::vector<char>& reached, char which) const {
    for (int s = 0; s < nsuper_; ++s)
        if (reached[s] == which)
            std::fill(X + static_cast<std::size_t>(super_[s]) * cols,
                      X + static_cast<std::size_t>(super_[s + 1]) * cols, 0.0);
}

namespace {
// Compiled for the vector units of recent processors too, and chosen by the
// processor at load time.
#define VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

// Columns of a supernode taken together in the forward pass.
constexpr int FORWARD_BLOCK = 8;

// The B columns of a supernode from column j in the forward pass (see
// forwardSupernode): their triangle, then every row below it, in the
// supernode and under it, takes their B updates in one pass over its values.
template <int M, int B>
inline __attribute__((always_inline)) void forwardColumns(double* X, std::size_t mm, double* X1, int j,
                                                          int width, int height, int under, const double* Ls,
                                                          const int* rowIndex) {
    const double* l[B];
    double* x[B];
    for (int b = 0; b < B; ++b) {
        l[b] = Ls + static_cast<std::size_t>(j + b) * height;
        x[b] = X1 + (j + b) * mm;
    }
    for (int b = 0; b < B; ++b) {
        const double d = 1.0 / l[b][j + b];
        for (std::size_t c = 0; c < mm; ++c) x[b][c] *= d;
        for (int e = b + 1; e < B; ++e) {
            const double a = l[b][j + e];
            for (std::size_t c = 0; c < mm; ++c) x[e][c] -= a * x[b][c];
        }
    }
    auto update = [&](double* xi, int r) {
        double a[B];
        for (int b = 0; b < B; ++b) a[b] = l[b][r];
        for (std::size_t c = 0; c < mm; ++c) {
            double sum = 0.0;
            for (int b = 0; b < B; ++b) sum += a[b] * x[b][c];
            xi[c] -= sum;
        }
    };
    for (int i = j + B; i < width; ++i) update(X1 + i * mm, i);
    for (int i = 0; i < under; ++i) update(X + static_cast<std::size_t>(rowIndex[i]) * mm, width + i);
}

// One supernode of the forward pass, M right-hand sides side by side per row
// (M = 0: m of them, known only at run time), FORWARD_BLOCK columns of the
// supernode at a time. Its values are read once, and not copied: the BLAS
// packs the triangle for every call, which for a few right-hand sides costs
// as much as the solve (with these loops the column solves and products of
// the mushroom and bunny00 at resolution 50 took a fifth to a quarter less
// time; knot1's about the same).
template <int M>
VECTOR_CLONES void forwardSupernode(double* X, std::size_t m, int k1, int width, int height, int under,
                                    const double* Ls, const int* rowIndex) {
    const std::size_t mm = M > 0 ? M : m;
    double* X1 = X + static_cast<std::size_t>(k1) * mm;
    int j = 0;
    for (; j + FORWARD_BLOCK <= width; j += FORWARD_BLOCK)
        forwardColumns<M, FORWARD_BLOCK>(X, mm, X1, j, width, height, under, Ls, rowIndex);
    for (; j < width; ++j) forwardColumns<M, 1>(X, mm, X1, j, width, height, under, Ls, rowIndex);
}
}  // namespace

void SupernodalColumns::forward(const int* vars, int cols, std::vector<double>& rows,
                                std::vector<char>& reached) const {
    const std::size_t m = cols;
    rows.resize(static_cast<std::size_t>(n_) * m);
    double* X = rows.data();
    // The supernodes the right-hand sides reach in the forward pass: their
    // own and every one above them. Only their rows are written (finish
    // clears the others).
    reached.assign(nsuper_, 0);
    int first = nsuper_;
    for (int c = 0; c < cols; ++c) first = std::min(first, markAbove(position_[vars[c]], reached));
    clearRows(X, cols, reached, 1);
    for (int c = 0; c < cols; ++c) X[static_cast<std::size_t>(position_[vars[c]]) * m + c] = 1.0;
    // L Y = B.
    for (int s = first; s < nsuper_; ++s) {
        if (!reached[s]) continue;
        const auto [k1, width, height, under, Ls, rowIndex] = supernode(s);
        if (cols == SOLVE_CHUNK)
            forwardSupernode<SOLVE_CHUNK>(X, SOLVE_CHUNK, k1, width, height, under, Ls, rowIndex);
        else
            forwardSupernode<0>(X, m, k1, width, height, under, Ls, rowIndex);
    }
}

void SupernodalColumns::solve(const int* vars, int cols, double* out, std::vector<double>& rows,
                              std::vector<double>& below, std::vector<char>& reached) const {
    forward(vars, cols, rows, reached);
    finish(cols, rows, below, reached, out);
}

void SupernodalColumns::finish(int cols, std::vector<double>& rows, std::vector<double>& below,
                               const std::vector<char>& reached, double* out) const {
    const std::size_t m = cols;
    double* X = rows.data();
    clearRows(X, cols, reached, 0);
    const bool all = backward_.empty();
    const int mi = cols;
    const double one = 1.0, minusOne = -1.0;
    // Lᵀ Z = Y, over every supernode that holds a needed row (the columns
    // are dense). A supernode's rows below its triangle are all above it, so
    // those it reads are solved.
    for (int s = nsuper_ - 1; s >= 0; --s) {
        if (!all && !backward_[s]) continue;
        const auto [k1, width, height, under, Ls, rowIndex] = supernode(s);
        double* X1 = X + static_cast<std::size_t>(k1) * m;
        if (width >= BLAS_SUPERNODE) {
            if (under > 0) {
                below.resize(static_cast<std::size_t>(under) * m);
                for (int i = 0; i < under; ++i)
                    std::copy_n(X + static_cast<std::size_t>(rowIndex[i]) * m, m, below.data() + i * m);
                dgemm_("N", "N", &mi, &width, &under, &minusOne, below.data(), &mi, Ls + width, &height,
                       &one, X1, &mi, 1, 1);
            }
            dtrsm_("R", "L", "N", "N", &mi, &width, &one, Ls, &height, X1, &mi, 1, 1, 1, 1);
            continue;
        }
        for (int j = width - 1; j >= 0; --j) {
            double* xj = X1 + j * m;
            const double* lj = Ls + static_cast<std::size_t>(j) * height;
            for (int i = 0; i < under; ++i) {
                const double l = lj[width + i];
                const double* xr = X + static_cast<std::size_t>(rowIndex[i]) * m;
                for (std::size_t c = 0; c < m; ++c) xj[c] -= l * xr[c];
            }
            for (int i = j + 1; i < width; ++i) {
                const double l = lj[i];
                const double* xi = X1 + i * m;
                for (std::size_t c = 0; c < m; ++c) xj[c] -= l * xi[c];
            }
            const double d = 1.0 / lj[j];
            for (std::size_t c = 0; c < m; ++c) xj[c] *= d;
        }
    }
    // Back to the unpermuted order, by columns.
    const double unsolved = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < n_; ++k) {
        const double* xr = X + static_cast<std::size_t>(k) * m;
        const std::size_t row = perm_ ? perm_[k] : k;
        if (all || backward_[supernodeOf_[k]])
            for (std::size_t c = 0; c < m; ++c) out[c * n_ + row] = xr[c];
        else
            for (std::size_t c = 0; c < m; ++c) out[c * n_ + row] = unsolved;
    }
}

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "Blas.h"
#include "QpBoxSolverImpl.h"

// Columns of A⁻¹ from CHOLMOD's supernodal factor. Supernode s holds the
// columns super[s] .. super[s + 1] of L (in the permuted order), stored by
// columns from x[px[s]], with the row indices s[pi[s] ..]: its triangle first,
// then the rows below it, which all belong to supernodes above it in the
// elimination tree. The right-hand sides are solved together, row-major
// (the cols values of a row side by side), so that every update of a row
// runs along them. A single right-hand side is solved on its own
// (forwardOne, backwardOne), the subtrees of the elimination tree side by
// side.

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
    buildTree();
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
// forwardSupernode): l[b] and x[b] are column j + b and its row of the
// right-hand sides. Their triangle first.
template <int B>
inline __attribute__((always_inline)) void forwardTriangle(const double* (&l)[B], double* (&x)[B], double* X1,
                                                           std::size_t mm, int j, int height,
                                                           const double* Ls) {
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
}

// Then every row below their triangle, in the supernode and under it, takes
// their B updates in one pass over its values.
template <int M, int B>
inline __attribute__((always_inline)) void forwardColumns(double* X, std::size_t mm, double* X1, int j,
                                                          int width, int height, int under, const double* Ls,
                                                          const int* rowIndex) {
    const double* l[B];
    double* x[B];
    forwardTriangle<B>(l, x, X1, mm, j, height, Ls);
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

// Eight doubles side by side: one 512-bit register.
typedef double Vec8 __attribute__((vector_size(64)));
inline __attribute__((always_inline)) void load8(Vec8& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}
inline __attribute__((always_inline)) void store8(double* p, const Vec8& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// forwardColumns for SOLVE_CHUNK right-hand sides on a processor with 512-bit
// registers: the block's B rows of sixteen values stay in 2·B registers while
// every row below takes its updates, where the loops above read them again
// for each row (knot1 at resolution 50: a chunk's forward pass took half
// the time). The sums run in the same order as there, so a whole chunk's
// values are the same; a part of one solved as a whole (see forward) can
// differ from those of the loops for m columns in its last bits.
static_assert(SOLVE_CHUNK == 16, "a row of the right-hand sides is two 512-bit registers");
template <int B>
inline __attribute__((always_inline)) void forwardColumnsWide(double* X, double* X1, int j, int width,
                                                              int height, int under, const double* Ls,
                                                              const int* rowIndex) {
    const double* l[B];
    double* x[B];
    forwardTriangle<B>(l, x, X1, SOLVE_CHUNK, j, height, Ls);
    Vec8 low[B], high[B];
    for (int b = 0; b < B; ++b) {
        load8(low[b], x[b]);
        load8(high[b], x[b] + 8);
    }
    const Vec8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = j + B - width; i < under; ++i) {
        // Rows of the supernode below the block first, then those under it.
        const int r = width + i;
        double* xi = i < 0 ? X1 + static_cast<std::size_t>(r) * SOLVE_CHUNK
                           : X + static_cast<std::size_t>(rowIndex[i]) * SOLVE_CHUNK;
        Vec8 sumLow = zero, sumHigh = zero;
        for (int b = 0; b < B; ++b) {
            sumLow += low[b] * l[b][r];
            sumHigh += high[b] * l[b][r];
        }
        Vec8 v;
        load8(v, xi);
        store8(xi, v - sumLow);
        load8(v, xi + 8);
        store8(xi + 8, v - sumHigh);
    }
}

__attribute__((target("avx512f"))) void forwardSupernodeWide(double* X, int k1, int width, int height,
                                                             int under, const double* Ls,
                                                             const int* rowIndex) {
    double* X1 = X + static_cast<std::size_t>(k1) * SOLVE_CHUNK;
    int j = 0;
    for (; j + FORWARD_BLOCK <= width; j += FORWARD_BLOCK)
        forwardColumnsWide<FORWARD_BLOCK>(X, X1, j, width, height, under, Ls, rowIndex);
    for (; j < width; ++j) forwardColumnsWide<1>(X, X1, j, width, height, under, Ls, rowIndex);
}

// Parts of a chunk from this many columns on take the wide loops.
constexpr int WIDE_FROM = 4;

std::atomic<bool> wideAllowed{true};

bool wideRegisters() {
    static const bool wide = __builtin_cpu_supports("avx512f");
    return wide && wideAllowed.load(std::memory_order_relaxed);
}

// Four doubles side by side, for sums that the compiler would otherwise
// keep in order, one addition after the other (a dot product of one column
// then waits on each of its additions: the backward pass took 15 to 25 %
// longer on knot1 at resolution 50). Passed by reference: a vector passed
// by value would depend on the clone's registers.
typedef double Vec4 __attribute__((vector_size(32)));
inline __attribute__((always_inline)) void load4(Vec4& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}
inline __attribute__((always_inline)) double sum4(const Vec4& v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// Column l of L (height values) times t, over rows from..height.
inline __attribute__((always_inline)) double dotFrom(const double* l, const double* t, int from, int height) {
    Vec4 a = {0, 0, 0, 0};
    int i = from;
    for (; i + 4 <= height; i += 4) {
        Vec4 v, ti;
        load4(v, l + i);
        load4(ti, t + i);
        a += v * ti;
    }
    double sum = sum4(a);
    for (; i < height; ++i) sum += l[i] * t[i];
    return sum;
}

// One supernode of the backward pass for one right-hand side x (permuted
// order): the rows below its triangle are gathered after its own rows in
// t (height values), so that each column of L is one contiguous product.
// BACKWARD_BLOCK columns at a time share their reads of t below their
// triangle, each summing four rows at once; the triangle follows.
constexpr int BACKWARD_BLOCK = 4;
// The pass reads the factor from its end to its start, a block of columns
// at a time, each block from its top: the processor's own prefetching then
// falls behind. The block PREFETCH_BLOCKS before the current one is fetched
// while the current one is summed (knot1 at resolution 50: a pass took
// 0.8 ms instead of 1.25). A fetch never faults, so the address may lie
// before the supernode, in the one the pass takes next.
constexpr int PREFETCH_BLOCKS = 2;
inline __attribute__((always_inline)) void prefetchBefore(const double* p, std::size_t values) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) - values * sizeof(double);
    __builtin_prefetch(reinterpret_cast<const void*>(at));
}
VECTOR_CLONES void backwardSupernode(double* x, int k1, int width, int height, const double* Ls,
                                     const int* rowIndex, double* t) {
    double* x1 = x + k1;
    std::copy_n(x1, width, t);
    for (int i = width; i < height; ++i) t[i] = x[rowIndex[i - width]];
    const std::size_t ahead = static_cast<std::size_t>(PREFETCH_BLOCKS) * BACKWARD_BLOCK * height;
    int j = width;
    for (; j >= BACKWARD_BLOCK; j -= BACKWARD_BLOCK) {
        const int j0 = j - BACKWARD_BLOCK;
        const double* l[BACKWARD_BLOCK];
        Vec4 a[BACKWARD_BLOCK];
        for (int b = 0; b < BACKWARD_BLOCK; ++b) {
            l[b] = Ls + static_cast<std::size_t>(j0 + b) * height;
            a[b] = Vec4{0, 0, 0, 0};
        }
        int i = j;
        for (; i + 4 <= height; i += 4) {
            Vec4 ti;
            load4(ti, t + i);
            for (int b = 0; b < BACKWARD_BLOCK; ++b) {
                Vec4 v;
                prefetchBefore(l[b] + i, ahead);
                load4(v, l[b] + i);
                a[b] += v * ti;
            }
        }
        double s[BACKWARD_BLOCK];
        for (int b = 0; b < BACKWARD_BLOCK; ++b) s[b] = sum4(a[b]);
        for (; i < height; ++i)
            for (int b = 0; b < BACKWARD_BLOCK; ++b) s[b] += l[b][i] * t[i];
        for (int b = BACKWARD_BLOCK - 1; b >= 0; --b) {
            double v = t[j0 + b] - s[b];
            for (int c = b + 1; c < BACKWARD_BLOCK; ++c) v -= l[b][j0 + c] * t[j0 + c];
            t[j0 + b] = v / l[b][j0 + b];
        }
    }
    for (--j; j >= 0; --j) {
        const double* l = Ls + static_cast<std::size_t>(j) * height;
        t[j] = (t[j] - dotFrom(l, t, j + 1, height)) / l[j];
    }
    std::copy_n(t, width, x1);
}

// One supernode of the forward pass for one right-hand side y (permuted
// order): its rows solved in place, and the updates of the rows below its
// triangle left in t[width, height), in the order of its row indices.
VECTOR_CLONES void forwardSupernodeOne(double* y, int k1, int width, int height, const double* Ls,
                                       double* t) {
    double* y1 = y + k1;
    std::copy_n(y1, width, t);
    std::fill(t + width, t + height, 0.0);
    for (int j = 0; j < width; ++j) {
        const double* l = Ls + static_cast<std::size_t>(j) * height;
        const double v = t[j] / l[j];
        t[j] = v;
#pragma omp simd
        for (int i = j + 1; i < height; ++i) t[i] -= l[i] * v;
    }
    std::copy_n(t, width, y1);
}
}  // namespace

void SupernodalColumns::buildTree() {
    Tree& tree = tree_;
    tree.start.assign(nsuper_ + 2, 0);
    tree.below.resize(nsuper_);
    tree.work.assign(nsuper_ + 1, 0.0);
    for (int s = 0; s < nsuper_; ++s) {
        const int p = parent_[s] < 0 ? nsuper_ : parent_[s];
        ++tree.start[p + 1];
        const auto node = supernode(s);
        tree.tallest = std::max(tree.tallest, node.height);
        tree.work[s] += static_cast<double>(node.width) * node.height;
        tree.work[p] += tree.work[s];
    }
    for (int p = 0; p <= nsuper_; ++p) tree.start[p + 1] += tree.start[p];
    std::vector<int> fill(tree.start.begin(), tree.start.end() - 1);
    for (int s = 0; s < nsuper_; ++s) tree.below[fill[parent_[s] < 0 ? nsuper_ : parent_[s]]++] = s;
}

void SupernodalColumns::forwardOne(double* y, int threads) const {
    const Tree& tree = tree_;
    // Subtrees with less work than this (whatever the number of threads,
    // so that the sums are the same on any) are solved each by one thread:
    // the updates of its rows go straight into y, those of the rows above
    // it into a buffer of its own, which is added in the order of the
    // subtrees. Then the supernodes above them, in order, on this thread.
    const double leafWork = tree.work[nsuper_] / 256.0;
    std::vector<int> leaves;
    std::vector<char> top(nsuper_, 0);
    for (int s = 0; s < nsuper_; ++s) {
        top[s] = tree.work[s] >= leafWork;
        const int p = parent_[s];
        if (!top[s] && (p < 0 || tree.work[p] >= leafWork)) leaves.push_back(s);
    }
    std::vector<std::vector<double>> above(leaves.size());
    threads = std::max(1, std::min<int>(threads, static_cast<int>(leaves.size())));
    bool ok = true;
#pragma omp parallel num_threads(threads) reduction(&& : ok) if (threads > 1)
    {
        try {
            std::vector<double> t(tree.tallest);
            std::vector<int> nodes;
            std::vector<char> inside(nsuper_, 0);
#pragma omp for schedule(dynamic)
            for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
                // The subtree's supernodes in rising order: each after those below it.
                nodes.assign(1, leaves[leaf]);
                for (std::size_t i = 0; i < nodes.size(); ++i)
                    for (int c = tree.start[nodes[i]]; c < tree.start[nodes[i] + 1]; ++c)
                        nodes.push_back(tree.below[c]);
                std::sort(nodes.begin(), nodes.end());
                for (int s : nodes) inside[s] = 1;
                const auto root = supernode(leaves[leaf]);
                std::vector<double>& out = above[leaf];
                out.assign(root.under, 0.0);
                for (int s : nodes) {
                    const auto [k1, width, height, under, Ls, rowIndex] = supernode(s);
                    forwardSupernodeOne(y, k1, width, height, Ls, t.data());
                    for (int r = 0; r < under; ++r) {
                        const int row = rowIndex[r];
                        if (inside[supernodeOf_[row]]) {
                            y[row] += t[width + r];
                        } else {
                            // A row above the subtree is below its root.
                            const int at = static_cast<int>(
                                std::lower_bound(root.rowsBelow, root.rowsBelow + root.under, row) -
                                root.rowsBelow);
                            out[at] += t[width + r];
                        }
                    }
                }
                for (int s : nodes) inside[s] = 0;
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) throw std::bad_alloc();
    for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
        const auto root = supernode(leaves[leaf]);
        for (int r = 0; r < root.under; ++r) y[root.rowsBelow[r]] += above[leaf][r];
    }
    std::vector<double> t(tree.tallest);
    for (int s = 0; s < nsuper_; ++s) {
        if (!top[s]) continue;
        const auto [k1, width, height, under, Ls, rowIndex] = supernode(s);
        forwardSupernodeOne(y, k1, width, height, Ls, t.data());
        for (int r = 0; r < under; ++r) y[rowIndex[r]] += t[width + r];
    }
}

void SupernodalColumns::backwardOne(double* x, int threads) const {
    const std::vector<int>&start = tree_.start, &below = tree_.below;
    const std::vector<double>& work = tree_.work;
    const int tallest = tree_.tallest;
    auto solveOne = [&](int s, double* t) {
        const auto [k1, width, height, under, Ls, rowIndex] = supernode(s);
        backwardSupernode(x, k1, width, height, Ls, rowIndex, t);
    };
    if (threads <= 1) {
        std::vector<double> t(tallest);
        for (int s = nsuper_ - 1; s >= 0; --s) solveOne(s, t.data());
        return;
    }
    // Subtrees with less work than this are solved whole by one thread; a
    // task goes on with one of its large children and leaves the others to
    // new tasks. A thread's buffers are in use only between task points.
    const double taskWork = work[nsuper_] / (16.0 * threads);
    std::vector<std::vector<double>> buffers(threads, std::vector<double>(tallest));
    std::vector<std::vector<int>> stacks(threads);
    for (auto& stack : stacks) stack.reserve(nsuper_);
    auto subtree = [&](int root) {
        const int me = omp_get_thread_num();
        std::vector<int>& stack = stacks[me];
        double* t = buffers[me].data();
        stack.assign(1, root);
        while (!stack.empty()) {
            const int s = stack.back();
            stack.pop_back();
            solveOne(s, t);
            for (int c = start[s]; c < start[s + 1]; ++c) stack.push_back(below[c]);
        }
    };
    std::function<void(int)> from = [&](int s) {
        while (s >= 0) {
            solveOne(s, buffers[omp_get_thread_num()].data());
            int next = -1;
            for (int c = start[s]; c < start[s + 1]; ++c) {
                const int child = below[c];
                if (work[child] < taskWork) {
                    subtree(child);
                } else if (next < 0) {
                    next = child;
                } else {
#pragma omp task firstprivate(child)
                    from(child);
                }
            }
            s = next;
        }
    };
#pragma omp parallel num_threads(threads)
#pragma omp single
    for (int c = start[nsuper_]; c < start[nsuper_ + 1]; ++c) {
        const int root = below[c];
#pragma omp task firstprivate(root)
        from(root);
    }
}

void SupernodalColumns::forward(const int* vars, int cols, std::vector<double>& rows,
                                std::vector<char>& reached) const {
    // With 512-bit registers a part of a chunk from WIDE_FROM columns on is
    // solved as a whole one, its other columns zero, and then moved together
    // (the part costs about as much as a whole chunk either way).
    const bool wide = wideRegisters() && cols >= WIDE_FROM && cols <= SOLVE_CHUNK;
    const std::size_t m = wide ? SOLVE_CHUNK : cols;
    rows.resize(static_cast<std::size_t>(n_) * m);
    double* X = rows.data();
    // The supernodes the right-hand sides reach in the forward pass: their
    // own and every one above them. Only their rows are written (finish
    // clears the others).
    reached.assign(nsuper_, 0);
    int first = nsuper_;
    for (int c = 0; c < cols; ++c) first = std::min(first, markAbove(position_[vars[c]], reached));
    clearRows(X, static_cast<int>(m), reached, 1);
    for (int c = 0; c < cols; ++c) X[static_cast<std::size_t>(position_[vars[c]]) * m + c] = 1.0;
    // L Y = B.
    for (int s = first; s < nsuper_; ++s) {
        if (!reached[s]) continue;
        const auto [k1, width, height, under, Ls, rowIndex] = supernode(s);
        if (wide)
            forwardSupernodeWide(X, k1, width, height, under, Ls, rowIndex);
        else if (cols == SOLVE_CHUNK)
            forwardSupernode<SOLVE_CHUNK>(X, SOLVE_CHUNK, k1, width, height, under, Ls, rowIndex);
        else
            forwardSupernode<0>(X, m, k1, width, height, under, Ls, rowIndex);
    }
    if (m == static_cast<std::size_t>(cols)) return;
    // Rows cols apart, as the callers read them: each row moves down, in
    // rising order, to a place below where the next one still is.
    for (int s = first; s < nsuper_; ++s) {
        if (!reached[s]) continue;
        for (int k = super_[s]; k < super_[s + 1]; ++k)
            std::memmove(X + static_cast<std::size_t>(k) * cols, X + static_cast<std::size_t>(k) * m,
                         cols * sizeof(double));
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

void QpBoxSolver::setWideRegisters(bool allowed) {
    wideAllowed.store(allowed);
}

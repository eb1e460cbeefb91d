#include <cholmod.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#include "Blas.h"
#include "CholmodThreads.h"
#include "QpBoxSolverImpl.h"

// The Schur complement S = Eᵀ H⁻¹ E of the active variables on the stored
// factor: its entries for every variable that was ever active (one column
// H⁻¹ e_i each, computed in multi-column solves shared among threads), the
// columns themselves while they fit their budget, and the Cholesky factor of
// S over the current active set, whose leading rows are reused from step to
// step; variables that leave the active set may stay in it, held at zero.

using namespace qp_detail;

// The dense factor of S through the BLAS.
namespace blas {
namespace {

// B := U⁻ᵀ B, U upper triangular of order m, B m × n (column-major).
void upperTransposedSolve(int m, int n, const double* U, int ldu, double* B, int ldb) {
    const double one = 1.0;
    dtrsm_("L", "U", "T", "N", &m, &n, &one, U, &ldu, B, &ldb, 1, 1, 1, 1);
}

// The upper triangle of C (n × n) minus Aᵀ A, A k × n.
void subtractTransposedProduct(int n, int k, const double* A, int lda, double* C, int ldc) {
    const double minusOne = -1.0, one = 1.0;
    dsyrk_("U", "T", &n, &k, &minusOne, A, &lda, &one, C, &ldc, 1, 1);
}

// x := U⁻ᵀ x (transposed) or U⁻¹ x, U upper triangular of order n.
void upperSolve(bool transposed, int n, const double* U, int ldu, double* x) {
    const int inc = 1;
    dtrsv_("U", transposed ? "T" : "N", "N", &n, U, &ldu, x, &inc, 1, 1, 1);
}

}  // namespace
}  // namespace blas

PageArray::PageArray(std::size_t count, std::size_t largeFrom) : size_(count) {
    if (count == 0) return;
    const std::size_t bytes = count * sizeof(double);
    // Whole large pages, so that the system can back every one of them.
    void* p = bytes >= largeFrom ? allocateLargePages(bytes) : std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<double*>(p);
}

GrowingArray::~GrowingArray() {
    if (data_) munmap(data_, bytes_);
}

bool GrowingArray::reserve(std::size_t count) {
    if (count <= size()) return true;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) - LARGE_PAGE_BYTES) return false;
    const std::size_t bytes =
        (count * sizeof(double) + LARGE_PAGE_BYTES - 1) / LARGE_PAGE_BYTES * LARGE_PAGE_BYTES;
    void* p = data_ ? mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                    : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<double*>(p);
    bytes_ = bytes;
    return true;
}

void QpBoxSolver::Impl::clearSchur(int count) {
    // The room of the entries stays for the next ones (and counts as kept).
    everActive.clear();
    schurPos.assign(count, -1);
    zcols.clear();
    columnsKept = true;
    paths.clear();
    pathsKept = true;
    cholVars.clear();
    held.clear();
    std::vector<double>().swap(heldZ);
    zLd = 0;
}

void QpBoxSolver::Impl::dropPaths() {
    pathsKept = false;
    paths.clear();
}

double QpBoxSolver::Impl::keptBytes() const {
    return static_cast<double>(schur.size() + cholFactor.size() + heldZ.capacity() + heldFactor.capacity()) *
               sizeof(double) +
           zcols.bytes() + paths.bytes;
}

namespace {

// Makes room for at least `needed` columns of `ld` values in the square
// array of an upper triangular factor: half as much room again, within
// `limit`. The first `used` columns keep their values (column c has c + 1).
// False when the memory is not there; the room is then as it was.
bool growFactorRoom(PageArray& room, int& ld, int needed, int limit, int used) {
    if (needed <= ld) return true;
    const int grown = std::max(needed, std::min(limit, ld + ld / 2));
    PageArray bigger;
    try {
        // From an eighth of a large page on: the room grows step by step,
        // and each step writes a fresh one, whose small pages cost a fault
        // each (on knot1 at resolution 50, some 1500 of them per weights, at
        // about 10 µs each on this machine's kind).
        bigger = PageArray(static_cast<std::size_t>(grown) * grown, LARGE_PAGE_BYTES / 8);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int c = 0; c < used; ++c)
        std::copy_n(room.data() + static_cast<std::size_t>(c) * ld, c + 1,
                    bigger.data() + static_cast<std::size_t>(c) * grown);
    room = std::move(bigger);
    ld = grown;
    return true;
}

}  // namespace

namespace {

// Upper Cholesky factor of the n × n matrix a (columns ld apart) in place,
// by rows of each column. Returns how many leading columns were factorised:
// n, or the first column whose pivot is not clearly positive.
int choleskyInPlace(int n, double* a, std::size_t ld) {
    for (int j = 0; j < n; ++j) {
        double* aj = a + j * ld;
        for (int i = 0; i <= j; ++i) {
            const double* ai = a + i * ld;
            double v = aj[i];
            for (int q = 0; q < i; ++q) v -= ai[q] * aj[q];
            if (i < j) {
                aj[i] = v / ai[i];
            } else if (v > 1e-300) {
                aj[j] = std::sqrt(v);
            } else {
                return j;
            }
        }
    }
    return n;
}

double cube(double a) {
    return a * a * a;
}

}  // namespace

bool QpBoxSolver::Impl::extendSchurFactor(int from) {
    const int k = static_cast<int>(cholVars.size());
    // For no more variables than have entries, every one that can be
    // active; the columns kept move along.
    if (!growFactorRoom(cholFactor, cholLd, k, static_cast<int>(everActive.size()), from)) {
        cholVars.clear();
        held.clear();
        return false;
    }
    const std::size_t ld = cholLd;
    double* U = cholFactor.data();
    // The upper triangle of the new columns of S.
    for (int c = from; c < k; ++c) {
        double* u = U + c * ld;
        for (int a = 0; a <= c; ++a) u[a] = schurEntry(cholVars[a], cholVars[c]);
    }
    // Left-looking by panels: a panel's rows against every earlier one are
    // two BLAS calls, then its diagonal block is factorised in place. Most
    // steps add a panel or two (one thread); a factor computed anew from an
    // early column on is a third of k³ operations.
    ScopedBlasThreads threads(blasThreadsFor((cube(k) - cube(from)) / 3.0));
    for (int first = from; first < k; first += SCHUR_PANEL) {
        const int width = std::min(SCHUR_PANEL, k - first);
        double* panel = U + first * ld;
        if (first > 0) {
            blas::upperTransposedSolve(first, width, U, cholLd, panel, cholLd);
            blas::subtractTransposedProduct(width, first, panel, cholLd, panel + first, cholLd);
        }
        const int done = choleskyInPlace(width, panel + first, ld);
        if (done < width) {
            // The columns before this one stay valid.
            cholVars.resize(first + done);
            held.clear();
            return false;
        }
    }
    return true;
}

bool QpBoxSolver::Impl::factorSchur(const std::vector<int>& pos) {
    const int k = static_cast<int>(pos.size());
    const int old = static_cast<int>(cholVars.size());
    int keep = 0;
    while (keep < k && keep < old && cholVars[keep] == pos[keep]) ++keep;
    // What keeping the whole factor would take: the positions not in it yet
    // are appended, those of it not in pos are held at zero.
    std::vector<int> at(everActive.size(), -1);
    for (int c = 0; c < old; ++c) at[cholVars[c]] = c;
    std::vector<char> active(old, 0), wasHeld(old, 0);
    std::vector<int> appended;
    for (int p : pos) {
        if (at[p] >= 0)
            active[at[p]] = 1;
        else
            appended.push_back(p);
    }
    for (int c : held) wasHeld[c] = 1;
    const int kf = old + static_cast<int>(appended.size());
    std::vector<int> nowHeld;
    // Operations of either way: a factor from the common prefix on, against
    // the appended columns, the new columns of Z (or the new rows of those
    // kept) and the factor of C.
    const double anew = (cube(k) - cube(keep)) / 3.0;
    double bordered = (cube(kf) - cube(old)) / 3.0;
    for (int c = 0; c < old; ++c) {
        if (active[c]) continue;
        nowHeld.push_back(c);
        bordered += wasHeld[c] ? 2.0 * static_cast<double>(appended.size()) * old
                               : static_cast<double>(kf - c) * (kf - c);
    }
    const double r = static_cast<double>(nowHeld.size());
    bordered += r * r * kf + cube(r) / 3.0;
    // Z takes at most a quarter of the factor's room.
    if (bordered > anew || 4 * nowHeld.size() > static_cast<std::size_t>(kf)) {
        held.clear();
        cholVars.resize(keep);
        cholVars.insert(cholVars.end(), pos.begin() + keep, pos.end());
        factorOfPos.resize(k);
        for (int p = 0; p < k; ++p) factorOfPos[p] = p;
        return extendSchurFactor(keep);
    }

    cholVars.insert(cholVars.end(), appended.begin(), appended.end());
    if (!extendSchurFactor(old)) return false;
    ScopedBlasThreads threads(blasThreadsFor(bordered));
    const std::size_t ld = cholLd;
    const double* U = cholFactor.data();
    // Z: the columns of the variables still held at zero stay (and get the
    // rows of the appended ones), those active again go, and the newly held
    // ones get theirs.
    std::vector<int> nextHeld;
    int kept = 0;
    for (std::size_t q = 0; q < held.size(); ++q) {
        if (active[held[q]]) continue;
        if (static_cast<int>(q) != kept)
            std::copy_n(heldZ.data() + q * zLd, old, heldZ.data() + static_cast<std::size_t>(kept) * zLd);
        nextHeld.push_back(held[q]);
        ++kept;
    }
    for (int c : nowHeld)
        if (!wasHeld[c]) nextHeld.push_back(c);
    const int count = static_cast<int>(nextHeld.size());
    if (kf > zLd || heldZ.size() < static_cast<std::size_t>(count) * zLd) {
        // As long as the factor's: Z then moves only when the factor's room grows.
        const int grownLd = std::max(cholLd, zLd);
        std::vector<double> grown(static_cast<std::size_t>(grownLd) * count);
        for (int q = 0; q < kept; ++q)
            std::copy_n(heldZ.data() + static_cast<std::size_t>(q) * zLd, old,
                        grown.data() + static_cast<std::size_t>(q) * grownLd);
        heldZ.swap(grown);
        zLd = grownLd;
    }
    double* Z = heldZ.data();
    const int fresh = kf - old;
    if (fresh > 0 && kept > 0) {
        // Rows old..kf of Uᵀ z = e_c: U_nnᵀ z_n = −U_onᵀ z_o.
        const double minusOne = -1.0, zero = 0.0, one = 1.0;
        dgemm_("T", "N", &fresh, &kept, &old, &minusOne, U + old * ld, &cholLd, Z, &zLd, &zero, Z + old, &zLd,
               1, 1);
        dtrsm_("L", "U", "T", "N", &fresh, &kept, &one, U + old + old * ld, &cholLd, Z + old, &zLd, 1, 1, 1,
               1);
    }
    for (int q = kept; q < count; ++q) {
        const int c = nextHeld[q];
        double* z = Z + static_cast<std::size_t>(q) * zLd;
        std::fill(z, z + kf, 0.0);
        z[c] = 1.0;
        blas::upperSolve(true, kf - c, U + c + c * ld, cholLd, z + c);
    }
    held.swap(nextHeld);
    heldFactor.assign(static_cast<std::size_t>(count) * count, 0.0);
    if (count > 0) {
        const double one = 1.0, zero = 0.0;
        dsyrk_("U", "T", &count, &kf, &one, Z, &zLd, &zero, heldFactor.data(), &count, 1, 1);
        if (choleskyInPlace(count, heldFactor.data(), count) < count) {
            // Too close to singular to hold them apart: the factor anew.
            cholVars.clear();
            held.clear();
            return factorSchur(pos);
        }
    }
    factorOfPos.resize(k);
    int next = old;
    for (int p = 0; p < k; ++p) factorOfPos[p] = at[pos[p]] >= 0 ? at[pos[p]] : next++;
    return true;
}

void QpBoxSolver::Impl::solveSchur(std::vector<double>& b) const {
    const int kf = static_cast<int>(cholVars.size());
    const int k = static_cast<int>(b.size());
    if (kf == 0) return;
    ScopedBlasThreads oneThread(1);
    const int count = static_cast<int>(held.size());
    std::vector<double> w(kf), t(count);
    // w := y in the factor's order, zero at the held variables.
    auto scatter = [&](const std::vector<double>& y) {
        std::fill(w.begin(), w.end(), 0.0);
        for (int p = 0; p < k; ++p) w[factorOfPos[p]] = y[p];
    };
    // y := S_pos⁻¹ y through the factor over cholVars.
    auto solve = [&](std::vector<double>& y) {
        scatter(y);
        blas::upperSolve(true, kf, cholFactor.data(), cholLd, w.data());
        if (count > 0) {
            // w −= Z C⁻¹ Zᵀ w: the multipliers of the held variables come out zero.
            const double one = 1.0, zero = 0.0, minusOne = -1.0;
            const int inc = 1;
            dgemv_("T", &kf, &count, &one, heldZ.data(), &zLd, w.data(), &inc, &zero, t.data(), &inc, 1);
            blas::upperSolve(true, count, heldFactor.data(), count, t.data());
            blas::upperSolve(false, count, heldFactor.data(), count, t.data());
            dgemv_("N", &kf, &count, &minusOne, heldZ.data(), &zLd, t.data(), &inc, &one, w.data(), &inc, 1);
        }
        blas::upperSolve(false, kf, cholFactor.data(), cholLd, w.data());
        for (int p = 0; p < k; ++p) y[p] = w[factorOfPos[p]];
    };
    if (count == 0) {
        solve(b);
        return;
    }
    // Held variables make the solve lose digits (C is often poorly
    // conditioned: they are neighbours of active ones); a few refinements
    // against Uᵀ U bring them back.
    const std::vector<double> rhs = b;
    solve(b);
    std::vector<double> res(k);
    double last = std::numeric_limits<double>::infinity();
    const int inc = 1;
    for (int r = 0; r < SCHUR_REFINEMENTS; ++r) {
        scatter(b);
        dtrmv_("U", "N", "N", &kf, cholFactor.data(), &cholLd, w.data(), &inc, 1, 1, 1);
        dtrmv_("U", "T", "N", &kf, cholFactor.data(), &cholLd, w.data(), &inc, 1, 1, 1);
        double worst = 0.0;
        for (int p = 0; p < k; ++p) {
            res[p] = rhs[p] - w[factorOfPos[p]];
            worst = std::max(worst, std::fabs(res[p]));
        }
        if (!(worst < last) || worst == 0.0) break;
        last = worst;
        solve(res);
        for (int p = 0; p < k; ++p) b[p] += res[p];
    }
}

bool QpBoxSolver::Impl::addSchurColumns(const std::vector<int>& vars) {
    const int count = n();
    const int k = static_cast<int>(vars.size());
    const int old = static_cast<int>(everActive.size());
    const int grown = old + k;
    if (!schur.reserve(packedIndex(0, grown))) return false;
    double* entries = schur.data();
    // The passes' tree of the stored factor serves the steps of every
    // solve on it; a copy of it where the columns are restricted.
    const SupernodalColumns* supernodal = nullptr;
    std::unique_ptr<SupernodalColumns> restricted;
    try {
        if (base->is_super) supernodal = &passesOf(base);
    } catch (const std::bad_alloc&) {
        // CHOLMOD's own solve needs no more than its buffers
    }
    if (!supernodal) dropPaths();
    // Kept columns make a step cost one pass over at most grown of them,
    // where a step without them costs one solve (two passes over the factor's
    // solveFlops / 4 entries), or beside the forward columns a backward pass;
    // and a kept column needs every row. So they are kept while they are few
    // against the factor.
    const double perFactor = keptPerFactor >= 0.0 ? keptPerFactor : pathsKept ? 0.0 : KEPT_COLUMNS_PER_FACTOR;
    const bool keep = columnsKept && static_cast<double>(grown) * count <= perFactor * solveFlops / 4.0 &&
                      ColumnStore::bytesFor(grown, count) <= std::min(columnBudget, columnRoom);
    // Room for the new forward columns, and where each goes.
    PathSlots slots;
    if (pathsKept)
        placeOnPaths(vars, old, keep ? ColumnStore::bytesFor(grown, count) : 0.0, *supernodal, slots);
    if (!keep) {
        columnsKept = false;
        zcols.clear();
    } else {
        try {
            zcols.reserve(grown, count);
        } catch (const std::bad_alloc&) {
            // The new columns' places on the paths stay empty.
            dropPaths();
            return false;
        }
    }
    for (int i : vars) {
        schurPos[i] = static_cast<int>(everActive.size());
        everActive.push_back(i);
    }

    // Several solves at once pay only where the BLAS runs each call on
    // the caller's thread; OpenBLAS is told to for the duration.
    // Each thread solves its share on its own and meets the others only at
    // the end, so on a busy machine more threads still get a larger share of
    // the cores (unlike the BLAS's own threads inside one call). A share for
    // one thread gets the BLAS threads chosen for it at the start of the
    // solve: one where a block is small, not OpenBLAS's default pool of
    // every core, whose idle threads spin.
    const int wanted = std::max(1, std::min({stepColumnThreads, memoryThreads, k / minThreadColumns}));
    ScopedBlasThreads pinned(wanted > 1 ? 1 : blockThreads);
    const int threads = pinned.applied() ? wanted : 1;
    std::unique_ptr<CholmodLoopsOnCallerThread> alone(threads == 1 ? new CholmodLoopsOnCallerThread
                                                                   : nullptr);
    while (static_cast<int>(workers.size()) < threads) workers.emplace_back(new ColumnWorker);
    // Without the columns kept, and without the forward columns, only the
    // entries of S are solved for.
    if (supernodal && !keep && !pathsKept) {
        try {
            restricted.reset(new SupernodalColumns(*supernodal));
            restricted->restrictTo(everActive);
            supernodal = restricted.get();
        } catch (const std::bad_alloc&) {
            supernodal = nullptr;
        }
    }
    threadsUsed = std::max(threadsUsed, threads);
    const auto start = std::chrono::steady_clock::now();
    // The team is as large as that of the solve's other parallel loops, and
    // only the first threads take a share: after a team of another size the
    // OpenMP runtime ends its threads and starts new ones at the next loop
    // (some two hundred over knot1's three handles).
    const int team = std::max(threads, omp_get_max_threads());
    bool ok = true;
#pragma omp parallel num_threads(team) reduction(&& : ok) if (threads > 1)
    for (int t = omp_get_thread_num(); t < threads; t += omp_get_num_threads()) {
        const int from = static_cast<int>(static_cast<long long>(k) * t / threads);
        const int to = static_cast<int>(static_cast<long long>(k) * (t + 1) / threads);
        ColumnWorker& w = *workers[t];
        try {
            for (int first = from; first < to && ok; first += SOLVE_CHUNK) {
                const int cols = std::min(SOLVE_CHUNK, to - first);
                const double* xx = nullptr;
                if (pathsKept) {
                    supernodal->forward(&vars[first], cols, w.rows, w.reached);
                    for (int c = 0; c < cols; ++c) {
                        const double* rows = w.rows.data() + c;
                        for (int t = slots.start[first + c]; t < slots.start[first + c + 1]; ++t) {
                            const int q = slots.node[t];
                            const int width = supernodal->widthOf(q);
                            const double* src =
                                rows + static_cast<std::size_t>(supernodal->firstRow(q)) * cols;
                            double* dst = paths.blocks[q].values.data() +
                                          static_cast<std::size_t>(slots.index[t]) * width;
                            for (int j = 0; j < width; ++j) dst[j] = src[static_cast<std::size_t>(j) * cols];
                        }
                    }
                    if (!keep) continue;
                    w.out.resize(static_cast<std::size_t>(count) * cols);
                    supernodal->finish(cols, w.rows, w.below, w.reached, w.out.data());
                    xx = w.out.data();
                } else {
                    xx = w.solveUnitColumns(base, supernodal, count, &vars[first], cols);
                }
                if (!xx) {
                    ok = false;
                    break;
                }
                for (int c = 0; c < cols; ++c) {
                    const double* z = xx + static_cast<std::size_t>(c) * count;
                    const int col = old + first + c;
                    // Column col of S down to its diagonal: an entry of two
                    // new variables comes from the later one's column.
                    double* s = entries + packedIndex(0, col);
                    for (int a = 0; a <= col; ++a) s[a] = z[everActive[a]];
                    if (keep) std::copy(z, z + count, zcols.column(col));
                }
            }
        } catch (const std::bad_alloc&) {
            ok = false;  // an exception may not leave the parallel loop
        }
    }
    if (ok && pathsKept && !keep) ok = entriesFromPaths(old, grown, threads, *supernodal);
    blockSeconds += seconds(start);
    for (int t = 0; t < threads; ++t) {
        const int share = static_cast<int>(static_cast<long long>(k) * (t + 1) / threads) -
                          static_cast<int>(static_cast<long long>(k) * t / threads);
        blockSolves += (share + SOLVE_CHUNK - 1) / SOLVE_CHUNK;
    }
    if (!ok) {
        // Back to the entries kept before; those of the new variables are
        // not in use, and the forward columns are given up.
        for (int i : vars) schurPos[i] = -1;
        everActive.resize(old);
        dropPaths();
        return false;
    }
    return true;
}

void QpBoxSolver::Impl::placeOnPaths(const std::vector<int>& vars, int old, double columnsHeld,
                                     const SupernodalColumns& sn, PathSlots& slots) {
    const int k = static_cast<int>(vars.size());
    if (paths.blocks.empty()) paths.blocks.resize(sn.supernodes());
    double added = 0.0;
    for (int c = 0; c < k; ++c) {
        slots.start.push_back(static_cast<int>(slots.node.size()));
        for (int q = sn.supernodeOfVariable(vars[c]); q >= 0; q = sn.parentOf(q)) {
            slots.node.push_back(q);
            added += PathColumns::bytesFor(sn.widthOf(q), 1.0);
        }
    }
    slots.start.push_back(static_cast<int>(slots.node.size()));
    pathsKept = paths.bytes + added + columnsHeld <= std::min(columnBudget, columnRoom);
    if (pathsKept) {
        // Held as counted: the blocks' capacity, which grows by a factor at
        // a time (a block through which every column passes is not copied
        // at every step).
        std::vector<int> touched(slots.node);
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (int q : touched) paths.bytes -= PathColumns::bytesOf(paths.blocks[q]);
        try {
            slots.index.resize(slots.node.size());
            for (int c = 0; c < k; ++c)
                for (int t = slots.start[c]; t < slots.start[c + 1]; ++t) {
                    PathColumns::Block& block = paths.blocks[slots.node[t]];
                    slots.index[t] = static_cast<int>(block.positions.size());
                    block.positions.push_back(old + c);
                }
            for (int q : touched) {
                PathColumns::Block& block = paths.blocks[q];
                block.values.resize(block.positions.size() * sn.widthOf(q));
            }
        } catch (const std::bad_alloc&) {
            pathsKept = false;
        }
        for (int q : touched) paths.bytes += PathColumns::bytesOf(paths.blocks[q]);
    }
    if (!pathsKept) dropPaths();
}

// Columns [old, grown) of S from the forward columns: per supernode, the
// products of every column through it with the new ones, summed down to the
// diagonal in the order of the supernodes. Each thread takes a range of the
// new columns, so no two write the same entry. The products take every
// column through the supernode, not only those up to the range's end: the
// BLAS rounds by the shape of a call, and on knot1 at resolution 128 such a
// change of rounding in the entries moved the weights by up to 1e-9.
bool QpBoxSolver::Impl::entriesFromPaths(int old, int grown, int threads, const SupernodalColumns& sn) {
    double* entries = schur.data();
    const int fresh = grown - old;
    const int team = std::max(threads, omp_get_max_threads());
    if (static_cast<int>(products.size()) < team) products.resize(team);
    bool ok = true;
#pragma omp parallel num_threads(team) reduction(&& : ok) if (threads > 1)
    for (int t = omp_get_thread_num(); t < threads; t += omp_get_num_threads()) {
        const int from = old + static_cast<int>(static_cast<long long>(fresh) * t / threads);
        const int to = old + static_cast<int>(static_cast<long long>(fresh) * (t + 1) / threads);
        if (from == to) continue;
        try {
            std::vector<double>& product = products[omp_get_thread_num()];
            std::fill(entries + packedIndex(0, from), entries + packedIndex(0, to), 0.0);
            for (std::size_t q = 0; q < paths.blocks.size(); ++q) {
                const PathColumns::Block& block = paths.blocks[q];
                const std::vector<int>& positions = block.positions;
                if (positions.empty() || positions.back() < from) continue;
                const int first = static_cast<int>(
                    std::lower_bound(positions.begin(), positions.end(), from) - positions.begin());
                const int last = static_cast<int>(std::lower_bound(positions.begin(), positions.end(), to) -
                                                  positions.begin());
                if (first == last) continue;
                const int all = static_cast<int>(positions.size()), some = last - first;
                const int width = sn.widthOf(static_cast<int>(q));
                // Only grown: the product overwrites it, and a buffer given
                // back and taken again costs its pages' faults and zeroing.
                if (product.size() < static_cast<std::size_t>(all) * some)
                    product.resize(static_cast<std::size_t>(all) * some);
                const double one = 1.0, zero = 0.0;
                const double* values = block.values.data();
                dgemm_("T", "N", &all, &some, &width, &one, values, &width,
                       values + static_cast<std::size_t>(first) * width, &width, &zero, product.data(), &all,
                       1, 1);
                for (int b = 0; b < some; ++b) {
                    double* s = entries + packedIndex(0, positions[first + b]);
                    const double* p = product.data() + static_cast<std::size_t>(b) * all;
                    for (int a = 0; a <= first + b; ++a) s[positions[a]] += p[a];
                }
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    return ok;
}

bool QpBoxSolver::Impl::fromPaths(const std::vector<int>& pos, const std::vector<double>& coef,
                                  std::vector<double>& out) {
    const int count = n();
    std::vector<double> byPosition(everActive.size(), 0.0), y(count, 0.0);
    for (std::size_t p = 0; p < pos.size(); ++p) byPosition[pos[p]] = coef[p];
    const int* super = static_cast<const int*>(base->super);
    for (std::size_t q = 0; q < paths.blocks.size(); ++q) {
        const PathColumns::Block& block = paths.blocks[q];
        const int first = super[q], width = super[q + 1] - first;
        double* yq = y.data() + first;
        for (std::size_t c = 0; c < block.positions.size(); ++c) {
            const double a = byPosition[block.positions[c]];
            if (a == 0.0) continue;
            const double* v = block.values.data() + c * width;
            for (int j = 0; j < width; ++j) yq[j] += a * v[j];
        }
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        passesOf(base).backwardOne(y.data(), passThreads);
    } catch (const std::bad_alloc&) {
        return false;
    }
    solveSeconds += seconds(start);
    ++solves;
    const int* perm = static_cast<const int*>(base->Perm);
    out.resize(count);
    for (int k = 0; k < count; ++k) out[perm ? perm[k] : k] = y[k];
    return true;
}

double QpBoxSolver::keptBytes() const {
    return impl_->keptBytes();
}

std::vector<int> QpBoxSolver::schurVariables() const {
    return impl_->everActive;
}

double QpBoxSolver::schurEntry(int i, int j) const {
    const Impl& m = *impl_;
    const int count = static_cast<int>(m.schurPos.size());
    if (i < 0 || j < 0 || i >= count || j >= count || m.schurPos[i] < 0 || m.schurPos[j] < 0)
        return std::numeric_limits<double>::quiet_NaN();
    return m.schurEntry(m.schurPos[i], m.schurPos[j]);
}

bool QpBoxSolver::supernodal() const {
    return impl_->base && impl_->base->is_super;
}

std::vector<int> QpBoxSolver::schurFactorVariables() const {
    const Impl& m = *impl_;
    std::vector<char> isHeld(m.cholVars.size(), 0);
    for (int c : m.held) isHeld[c] = 1;
    std::vector<int> vars;
    for (std::size_t c = 0; c < m.cholVars.size(); ++c)
        if (!isHeld[c]) vars.push_back(m.everActive[m.cholVars[c]]);
    return vars;
}

double QpBoxSolver::schurFactorError() const {
    const Impl& m = *impl_;
    const int k = static_cast<int>(m.cholVars.size());
    const double* U = m.cholFactor.data();
    const std::size_t ld = m.cholLd;
    double worst = 0.0;
    for (int b = 0; b < k; ++b)
        for (int a = 0; a <= b; ++a) {
            double v = 0.0;
            for (int q = 0; q <= a; ++q) v += U[q + a * ld] * U[q + b * ld];
            worst = std::max(worst, std::fabs(v - m.schurEntry(m.cholVars[a], m.cholVars[b])));
        }
    return worst;
}

void QpBoxSolver::setColumnThreads(int threads, int minColumns) {
    impl_->columnThreads = std::max(1, threads);
    impl_->columnThreadsFixed = true;
    impl_->minThreadColumns = minColumns > 0 ? minColumns : MIN_THREAD_COLUMNS;
}

void QpBoxSolver::setPassThreads(int threads) {
    impl_->fixedPassThreads = std::max(0, threads);
}

void QpBoxSolver::setKeptColumnsPerFactor(double ratio) {
    impl_->keptPerFactor = ratio < 0.0 ? -1.0 : ratio;
}

void QpBoxSolver::setSchurLimits(int schurMax, double columnBytes, int schurMaxOneFactor,
                                 int schurMaxTwoFactors) {
    impl_->schurMax = std::max(0, schurMax);
    impl_->schurMaxOneFactor = schurMaxOneFactor;
    impl_->schurMaxTwoFactors = schurMaxTwoFactors;
    plan_.schurLimit = impl_->schurMax;
    impl_->columnBudget = std::max(0.0, columnBytes);
    impl_->clearSchur(0);
}

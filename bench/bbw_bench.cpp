// Bounded biharmonic weights of each mesh at one voxel resolution, in one run.
// A mesh gets the support handle of the identity goal plus two handle points
// (the topmost and the rightmost vertex); with "+user" the handles a user
// placed on the cow, with "+support" the support handle alone, as a new
// document has it. Per mesh:
//   - Ours:  solveQP per handle through the QP layer (one environment, so one
//            factorisation for all handles), as computeBBW does;
//   - Ipopt: the identical problems (equality rows, bounds [0, 1], objective
//            xᵀQx) with Ipopt and its default linear solver, at resolution 50
//            only and not for "+support";
//   - Floor: one CHOLMOD analysis and factorisation of the free block and one
//            solve per handle, without bounds, with CHOLMOD's loops on the
//            calling thread and the BLAS threads and the allocator the QP
//            layer would choose. The free vertices of parts of the grid with
//            no fixed vertex are left out: their weights are 0, and with them
//            the block is singular (the mushroom's islands), so that CHOLMOD
//            would stop at the first of their pivots after a sliver of the
//            work. A factorisation that fails all the same is an error;
//   - FloorDefaults (cow.off only, once): the same with CHOLMOD's OpenMP teams,
//            whose threads and OpenBLAS's spin against each other.
// After the timings a table compares objectives and bound violations; one
// gives per mesh and method the wall time (median of the repetitions), the CPU
// time of a run (user and system, every thread; median), the numeric
// factorisations of a run, the peak resident memory above the start of a run
// (VmHWM) and the QP layer's own estimate of its peak; a summary gives one row
// per mesh with the ratios the weights are held to (ours at most 5× the floor
// in CPU time, Ipopt at least 10× ours in wall time, ours within 6× the wall
// time of cow.off of the same run plus 1 s). The load average at the start
// and at the end of the run and the memory available frame the tables: on a
// shared machine compare only figures of the same run.
//
// Usage: bbw_bench [resolution] [mesh file ...] [benchmark flags]
//   resolution  50 (the default), 100 or 128; any from 2 to 256 is taken.
//   mesh file   an .off or .obj file, read from the path as given; a bare name
//               that is no existing path is taken from tests/data. "+user" or
//               "+support" after it selects those handles. Without meshes:
//               cow.off elephant.obj cow.off+user cow.off+support knot1.off
//               mushroom.off.
//   flags       Google Benchmark's --benchmark_* flags.
// Ours and the floor run seven times up to resolution 64, three times up to
// 128 and once above, Ipopt once, unless --benchmark_repetitions says
// otherwise. The runs of all methods and meshes take turns in a random
// order (--benchmark_enable_random_interleaving=false runs each method's in a
// row): this machine's speed changes for seconds at a time, and a method whose
// runs all fell into a slow spell would be compared with one measured in a
// fast one. Run with OMP_WAIT_POLICY=PASSIVE as the program does. Before
// 192 or 256 check that the memory is there: the floor alone takes about
// 3.8 GB at 192 on the cow.
#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <IpIpoptApplication.hpp>
#include <IpTNLP.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CholmodMemory.h"
#include "CholmodThreads.h"
#include "CpuSession.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "MOSEKinterface.h"
#include "MeshIO.h"
#include "ModelConfig.h"
#include "ProcessMemory.h"
#include "QpBoxSolver.h"
#include "SessionState.h"
#include "System.h"
#include "VoxelGrid.h"

namespace {

int resolution = 50;

// A mesh of the run as named on the command line. Its handles besides the
// support handle of the identity goal: two handle points at the topmost and
// the rightmost vertex; with "+user" those of the cow as a user set it up in
// the program (a point clicked on the head, at the position its configuration
// saved, and one at the tip of the tail, the leftmost vertex); with
// "+support" none (a new document: the whole grid then takes the weight 1).
struct MeshArgument {
    std::string name;  // as given, the key of every table
    std::string file;  // the mesh file read
    bool supportOnly = false;
    bool userHandles = false;
};
std::vector<MeshArgument> meshes;

const MeshArgument& meshArgument(const std::string& name) {
    for (const MeshArgument& m : meshes)
        if (m.name == name) return m;
    std::fprintf(stderr, "bbw_bench: no mesh \"%s\" in this run\n", name.c_str());
    std::exit(2);
}

struct WeightProblem {
    int N = 0;
    Eigen::SparseMatrix<double> Q, A;
    std::vector<Eigen::VectorXd> b;  // one per handle
    std::vector<int32_t> rowVertices;
};

// Standard output off while the QP layer or the session set-up logs (unless
// UPF_BENCH_LOG is set).
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        if (std::getenv("UPF_BENCH_LOG")) return;
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        if (saved < 0) return;
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// The problems computeBBW solves for "name": grid at the resolution, standing
// identity goal, its handles.
const WeightProblem& problemOf(const std::string& name) {
    static std::map<std::string, std::unique_ptr<WeightProblem>> cache;
    auto& slot = cache[name];
    if (slot) return *slot;
    slot.reset(new WeightProblem);
    WeightProblem& p = *slot;
    // The mesh checks and the configuration's folder scan are no news here.
    QuietStdout quiet;

    SessionState::config = new ModelConfig("bbw_bench.upf", "mesh.off");
    const MeshArgument& mesh = meshArgument(name);
    SessionState::mesh = new DeformableMesh(mesh.file);
    DeformableMesh& m = *SessionState::mesh;
    SessionState::currentObj = 0;
    updateSupportOf(0);
    int top = 0, right = 0, left = 0;
    for (int i = 0; i < m.vertexCount; ++i) {
        if (m.V(i, 1) > m.V(top, 1)) top = i;
        if (m.V(i, 0) > m.V(right, 0)) right = i;
        if (m.V(i, 0) < m.V(left, 0)) left = i;
    }
    if (mesh.userHandles) {
        SessionState::config->vertexHandles = {Eigen::Vector3d(0.87616, 0.683462, 0.503911),
                                               m.V.row(left).transpose()};
    } else if (!mesh.supportOnly) {
        SessionState::config->vertexHandles = {m.V.row(top).transpose(), m.V.row(right).transpose()};
    }
    buildCpuGridAndHandles(resolution, false);
    const VoxelGrid& grid = *SessionState::voxelGrid;
    const HandleSet& h = *SessionState::handles;

    p.N = grid.vertexCount;
    std::vector<Eigen::Triplet<double>> t;
    for (int i = 0; i < p.N; ++i) {
        double degree = 0.0;
        for (int s = 0; s < 6; ++s) {
            const int j = grid.vertexNeighbours(i, s);
            if (j < 0) continue;
            t.emplace_back(i, j, -1.0);
            degree += 1.0;
        }
        t.emplace_back(i, i, degree);
    }
    Eigen::SparseMatrix<double> L(p.N, p.N);
    L.setFromTriplets(t.begin(), t.end());
    p.Q = L * L;
    p.rowVertices = h.constraintVertices();
    const int rows = static_cast<int>(p.rowVertices.size());
    t.clear();
    for (int r = 0; r < rows; ++r) t.emplace_back(r, p.rowVertices[r], 1.0);
    p.A.resize(rows, p.N);
    p.A.setFromTriplets(t.begin(), t.end());
    for (int j = 0; j < h.handleCount; ++j) {
        int first = 0, count = 0;
        h.handleRows(j, first, count);
        Eigen::VectorXd b = Eigen::VectorXd::Zero(rows);
        for (int r = first; r < first + count; ++r) b[r] = 1.0;
        p.b.push_back(b);
    }

    deleteSessionObjects();
    return p;
}

// Solutions of the last run of each method, per mesh, for the comparison table.
std::map<std::string, std::vector<Eigen::VectorXd>> oursX, ipoptX;

double median(std::vector<double> s) {
    if (s.empty()) return NAN;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
}

// Wall, user and system seconds and numeric factorisations of every
// repetition and the largest peak memory above the resident set at the start
// of a run, per method and mesh.
struct Measured {
    std::vector<double> seconds, user, system, factorisations;
    double peakMB = 0.0;
    double median() const { return ::median(seconds); }
    // CPU seconds (user and system) of a run, median of the repetitions.
    double cpu() const {
        std::vector<double> total(user.size());
        for (std::size_t k = 0; k < user.size(); ++k) total[k] = user[k] + system[k];
        return ::median(total);
    }
    bool empty() const { return seconds.empty(); }
};
std::map<std::string, Measured> oursRuns, floorRuns, floorDefaultRuns, ipoptRuns;
// The QP layer's estimate of its own peak, per mesh (MB), and the runs it
// refused for lack of memory.
std::map<std::string, double> oursEstimateMB;
std::map<std::string, std::string> refusals;

// CPU seconds of the whole process so far (every thread), user and system.
void cpuSeconds(double& user, double& system) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    user = u.ru_utime.tv_sec + 1e-6 * u.ru_utime.tv_usec;
    system = u.ru_stime.tv_sec + 1e-6 * u.ru_stime.tv_usec;
}

// The BLAS's pool of threads spins for a while before it sleeps: after it
// starts, and after a run sets the number of threads back. That spinning is
// not the next run's, and at resolution 50 it added 0.5 to 0.7 s to the
// CPU time of the cow's and the elephant's runs (0.48 and 0.36 s of their
// own). A run starts its clocks once no other thread of the process is
// running; after a few seconds it starts them anyway.
void awaitOtherThreadsAsleep() {
    const std::string self = std::to_string(gettid());
    for (int round = 0; round < 5000; ++round) {
        bool running = false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            if (task.path().filename() == self) continue;
            std::ifstream in(task.path() / "stat");
            std::string line;
            std::getline(in, line);
            const std::size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
                running = true;
                break;
            }
        }
        if (!running) return;
        usleep(1000);
    }
}

// Measures one run: wall and CPU time, the peak resident set above the
// start and, when the method counts them, the numeric factorisations.
struct RunMeter {
    Measured& into;
    long before;
    double user0 = 0.0, system0 = 0.0;
    std::chrono::steady_clock::time_point start;
    long long (*factorisations)();
    long long factorisations0 = 0;
    explicit RunMeter(Measured& m, long long (*countFactorisations)() = nullptr)
        : into(m), factorisations(countFactorisations) {
        awaitOtherThreadsAsleep();
        malloc_trim(0);
        resetPeak();
        before = statusKB("VmRSS");
        if (factorisations) factorisations0 = factorisations();
        cpuSeconds(user0, system0);
        start = std::chrono::steady_clock::now();
    }
    ~RunMeter() {
        if (factorisations)
            into.factorisations.push_back(static_cast<double>(factorisations() - factorisations0));
        into.seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        double user = 0.0, system = 0.0;
        cpuSeconds(user, system);
        into.user.push_back(user - user0);
        into.system.push_back(system - system0);
        into.peakMB = std::max(into.peakMB, (statusKB("VmHWM") - before) / 1024.0);
    }
};

double readMemTotalKB() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kB = NAN;
    while (in >> key)
        if (key == "MemTotal:" && in >> kB) break;
    return kB;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

void BM_Ours(benchmark::State& state, std::string mesh) {
    const WeightProblem& p = problemOf(mesh);
    const Eigen::MatrixXd C = Eigen::MatrixXd::Zero(p.N, 1);
    std::vector<Eigen::VectorXd> xs;
    Measured& runs = oursRuns[mesh];
    for (auto _ : state) {
        QuietStdout quiet;
        RunMeter meter(runs, &QpBoxSolver::factorizationCount);
        xs.clear();
        MOSEKinterface mosek;
        for (const Eigen::VectorXd& b : p.b) {
            Eigen::MatrixXd W;
            solveQP(mosek, p.Q, C, p.A, b, W);
            if (mosek.lastTermination == MSK_RES_ERR_SPACE) break;
            xs.push_back(W.col(0));
        }
        oursEstimateMB[mesh] = mosek.memoryNeeded / (1024.0 * 1024.0);
        if (mosek.lastTermination == MSK_RES_ERR_SPACE) {
            // What a user gets at this resolution: the preparation is refused.
            char why[160];
            std::snprintf(why, sizeof why, "refused: the weights need about %.0f MB, %.0f MB are available",
                          mosek.memoryNeeded / 1e6, mosek.memoryAvailable / 1e6);
            refusals[mesh] = why;
            state.SkipWithError(why);
            break;
        }
    }
    oursX[mesh] = xs;
    state.counters["gridVertices"] = p.N;
    state.counters["rows"] = static_cast<double>(p.A.rows());
    state.counters["peak_MB"] = runs.peakMB;
}

// === Floor: CHOLMOD on the free block, no bounds

// Numeric factorisations the floor has made (it calls CHOLMOD directly).
long long floorFactorisations = 0;
long long floorFactorisationCount() {
    return floorFactorisations;
}

// Marks the vertices that share a part of Q's graph (its nonzero entries)
// with no fixed vertex: the minimiser is 0 there whatever the handles do.
std::vector<char> unreachedVertices(const WeightProblem& p) {
    std::vector<int32_t> rows, cols;
    std::vector<double> values;
    for (int k = 0; k < p.Q.outerSize(); ++k)
        for (Eigen::SparseMatrix<double>::InnerIterator it(p.Q, k); it; ++it) {
            rows.push_back(static_cast<int32_t>(it.row()));
            cols.push_back(static_cast<int32_t>(it.col()));
            values.push_back(it.value());
        }
    const std::vector<int32_t> part = graphParts(p.N, values.size(), rows.data(), cols.data(), values.data());
    std::vector<char> fixedPart(p.N, 0), unreached(p.N, 0);
    for (int v : p.rowVertices) fixedPart[part[v]] = 1;
    for (int v = 0; v < p.N; ++v) unreached[v] = !fixedPart[part[v]];
    return unreached;
}

// With defaultThreads the libraries' own threads, else those of the QP layer.
void floorRun(benchmark::State& state, const std::string& mesh, bool defaultThreads) {
    const WeightProblem& p = problemOf(mesh);
    std::vector<int> freeIndex(p.N, 0);
    const std::vector<char> unreached = unreachedVertices(p);
    for (int v = 0; v < p.N; ++v)
        if (unreached[v]) freeIndex[v] = -1;
    for (int v : p.rowVertices) freeIndex[v] = -1;
    std::vector<int> freeVars;
    for (int v = 0; v < p.N; ++v)
        if (freeIndex[v] == 0) {
            freeIndex[v] = static_cast<int>(freeVars.size());
            freeVars.push_back(v);
        }
    const int nf = static_cast<int>(freeVars.size());
    // Lower triangle of the free block, column-compressed.
    std::vector<Eigen::Triplet<double>> t;
    for (int k = 0; k < p.Q.outerSize(); ++k)
        for (Eigen::SparseMatrix<double>::InnerIterator it(p.Q, k); it; ++it) {
            const int i = freeIndex[it.row()], j = freeIndex[it.col()];
            if (i >= 0 && j >= 0 && i >= j) t.emplace_back(i, j, 2.0 * it.value());
        }
    Eigen::SparseMatrix<double> H(nf, nf);
    H.setFromTriplets(t.begin(), t.end());
    H.makeCompressed();

    // CHOLMOD's large blocks come from the QP layer's allocator, as they do
    // for ours (it is process-wide once installed).
    useCholmodPrefaultingAllocator();
    cholmod_common cc;
    cholmod_start(&cc);
    cholmod_sparse S;
    S.nrow = S.ncol = nf;
    S.nzmax = H.nonZeros();
    S.p = H.outerIndexPtr();
    S.i = H.innerIndexPtr();
    S.nz = nullptr;
    S.x = H.valuePtr();
    S.z = nullptr;
    S.stype = -1;
    S.itype = CHOLMOD_INT;
    S.xtype = CHOLMOD_REAL;
    S.dtype = CHOLMOD_DOUBLE;
    S.sorted = 1;
    S.packed = 1;
    Measured& runs = (defaultThreads ? floorDefaultRuns : floorRuns)[mesh];
    // The floor has no memory check of its own: one is made here from its
    // symbolic analysis (the factor, a permuted copy of the matrix, a tenth
    // more), so that it does not drive the machine out of memory.
    {
        cholmod_factor* symbolic = cholmod_analyze(&S, &cc);
        const double needed = 1.1 * (static_cast<double>(symbolic->xsize) * sizeof(double) +
                                     2.0 * H.nonZeros() * (sizeof(double) + sizeof(int)));
        cholmod_free_factor(&symbolic, &cc);
        const double available = upf_platform::availableMemoryBytes();
        if (available >= 0.0 && needed > available) {
            char why[160];
            std::snprintf(why, sizeof why, "the floor needs about %.0f MB, %.0f MB are available",
                          needed / 1e6, available / 1e6);
            cholmod_finish(&cc);
            state.SkipWithError(why);
            for (auto _ : state) {
            }
            return;
        }
    }
    bool failed = false;
    for (auto _ : state) {
        RunMeter meter(runs, &floorFactorisationCount);
        std::unique_ptr<CholmodLoopsOnCallerThread> threads(defaultThreads ? nullptr
                                                                           : new CholmodLoopsOnCallerThread);
        cholmod_factor* F = cholmod_analyze(&S, &cc);
        // The BLAS threads the QP layer would choose for this factorisation.
        std::unique_ptr<ScopedBlasThreads> blas(defaultThreads ? nullptr
                                                               : new ScopedBlasThreads(blasThreadsFor(cc.fl, SMALL_FACTOR_FLOPS)));
        cholmod_factorize(&S, F, &cc);
        ++floorFactorisations;
        if (cc.status != CHOLMOD_OK || F->minor < F->n) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "the floor's factorisation failed at column %zu of %zu (CHOLMOD status %d)",
                          static_cast<std::size_t>(F->minor), static_cast<std::size_t>(F->n), cc.status);
            cholmod_free_factor(&F, &cc);
            state.SkipWithError(why);
            failed = true;
            break;
        }
        for (const Eigen::VectorXd& b : p.b) {
            // Right-hand side −2 Q_FE x_E from the fixed rows.
            Eigen::VectorXd xe = Eigen::VectorXd::Zero(p.N);
            for (int r = 0; r < static_cast<int>(p.rowVertices.size()); ++r) xe[p.rowVertices[r]] = b[r];
            const Eigen::VectorXd qx = p.Q * xe;
            cholmod_dense* B = cholmod_zeros(nf, 1, CHOLMOD_REAL, &cc);
            double* bx = static_cast<double*>(B->x);
            for (int k = 0; k < nf; ++k) bx[k] = -2.0 * qx[freeVars[k]];
            cholmod_dense* X = cholmod_solve(CHOLMOD_A, F, B, &cc);
            benchmark::DoNotOptimize(X->x);
            cholmod_free_dense(&X, &cc);
            cholmod_free_dense(&B, &cc);
        }
        cholmod_free_factor(&F, &cc);
    }
    cholmod_finish(&cc);
    state.counters["freeVertices"] = nf;
    state.counters["peak_MB"] = runs.peakMB;
    // A failed run is no floor to compare with.
    if (failed) (defaultThreads ? floorDefaultRuns : floorRuns).erase(mesh);
}

void BM_Floor(benchmark::State& state, std::string mesh) {
    floorRun(state, mesh, false);
}
void BM_FloorDefaults(benchmark::State& state, std::string mesh) {
    floorRun(state, mesh, true);
}

// === Ipopt on the identical problem

class WeightNlp : public Ipopt::TNLP {
  public:
    WeightNlp(const WeightProblem& p, const Eigen::VectorXd& b) : p_(p), b_(b) {
        for (int k = 0; k < p.Q.outerSize(); ++k)
            for (Eigen::SparseMatrix<double>::InnerIterator it(p.Q, k); it; ++it)
                if (it.row() >= it.col()) {
                    hi_.push_back(static_cast<int>(it.row()));
                    hj_.push_back(static_cast<int>(it.col()));
                    hv_.push_back(2.0 * it.value());
                }
    }
    Eigen::VectorXd x;

    bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnzJac, Ipopt::Index& nnzHess,
                      IndexStyleEnum& style) override {
        n = p_.N;
        m = static_cast<int>(p_.A.rows());
        nnzJac = m;
        nnzHess = static_cast<int>(hv_.size());
        style = C_STYLE;
        return true;
    }
    bool get_bounds_info(Ipopt::Index n, Ipopt::Number* xl, Ipopt::Number* xu, Ipopt::Index m,
                         Ipopt::Number* gl, Ipopt::Number* gu) override {
        std::fill(xl, xl + n, 0.0);
        std::fill(xu, xu + n, 1.0);
        for (int r = 0; r < m; ++r) gl[r] = gu[r] = b_[r];
        return true;
    }
    bool get_starting_point(Ipopt::Index n, bool, Ipopt::Number* x0, bool, Ipopt::Number*, Ipopt::Number*,
                            Ipopt::Index, bool, Ipopt::Number*) override {
        std::fill(x0, x0 + n, 0.5);
        return true;
    }
    bool eval_f(Ipopt::Index n, const Ipopt::Number* x0, bool, Ipopt::Number& f) override {
        const Eigen::Map<const Eigen::VectorXd> v(x0, n);
        f = v.dot(p_.Q * v);
        return true;
    }
    bool eval_grad_f(Ipopt::Index n, const Ipopt::Number* x0, bool, Ipopt::Number* g) override {
        const Eigen::Map<const Eigen::VectorXd> v(x0, n);
        Eigen::Map<Eigen::VectorXd>(g, n) = 2.0 * (p_.Q * v);
        return true;
    }
    bool eval_g(Ipopt::Index, const Ipopt::Number* x0, bool, Ipopt::Index m, Ipopt::Number* g) override {
        for (int r = 0; r < m; ++r) g[r] = x0[p_.rowVertices[r]];
        return true;
    }
    bool eval_jac_g(Ipopt::Index, const Ipopt::Number*, bool, Ipopt::Index m, Ipopt::Index,
                    Ipopt::Index* iRow, Ipopt::Index* jCol, Ipopt::Number* values) override {
        for (int r = 0; r < m; ++r) {
            if (values) {
                values[r] = 1.0;
            } else {
                iRow[r] = r;
                jCol[r] = p_.rowVertices[r];
            }
        }
        return true;
    }
    bool eval_h(Ipopt::Index, const Ipopt::Number*, bool, Ipopt::Number objFactor, Ipopt::Index,
                const Ipopt::Number*, bool, Ipopt::Index, Ipopt::Index* iRow, Ipopt::Index* jCol,
                Ipopt::Number* values) override {
        for (std::size_t k = 0; k < hv_.size(); ++k) {
            if (values) {
                values[k] = objFactor * hv_[k];
            } else {
                iRow[k] = hi_[k];
                jCol[k] = hj_[k];
            }
        }
        return true;
    }
    void finalize_solution(Ipopt::SolverReturn, Ipopt::Index n, const Ipopt::Number* x0, const Ipopt::Number*,
                           const Ipopt::Number*, Ipopt::Index, const Ipopt::Number*, const Ipopt::Number*,
                           Ipopt::Number, const Ipopt::IpoptData*,
                           Ipopt::IpoptCalculatedQuantities*) override {
        x = Eigen::Map<const Eigen::VectorXd>(x0, n);
    }

  private:
    const WeightProblem& p_;
    Eigen::VectorXd b_;
    std::vector<int> hi_, hj_;
    std::vector<double> hv_;
};

void BM_Ipopt(benchmark::State& state, std::string mesh) {
    const WeightProblem& p = problemOf(mesh);
    std::vector<Eigen::VectorXd> xs;
    Measured& runs = ipoptRuns[mesh];
    for (auto _ : state) {
        RunMeter meter(runs);
        xs.clear();
        for (const Eigen::VectorXd& b : p.b) {
            Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
            app->Options()->SetIntegerValue("print_level", 0);
            app->Options()->SetStringValue("sb", "yes");
            app->Options()->SetStringValue("hessian_constant", "yes");
            app->Options()->SetStringValue("jac_c_constant", "yes");
            app->Options()->SetNumericValue("tol", 1e-10);
            app->Options()->SetNumericValue("bound_relax_factor", 0.0);
            app->Initialize();
            Ipopt::SmartPtr<WeightNlp> nlp = new WeightNlp(p, b);
            app->OptimizeTNLP(Ipopt::SmartPtr<Ipopt::TNLP>(GetRawPtr(nlp)));
            xs.push_back(nlp->x);
        }
    }
    ipoptX[mesh] = xs;
    state.counters["peak_MB"] = runs.peakMB;
}

// === Meshes of the run

const char* const defaultMeshes[] = {"cow.off",         "elephant.obj", "cow.off+user",
                                     "cow.off+support", "knot1.off",    "mushroom.off"};

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The mesh of argument "name": its handles suffix, its file (the path as
// given, else a bare name in the test data) and a check that the file holds a
// mesh. False, with the reason on standard error, when it does not.
bool resolveMesh(const std::string& name, MeshArgument& out) {
    namespace fs = std::filesystem;
    out = MeshArgument();
    out.name = name;
    std::string path = name;
    for (const char* suffix : {"+support", "+user"})
        if (endsWith(path, suffix)) {
            path.resize(path.size() - std::strlen(suffix));
            (suffix[1] == 's' ? out.supportOnly : out.userHandles) = true;
            break;
        }
    std::error_code error;
    if (!fs::exists(path, error) && path.find('/') == std::string::npos &&
        fs::exists(std::string(UPF_TEST_DATA_DIR) + "/" + path, error))
        path = std::string(UPF_TEST_DATA_DIR) + "/" + path;
    if (!fs::exists(path, error)) {
        const bool number =
            std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isdigit(c); });
        std::fprintf(stderr, "bbw_bench: no mesh file \"%s\" (neither a path nor a file of %s)%s\n",
                     path.c_str(), UPF_TEST_DATA_DIR,
                     number ? "; the resolution comes before the meshes" : "");
        return false;
    }
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!fs::is_regular_file(path, error) || (extension != ".off" && extension != ".obj")) {
        std::fprintf(stderr, "bbw_bench: \"%s\" is not an .off or .obj file\n", path.c_str());
        return false;
    }
    if (!std::ifstream(path)) {
        std::fprintf(stderr, "bbw_bench: cannot open \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // The readers say on standard output what they could not read.
    VertexMatrix V;
    FaceMatrix F;
    readMesh(path, V, F);
    if (V.rows() == 0 || F.rows() == 0) {
        std::fprintf(stderr, "bbw_bench: no mesh (vertices and triangles) could be read from \"%s\"\n",
                     path.c_str());
        return false;
    }
    out.file = path;
    return true;
}

// cow.off of the test data with the default handles, the yardstick of the
// other meshes' times; null when the run does not have it.
const MeshArgument* referenceCow() {
    const std::string cow = std::string(UPF_TEST_DATA_DIR) + "/cow.off";
    for (const MeshArgument& m : meshes) {
        std::error_code error;
        if (!m.supportOnly && !m.userHandles && std::filesystem::equivalent(m.file, cow, error)) return &m;
    }
    return nullptr;
}

// --benchmark_repetitions as given on the command line (0: not given). The
// count set per benchmark below would otherwise take its place.
int repetitionsFlag = 0;

void registerAll() {
    // Above 128 a run takes minutes: one repetition each. Up to 64 a run
    // takes a second or less, and the median of three such runs is at the
    // mercy of a busy machine: under eight busy processes knot1's ratio to
    // the floor came out from 3.3 to 5.2 in eight runs of the bench, with
    // seven repetitions from 3.7 to 4.4 in six.
    const int repetitions =
        repetitionsFlag > 0 ? repetitionsFlag : resolution > 128 ? 1 : resolution > 64 ? 3 : 7;
    const MeshArgument* cow = referenceCow();
    for (const MeshArgument& m : meshes) {
        const std::string& mesh = m.name;
        benchmark::RegisterBenchmark(("BBW/Ours/" + mesh).c_str(), BM_Ours, mesh)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(false);
        benchmark::RegisterBenchmark(("BBW/Floor/" + mesh).c_str(), BM_Floor, mesh)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(repetitions);
        if (&m == cow)
            benchmark::RegisterBenchmark(("BBW/FloorDefaults/" + mesh).c_str(), BM_FloorDefaults, mesh)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        if (resolution == 50 && !m.supportOnly)
            benchmark::RegisterBenchmark(("BBW/Ipopt/" + mesh).c_str(), BM_Ipopt, mesh)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    }
}

// === Tables

// "value" in "format", or "-" when it was not measured.
std::string figure(double value, const char* format) {
    if (!std::isfinite(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "ratio" with "ok" when it keeps to its target (at most or at least "target").
std::string held(double ratio, double target, bool atMost) {
    if (!std::isfinite(ratio)) return "-";
    return figure(ratio, "%.2f") + ((atMost ? ratio <= target : ratio >= target) ? " ok" : " MISS");
}

const Measured* measuredOf(const std::map<std::string, Measured>& runs, const std::string& mesh) {
    const auto it = runs.find(mesh);
    return it == runs.end() || it->second.empty() ? nullptr : &it->second;
}

int meshColumnWidth() {
    std::size_t width = 16;
    for (const MeshArgument& m : meshes) width = std::max(width, m.name.size());
    return static_cast<int>(width);
}

void printObjectives() {
    const int w = meshColumnWidth();
    std::printf(
        "\n%-*s handle  objective(ours)      objective(Ipopt)     rel.diff   bound.viol(ours) "
        "bound.viol(Ipopt) row.err(ours)\n",
        w, "mesh");
    for (const MeshArgument& m : meshes) {
        const std::string& mesh = m.name;
        const auto solved = oursX.find(mesh);
        if (solved == oursX.end()) continue;
        const std::vector<Eigen::VectorXd>& ours = solved->second;
        const WeightProblem& p = problemOf(mesh);
        const auto it = ipoptX.find(mesh);
        for (std::size_t h = 0; h < ours.size(); ++h) {
            auto stats = [&](const Eigen::VectorXd& x, double& f, double& viol, double& rowErr) {
                f = x.dot(p.Q * x);
                viol = std::max(0.0, std::max(-x.minCoeff(), x.maxCoeff() - 1.0));
                rowErr = (p.A * x - p.b[h]).cwiseAbs().maxCoeff();
            };
            double fo, vo, ro, fi = NAN, vi = NAN, ri = NAN;
            stats(ours[h], fo, vo, ro);
            if (it != ipoptX.end() && h < it->second.size() && it->second[h].size() == p.N)
                stats(it->second[h], fi, vi, ri);
            std::printf("%-*s %6zu  %.12e  %.12e  %9.2e  %15.2e  %16.2e  %.2e\n", w, mesh.c_str(), h, fo, fi,
                        (fo - fi) / std::fabs(fi), vo, vi, ro);
        }
    }
}

// Every method's figures, per mesh: medians of the repetitions of this run,
// the peak resident memory above the start of a run, the QP layer's estimate
// of its peak.
void printMethods() {
    const int w = meshColumnWidth();
    std::printf("\n%-*s  %-15s %13s  %9s  %9s (  user/  sys)  %4s  %14s  %9s  %12s\n", w, "mesh", "method",
                "grid.vertices", "wall(s)", "CPU(s)", "runs", "factorisations", "peak(MB)", "estimate(MB)");
    const struct {
        const char* label;
        const std::map<std::string, Measured>& runs;
    } methods[] = {{"ours", oursRuns},
                   {"floor", floorRuns},
                   {"floor, defaults", floorDefaultRuns},
                   {"Ipopt", ipoptRuns}};
    for (const MeshArgument& m : meshes) {
        const std::string& mesh = m.name;
        for (const auto& method : methods) {
            const Measured* r = measuredOf(method.runs, mesh);
            if (!r) continue;
            const int vertices = problemOf(mesh).N;
            const auto refused = refusals.find(mesh);
            if (&method.runs == &oursRuns && refused != refusals.end()) {
                std::printf("%-*s  %-15s %13d  %s\n", w, mesh.c_str(), method.label, vertices,
                            refused->second.c_str());
                continue;
            }
            const auto estimate = oursEstimateMB.find(mesh);
            std::printf("%-*s  %-15s %13d  %9.3f  %9.3f (%6.1f/%5.1f)  %4zu  %14s  %9.1f  %12s\n", w,
                        mesh.c_str(), method.label, vertices, r->median(), r->cpu(), median(r->user),
                        median(r->system), r->seconds.size(),
                        figure(median(r->factorisations), "%.0f").c_str(), r->peakMB,
                        &method.runs == &oursRuns && estimate != oursEstimateMB.end()
                            ? figure(estimate->second, "%.1f").c_str()
                            : "-");
        }
    }
}

// One row per mesh with the figures the weights are held to.
void printSummary() {
    const int w = meshColumnWidth();
    const MeshArgument* cow = referenceCow();
    const Measured* cowRuns = cow && !refusals.count(cow->name) ? measuredOf(oursRuns, cow->name) : nullptr;
    std::printf(
        "\nsummary at resolution %d (seconds; wall: median of the runs; CPU: user + system of a run)\n",
        resolution);
    std::printf("%-*s  %9s  %9s  %10s  %9s  %10s  %9s  %14s  %15s  %14s  %14s  %s\n", w, "mesh", "ours.wall",
                "ours.CPU", "floor.wall", "floor.CPU", "Ipopt.wall", "Ipopt.CPU", "ours/floor.CPU",
                "Ipopt/ours.wall", "factorisations", "peak(MB)", "ours.wall vs 6 × cow + 1 s");
    std::printf("%-*s  %9s  %9s  %10s  %9s  %10s  %9s  %14s  %15s  %14s  %14s\n", w, "", "", "", "", "", "",
                "", "target <= 5", "target >= 10", "ours/floor", "ours/floor");
    const Measured none;
    for (const MeshArgument& m : meshes) {
        const std::string& mesh = m.name;
        const Measured* oursPtr = refusals.count(mesh) ? nullptr : measuredOf(oursRuns, mesh);
        const Measured& ours = oursPtr ? *oursPtr : none;
        const Measured* floorPtr = measuredOf(floorRuns, mesh);
        const Measured& floor = floorPtr ? *floorPtr : none;
        const Measured* ipoptPtr = measuredOf(ipoptRuns, mesh);
        const Measured& ipopt = ipoptPtr ? *ipoptPtr : none;
        std::string limit = "n/a";
        if (cowRuns) {
            const double bound = 6.0 * cowRuns->median() + 1.0;
            limit = figure(bound, "%.3f");
            if (oursPtr)
                limit = figure(ours.median(), "%.3f") + " vs " + limit +
                        (ours.median() <= bound ? " ok" : " MISS");
        }
        const std::string factorisations = figure(median(ours.factorisations), "%.0f") + " / " +
                                           figure(median(floor.factorisations), "%.0f");
        const std::string peaks = figure(oursPtr ? ours.peakMB : NAN, "%.0f") + " / " +
                                  figure(floorPtr ? floor.peakMB : NAN, "%.0f");
        std::printf("%-*s  %9s  %9s  %10s  %9s  %10s  %9s  %14s  %15s  %14s  %14s  %s\n", w, mesh.c_str(),
                    figure(ours.median(), "%.3f").c_str(), figure(ours.cpu(), "%.3f").c_str(),
                    figure(floor.median(), "%.3f").c_str(), figure(floor.cpu(), "%.3f").c_str(),
                    figure(ipopt.median(), "%.3f").c_str(), figure(ipopt.cpu(), "%.3f").c_str(),
                    held(ours.cpu() / floor.cpu(), 5.0, true).c_str(),
                    held(ipopt.median() / ours.median(), 10.0, false).c_str(), factorisations.c_str(),
                    peaks.c_str(), limit.c_str());
    }
    if (refusals.size()) std::printf("(\"-\" for ours: the QP layer refused the run, see above)\n");
    std::printf(
        "Ipopt runs at resolution 50 only and not for +support; the cow is %s. The time limit of a mesh is "
        "stated at 50.\n",
        cow ? cow->name.c_str() : "not in this run (n/a)");
}

}  // namespace

int main(int argc, char** argv) {
    // Flags go to the benchmark library; of the other arguments a leading
    // number is the resolution, the rest are meshes.
    int kept = 1;
    bool positionalSeen = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.size() > 1 && argument[0] == '-') {
            const std::string repetitionsOption = "--benchmark_repetitions=";
            if (argument.compare(0, repetitionsOption.size(), repetitionsOption) == 0)
                repetitionsFlag = std::max(0, std::atoi(argument.c_str() + repetitionsOption.size()));
            argv[kept++] = argv[i];
            continue;
        }
        const bool first = !positionalSeen;
        positionalSeen = true;
        char* end = nullptr;
        const long n = std::strtol(argument.c_str(), &end, 10);
        if (first && std::isdigit(static_cast<unsigned char>(argument[0])) && *end == '\0') {
            if (n < 2 || n > 256) {
                std::fprintf(stderr, "bbw_bench: the resolution must be a number from 2 to 256, not \"%s\"\n",
                             argument.c_str());
                return 2;
            }
            resolution = static_cast<int>(n);
            continue;
        }
        names.push_back(argument);
    }
    argc = kept;
    // The library's own flags, with the runs interleaved unless a flag says.
    std::vector<char*> flags(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    const std::string interleaveFlag = "--benchmark_enable_random_interleaving";
    auto setsInterleaving = [&](const char* flag) {
        return std::string(flag).compare(0, interleaveFlag.size(), interleaveFlag) == 0;
    };
    if (std::none_of(flags.begin() + 1, flags.end(), setsInterleaving)) flags.push_back(interleave);
    flags.push_back(nullptr);
    argc = static_cast<int>(flags.size()) - 1;
    argv = flags.data();
    if (names.empty()) names.assign(std::begin(defaultMeshes), std::end(defaultMeshes));
    for (const std::string& name : names) {
        if (std::any_of(meshes.begin(), meshes.end(), [&](const MeshArgument& m) { return m.name == name; }))
            continue;
        MeshArgument mesh;
        if (!resolveMesh(name, mesh)) return 2;
        meshes.push_back(mesh);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const std::string loadAtStart = loadAverage();
    std::printf("resolution %d, meshes:", resolution);
    for (const MeshArgument& m : meshes) std::printf(" %s", m.name.c_str());
    std::printf("\nload average at start: %s, memory available %.1f GB\n", loadAtStart.c_str(),
                upf_platform::availableMemoryBytes() / 1e9);
    // BBW_BLAS_THREADS=n fixes the BLAS threads of the QP layer (and of the
    // floor) at n, to compare its own choice with a fixed count in one load.
    if (const char* fixed = std::getenv("BBW_BLAS_THREADS")) {
        setFixedBlasThreads(std::atoi(fixed));
        std::printf("BLAS threads fixed at %d (BBW_BLAS_THREADS)\n", std::atoi(fixed));
    }
    const char* waitPolicy = std::getenv("OMP_WAIT_POLICY");
    if (!waitPolicy || strcasecmp(waitPolicy, "PASSIVE") != 0)
        std::printf("OMP_WAIT_POLICY is not PASSIVE: idle OpenMP threads spin, unlike the program's\n");
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    printObjectives();
    printMethods();
    printSummary();
    std::printf("load average at start %s, at end %s (1, 5, 15 min); memory available %.1f GB of %.1f GB\n",
                loadAtStart.c_str(), loadAverage().c_str(), upf_platform::availableMemoryBytes() / 1e9,
                readMemTotalKB() * 1024.0 / 1e9);
    benchmark::Shutdown();
    return 0;
}

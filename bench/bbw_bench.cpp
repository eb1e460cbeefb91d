// Bounded biharmonic weights of cow and elephant at one voxel resolution (the
// support handle of the identity goal plus two handle points), of the cow with
// the handles a user placed, and of the cow as a new document has it (the
// support handle alone), in one run:
//   - Ours:  solveQP per handle through the QP layer (one environment, so one
//            factorisation for the three handles), as computeBBW does;
//   - Ipopt: the identical problems (equality rows, bounds [0, 1], objective
//            xᵀQx) with Ipopt and its default linear solver;
//   - Floor: one CHOLMOD analysis and factorisation of the free block and one
//            solve per handle, without bounds, with CHOLMOD's loops on the
//            calling thread as the QP layer runs them;
//   - FloorDefaults (cow only, once): the same with CHOLMOD's OpenMP teams,
//            whose threads and OpenBLAS's spin against each other.
// After the timings a table compares objectives and bound violations, and one
// gives ours against the floor (medians of the repetitions) with the CPU time
// (user and system) of a run, the peak resident memory of each above the start
// of a run (VmHWM), the QP layer's own estimate of its peak, the load average
// and the memory available: on a shared machine compare only figures of the
// same run.
//
// Usage: bbw_bench [resolution] [benchmark flags]; the resolution is 50 (the
// default), 100 or 128 (any from 2 to 256 is taken), and Ipopt runs only at 50.
// Each method runs three times, above 128 once.
// Run with OMP_WAIT_POLICY=PASSIVE as the program does. Before 192 or 256
// check that the memory is there: the floor alone takes about 3.8 GB at 192.
#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <IpIpoptApplication.hpp>
#include <IpTNLP.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CholmodThreads.h"
#include "CpuSession.h"
#include "DeformableMesh.h"
#include "HandleSet.h"
#include "MOSEKinterface.h"
#include "ModelConfig.h"
#include "ProcessMemory.h"
#include "SessionState.h"
#include "System.h"
#include "VoxelGrid.h"

namespace {

int resolution = 50;

struct WeightProblem {
    int N = 0;
    Eigen::SparseMatrix<double> Q, A;
    std::vector<Eigen::VectorXd> b;  // one per handle
    std::vector<int32_t> rowVertices;
};

// A problem is named by its mesh, with
//   "+support" for a new document that has only the support handle of the
//              identity goal (the whole grid then takes the weight 1);
//   "+user"    for the cow as a user set it up in the program: a handle point
//              clicked on the head (the position its configuration saved)
//              and one at the tip of the tail (the leftmost vertex);
// otherwise two handle points are added at the topmost and the rightmost
// vertex.
std::string meshOf(const std::string& name) {
    return name.substr(0, name.find('+'));
}
bool supportOnly(const std::string& name) {
    return name.find("+support") != std::string::npos;
}
bool userHandles(const std::string& name) {
    return name.find("+user") != std::string::npos;
}

// The problems computeBBW solves for "name": grid at the resolution, standing
// identity goal, its handles.
const WeightProblem& problemOf(const std::string& name) {
    static std::map<std::string, std::unique_ptr<WeightProblem>> cache;
    auto& slot = cache[name];
    if (slot) return *slot;
    slot.reset(new WeightProblem);
    WeightProblem& p = *slot;

    SessionState::config = new ModelConfig("bbw_bench.upf", "mesh.off");
    SessionState::mesh = new DeformableMesh(std::string(UPF_TEST_DATA_DIR) + "/" + meshOf(name));
    DeformableMesh& m = *SessionState::mesh;
    SessionState::currentObj = 0;
    updateSupportOf(0);
    int top = 0, right = 0, left = 0;
    for (int i = 0; i < m.vertexCount; ++i) {
        if (m.V(i, 1) > m.V(top, 1)) top = i;
        if (m.V(i, 0) > m.V(right, 0)) right = i;
        if (m.V(i, 0) < m.V(left, 0)) left = i;
    }
    if (userHandles(name)) {
        SessionState::config->vertexHandles = {Eigen::Vector3d(0.87616, 0.683462, 0.503911),
                                               m.V.row(left).transpose()};
    } else if (!supportOnly(name)) {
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

// Wall, user and system seconds of every repetition and the largest peak
// memory above the resident set at the start of a run, per method and mesh.
struct Measured {
    std::vector<double> seconds, user, system;
    double peakMB = 0.0;
    double median() const { return ::median(seconds); }
};
std::map<std::string, Measured> oursRuns, floorRuns, floorDefaultRuns;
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

// Measures one run: wall and CPU time, and the peak resident set above the
// start.
struct RunMeter {
    Measured& into;
    long before;
    double user0 = 0.0, system0 = 0.0;
    std::chrono::steady_clock::time_point start;
    explicit RunMeter(Measured& m) : into(m) {
        malloc_trim(0);
        resetPeak();
        before = statusKB("VmRSS");
        cpuSeconds(user0, system0);
        start = std::chrono::steady_clock::now();
    }
    ~RunMeter() {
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

// Standard output off while the QP layer logs (unless UPF_BENCH_LOG is set).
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

void BM_Ours(benchmark::State& state, std::string mesh) {
    const WeightProblem& p = problemOf(mesh);
    const Eigen::MatrixXd C = Eigen::MatrixXd::Zero(p.N, 1);
    std::vector<Eigen::VectorXd> xs;
    Measured& runs = oursRuns[mesh];
    for (auto _ : state) {
        QuietStdout quiet;
        RunMeter meter(runs);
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

// With defaultThreads the libraries' own threads, else those of the QP layer.
void floorRun(benchmark::State& state, const std::string& mesh, bool defaultThreads) {
    const WeightProblem& p = problemOf(mesh);
    std::vector<int> freeIndex(p.N, 0);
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
            std::snprintf(why, sizeof why, "the floor needs about %.0f MB, %.0f MB are available", needed / 1e6,
                          available / 1e6);
            cholmod_finish(&cc);
            state.SkipWithError(why);
            for (auto _ : state) {
            }
            return;
        }
    }
    for (auto _ : state) {
        RunMeter meter(runs);
        std::unique_ptr<CholmodLoopsOnCallerThread> threads(defaultThreads ? nullptr
                                                                          : new CholmodLoopsOnCallerThread);
        cholmod_factor* F = cholmod_analyze(&S, &cc);
        cholmod_factorize(&S, F, &cc);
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
    for (auto _ : state) {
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
}

void registerAll() {
    // Above 128 a run takes minutes: one repetition each.
    const int repetitions = resolution > 128 ? 1 : 3;
    for (const std::string mesh : {"cow.off", "elephant.obj", "cow.off+user", "cow.off+support"}) {
        benchmark::RegisterBenchmark(("BBW/Ours/" + mesh).c_str(), BM_Ours, mesh)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(false);
        benchmark::RegisterBenchmark(("BBW/Floor/" + mesh).c_str(), BM_Floor, mesh)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(repetitions);
        if (mesh == "cow.off")
            benchmark::RegisterBenchmark(("BBW/FloorDefaults/" + mesh).c_str(), BM_FloorDefaults, mesh)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        if (resolution == 50 && !supportOnly(mesh))
            benchmark::RegisterBenchmark(("BBW/Ipopt/" + mesh).c_str(), BM_Ipopt, mesh)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    }
}

void printComparison() {
    std::printf(
        "\nmesh             handle  objective(ours)      objective(Ipopt)     rel.diff   bound.viol(ours) "
        "bound.viol(Ipopt) row.err(ours)\n");
    for (const auto& [mesh, ours] : oursX) {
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
            std::printf("%-16s %6zu  %.12e  %.12e  %9.2e  %15.2e  %16.2e  %.2e\n", mesh.c_str(), h, fo, fi,
                        (fo - fi) / std::fabs(fi), vo, vi, ro);
        }
    }
    // Ours against the floor: medians of the repetitions of this run (wall,
    // user and system seconds), peak resident memory above the start of a
    // run, the QP layer's estimate of its peak.
    std::printf("\nresolution %d, load average %s (1, 5, 15 min), memory available %.1f GB of %.1f GB\n",
                resolution, loadAverage().c_str(), upf_platform::availableMemoryBytes() / 1e9,
                readMemTotalKB() * 1024.0 / 1e9);
    std::printf(
        "mesh             grid.vertices  ours(s) (user/sys)       floor(s) (user/sys)      ours/floor  "
        "peak(ours,MB)  peak(floor,MB)  peak ours/floor  estimate(ours,MB)\n");
    for (const auto& [mesh, ours] : oursRuns) {
        const auto refused = refusals.find(mesh);
        if (refused != refusals.end()) {
            std::printf("%-16s %13d  ours %s\n", mesh.c_str(), problemOf(mesh).N, refused->second.c_str());
            continue;
        }
        const auto fl = floorRuns.find(mesh);
        const Measured none;
        const Measured& floor = fl == floorRuns.end() ? none : fl->second;
        const auto est = oursEstimateMB.find(mesh);
        std::printf(
            "%-16s %13d  %8.3f (%6.1f/%5.1f)  %8.3f (%6.1f/%5.1f)  %10.2f  %13.1f  %14.1f  %15.2f  %17.1f\n",
            mesh.c_str(), problemOf(mesh).N, ours.median(), median(ours.user), median(ours.system),
            floor.median(), median(floor.user), median(floor.system), ours.median() / floor.median(),
            ours.peakMB, floor.peakMB, ours.peakMB / floor.peakMB,
            est == oursEstimateMB.end() ? NAN : est->second);
    }
    for (const auto& [mesh, runs] : floorDefaultRuns)
        std::printf(
            "%-16s floor with the libraries' own threads: %.3f s (user %.1f s, system %.1f s), peak %.1f "
            "MB\n",
            mesh.c_str(), runs.median(), median(runs.user), median(runs.system), runs.peakMB);
}

}  // namespace

int main(int argc, char** argv) {
    // A leading number is the resolution; the rest goes to the benchmark library.
    if (argc > 1 && argv[1][0] != '-') {
        char* end = nullptr;
        const long n = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || n < 2 || n > 256) {
            std::fprintf(stderr, "bbw_bench: the resolution must be a number from 2 to 256, not \"%s\"\n",
                         argv[1]);
            return 2;
        }
        resolution = static_cast<int>(n);
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        --argc;
    }
    std::printf("load average at start: %s, memory available %.1f GB\n", loadAverage().c_str(),
                upf_platform::availableMemoryBytes() / 1e9);
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    printComparison();
    benchmark::Shutdown();
    return 0;
}

// The MOSEK stand-in and the box QP solver behind it: solutions checked
// against the optimality conditions, constraint handling, honest statuses,
// reuse of the factorisation between tasks of one environment, the column
// solves shared among threads, the memory plan against the memory
// available and the memory measured, and the analysis's own ordering.
#include "mosek_standin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ProcessMemory.h"
#include "QpBoxSolver.h"
#include "QpBoxSolverImpl.h"
#include "System.h"

namespace {

struct Triplets {
    std::vector<MSKint32t> i, j;
    std::vector<double> v;
    void add(int r, int c, double x) {
        i.push_back(r);
        j.push_back(c);
        v.push_back(x);
    }
};

// Lower triangle of 2·L², L the graph Laplacian of a nx × ny × nz block of
// grid points with the cells in "hole" removed from the graph (as isolated
// points without edges when keepIsolated, else still present but unlinked).
struct Grid {
    int nx, ny, nz;
    int count() const { return nx * ny * nz; }
    int id(int x, int y, int z) const { return (x * ny + y) * nz + z; }
};

Triplets biharmonic(const Grid& g, const std::vector<bool>& cut = {}) {
    const int n = g.count();
    std::vector<std::vector<std::pair<int, double>>> rows(n);
    auto linked = [&](int a, int b) { return cut.empty() || (!cut[a] && !cut[b]); };
    for (int x = 0; x < g.nx; ++x)
        for (int y = 0; y < g.ny; ++y)
            for (int z = 0; z < g.nz; ++z) {
                const int a = g.id(x, y, z);
                const int nb[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                                      {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
                double deg = 0.0;
                for (auto& q : nb) {
                    if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= g.nx || q[1] >= g.ny || q[2] >= g.nz) continue;
                    const int b = g.id(q[0], q[1], q[2]);
                    if (!linked(a, b)) continue;
                    rows[a].push_back({b, -1.0});
                    deg += 1.0;
                }
                rows[a].push_back({a, deg});
            }
    // Q = L·L, lower triangle, doubled.
    Triplets t;
    std::vector<double> acc(n, 0.0);
    std::vector<int> touched;
    for (int r = 0; r < n; ++r) {
        touched.clear();
        for (auto [k, lrk] : rows[r])
            for (auto [c, lkc] : rows[k]) {
                if (c > r) continue;
                if (acc[c] == 0.0) touched.push_back(c);
                acc[c] += lrk * lkc;
            }
        std::sort(touched.begin(), touched.end());
        for (int c : touched) {
            if (acc[c] != 0.0) t.add(r, c, 2.0 * acc[c]);
            acc[c] = 0.0;
        }
    }
    return t;
}

struct Problem {
    int n = 0;
    Triplets q;
    std::vector<double> c;
    std::vector<std::pair<int, double>> fix;  // equality rows x_j = value
    double lo = 0.0, hi = 1.0;
};

struct Result {
    MSKsolstae status = MSK_SOL_STA_UNKNOWN;
    std::vector<double> x;
    std::string log;
};

void appendLog(MSKuserhandle_t handle, const char* text) { static_cast<std::string*>(handle)->append(text); }

// Runs one problem through the calls the weight computation makes.
Result runTask(MSKenv_t env, const Problem& p) {
    Result r;
    MSKtask_t task = nullptr;
    const int m = static_cast<int>(p.fix.size());
    EXPECT_EQ(MSK_maketask(env, m, p.n, &task), MSK_RES_OK);
    MSK_linkfunctotaskstream(task, MSK_STREAM_LOG, &r.log, appendLog);
    MSK_putmaxnumvar(task, p.n);
    MSK_putmaxnumcon(task, m);
    MSK_putmaxnumanz(task, m);
    MSK_appendcons(task, m);
    MSK_appendvars(task, p.n);
    MSK_putqobj(task, static_cast<MSKint32t>(p.q.v.size()), p.q.i.data(), p.q.j.data(), p.q.v.data());
    for (int j = 0; j < p.n; ++j) MSK_putbound(task, MSK_ACC_VAR, j, MSK_BK_RA, p.lo, p.hi);
    std::vector<MSKint32t> ai, aj;
    std::vector<double> av;
    for (int k = 0; k < m; ++k) {
        ai.push_back(k);
        aj.push_back(p.fix[k].first);
        av.push_back(1.0);
    }
    MSK_putaijlist(task, m, ai.data(), aj.data(), av.data());
    for (int k = 0; k < m; ++k) MSK_putbound(task, MSK_ACC_CON, k, MSK_BK_FX, p.fix[k].second, p.fix[k].second);
    for (int j = 0; j < p.n; ++j) MSK_putcj(task, j, p.c.empty() ? 0.0 : p.c[j]);
    MSKrescodee trm;
    MSK_optimizetrm(task, &trm);
    MSK_solutionsummary(task, MSK_STREAM_LOG);
    MSK_getsolsta(task, MSK_SOL_ITR, &r.status);
    r.x.assign(p.n, -7.0);
    MSK_getsolutionslice(task, MSK_SOL_ITR, MSK_SOL_ITEM_XX, 0, p.n, r.x.data());
    MSK_deletetask(&task);
    EXPECT_EQ(task, nullptr);
    return r;
}

// Largest violation of the optimality conditions of ½xᵀQx + cᵀx with the
// fixed variables and bounds [lo, hi], relative to the gradient's scale.
double optimalityError(const Problem& p, const std::vector<double>& x) {
    std::vector<double> grad(p.n, 0.0);
    for (std::size_t e = 0; e < p.q.v.size(); ++e) {
        const int i = p.q.i[e], j = p.q.j[e];
        grad[i] += p.q.v[e] * x[j];
        if (i != j) grad[j] += p.q.v[e] * x[i];
    }
    double scale = 1.0;
    for (int j = 0; j < p.n; ++j) {
        if (!p.c.empty()) grad[j] += p.c[j];
        scale = std::max(scale, std::fabs(grad[j]));
    }
    std::vector<bool> fixed(p.n, false);
    for (auto [j, v] : p.fix) fixed[j] = true;
    double err = 0.0;
    for (int j = 0; j < p.n; ++j) {
        if (fixed[j]) continue;
        double e = std::fabs(grad[j]);
        if (x[j] <= p.lo) e = std::max(0.0, -grad[j]);
        if (x[j] >= p.hi) e = std::max(0.0, grad[j]);
        err = std::max(err, e);
    }
    return err / scale;
}

// A chain of n variables, H tridiagonal (4 on the diagonal, -1 beside it),
// with the linear term that puts the unconstrained minimiser at 0.5 but at
// 1.5 on the variables "high". In [0, 1] exactly those end on their upper
// bound; each of them violates it by the same amount, so all of them enter
// the active set in the first step and nothing else becomes active.
struct Chain {
    int n;
    std::vector<int32_t> i, j;
    std::vector<double> v;
    explicit Chain(int count) : n(count) {
        for (int k = 0; k < n; ++k) {
            i.push_back(k);
            j.push_back(k);
            v.push_back(4.0);
            if (k > 0) {
                i.push_back(k);
                j.push_back(k - 1);
                v.push_back(-1.0);
            }
        }
    }
    std::vector<double> linearTerm(const std::vector<int>& high) const {
        std::vector<double> x0(n, 0.5), g(n);
        for (int k : high) x0[k] = 1.5;
        for (int k = 0; k < n; ++k)
            g[k] = -(4.0 * x0[k] - (k > 0 ? x0[k - 1] : 0.0) - (k + 1 < n ? x0[k + 1] : 0.0));
        return g;
    }
};


bool accepted(MSKsolstae s) { return s == MSK_SOL_STA_OPTIMAL || s == MSK_SOL_STA_NEAR_OPTIMAL; }

class MosekStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MSK_makeenv(&env, nullptr), MSK_RES_OK);
        ASSERT_EQ(MSK_initenv(env), MSK_RES_OK);
    }
    void TearDown() override {
        EXPECT_EQ(MSK_deleteenv(&env), MSK_RES_OK);
        EXPECT_EQ(env, nullptr);
    }
    MSKenv_t env = nullptr;
};

// A weight-like problem on a block: the face x = 0 at 0, a handle line across
// the middle at 1 and a corner of the far face at 0. Unbounded, the weight
// would climb above 1 beyond the handle and dip below 0 near the corner.
Problem blockWeights(const Grid& g) {
    Problem p;
    p.n = g.count();
    p.q = biharmonic(g);
    for (int y = 0; y < g.ny; ++y)
        for (int z = 0; z < g.nz; ++z) p.fix.push_back({g.id(0, y, z), 0.0});
    for (int z = 0; z < g.nz; ++z) p.fix.push_back({g.id(g.nx / 2, g.ny / 2, z), 1.0});
    p.fix.push_back({g.id(g.nx - 1, 0, 0), 0.0});
    return p;
}

}  // namespace

TEST_F(MosekStandin, ScalarProblemsMeetTheirBounds) {
    // ½·2x² + c·x on [0, 1]: minimiser −c/2 clamped.
    struct Case {
        double c, expected;
    } cases[] = {{-4.0, 1.0}, {3.0, 0.0}, {-1.0, 0.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.c);
        Problem p;
        p.n = 1;
        p.q.add(0, 0, 2.0);
        p.c = {k.c};
        const Result r = runTask(env, p);
        EXPECT_EQ(r.status, MSK_SOL_STA_OPTIMAL);
        EXPECT_NEAR(r.x[0], k.expected, 1e-14);
    }
}

TEST_F(MosekStandin, BlockWeightsAreOptimalBoundedAndExactOnRows) {
    const Grid g{14, 6, 5};
    Problem p = blockWeights(g);
    const Result r = runTask(env, p);
    ASSERT_EQ(r.status, MSK_SOL_STA_OPTIMAL) << r.log;
    std::vector<bool> fixed(p.n, false);
    for (auto [j, v] : p.fix) {
        EXPECT_EQ(r.x[j], v);
        fixed[j] = true;
    }
    int atUpper = 0;
    for (int j = 0; j < p.n; ++j) {
        EXPECT_GE(r.x[j], 0.0);
        EXPECT_LE(r.x[j], 1.0);
        atUpper += !fixed[j] && r.x[j] == 1.0;
    }
    EXPECT_GT(atUpper, 0);
    EXPECT_LT(optimalityError(p, r.x), 1e-9);
    EXPECT_NE(r.log.find("Interior-point solution: status OPTIMAL"), std::string::npos) << r.log;

    // Without the bounds the same problem leaves [0, 1]: they matter here.
    p.lo = -1e30;
    p.hi = 1e30;
    const Result free = runTask(env, p);
    ASSERT_EQ(free.status, MSK_SOL_STA_OPTIMAL) << free.log;
    const auto [lowest, highest] = std::minmax_element(free.x.begin(), free.x.end());
    EXPECT_TRUE(*lowest < -1e-6 || *highest > 1.0 + 1e-6) << *lowest << " " << *highest;
}

TEST_F(MosekStandin, FactorizationIsReusedAcrossTasksWithTheSameMatrix) {
    const Grid g{7, 6, 5};
    Problem a = blockWeights(g);
    Problem b = a;
    b.fix.back().second = 1.0;  // same fixed set, other values
    b.fix[b.fix.size() - 2].second = 0.0;
    const Result ra = runTask(env, a);
    const Result rb = runTask(env, b);
    EXPECT_NE(ra.log.find("Factorization: "), std::string::npos);
    EXPECT_NE(rb.log.find("reused"), std::string::npos) << rb.log;
    ASSERT_TRUE(accepted(rb.status));
    EXPECT_LT(optimalityError(b, rb.x), 1e-9);

    // Another fixed set needs a new factor and still solves correctly.
    Problem c = a;
    c.fix.pop_back();
    const Result rc = runTask(env, c);
    EXPECT_EQ(rc.log.find("reused"), std::string::npos);
    ASSERT_TRUE(accepted(rc.status));
    EXPECT_LT(optimalityError(c, rc.x), 1e-9);

    // Terms that differ from the factor's in their values only, at the same
    // places and in the same number, are this task's own: a new factor, and
    // the optimum of these terms. Then the factor's terms again (the task
    // shares them) reuse it.
    const Result again = runTask(env, c);
    EXPECT_NE(again.log.find("reused"), std::string::npos) << again.log;
    Problem d = c;
    for (std::size_t e = 0; e < d.q.v.size(); ++e)
        if (d.q.i[e] == d.q.j[e]) d.q.v[e] *= 4.0;
    ASSERT_NE(d.q.v, c.q.v);
    const Result rd = runTask(env, d);
    EXPECT_EQ(rd.log.find("reused"), std::string::npos) << rd.log;
    ASSERT_TRUE(accepted(rd.status));
    EXPECT_LT(optimalityError(d, rd.x), 1e-9);
    EXPECT_GT(optimalityError(c, rd.x), 1e-6);
    const Result rd2 = runTask(env, d);
    EXPECT_NE(rd2.log.find("reused"), std::string::npos) << rd2.log;
    EXPECT_EQ(rd2.x, rd.x);
}

TEST_F(MosekStandin, RepeatedRowsAreAcceptedConflictingRowsFail) {
    const Grid g{5, 4, 4};
    Problem p = blockWeights(g);
    p.fix.push_back(p.fix.back());
    p.fix.push_back(p.fix.front());
    const Result r = runTask(env, p);
    EXPECT_EQ(r.status, MSK_SOL_STA_OPTIMAL) << r.log;
    EXPECT_LT(optimalityError(p, r.x), 1e-9);

    Problem q = blockWeights(g);
    q.fix.push_back({q.fix[q.fix.size() - 2].first, 0.0});  // the handle vertex is also asked to be 0
    const Result bad = runTask(env, q);
    EXPECT_FALSE(accepted(bad.status));
    EXPECT_EQ(bad.status, MSK_SOL_STA_PRIM_INFEAS_CER);
    EXPECT_NE(bad.log.find("infeasible"), std::string::npos) << bad.log;

    Problem outside = blockWeights(g);
    outside.fix[outside.fix.size() - 2].second = 1.5;  // beyond the variable's bound
    EXPECT_FALSE(accepted(runTask(env, outside).status));
}

TEST_F(MosekStandin, UnsupportedAndNonConvexProblemsAreReportedAsFailed) {
    // A row coupling two variables.
    MSKtask_t task = nullptr;
    std::string log;
    ASSERT_EQ(MSK_maketask(env, 1, 2, &task), MSK_RES_OK);
    MSK_linkfunctotaskstream(task, MSK_STREAM_LOG, &log, appendLog);
    MSK_appendcons(task, 1);
    MSK_appendvars(task, 2);
    const MSKint32t qi[] = {0, 1}, qj[] = {0, 1}, ai[] = {0, 0}, aj[] = {0, 1};
    const double qv[] = {2.0, 2.0}, av[] = {1.0, 1.0};
    MSK_putqobj(task, 2, qi, qj, qv);
    MSK_putbound(task, MSK_ACC_VAR, 0, MSK_BK_RA, 0.0, 1.0);
    MSK_putbound(task, MSK_ACC_VAR, 1, MSK_BK_RA, 0.0, 1.0);
    MSK_putaijlist(task, 2, ai, aj, av);
    MSK_putbound(task, MSK_ACC_CON, 0, MSK_BK_FX, 1.0, 1.0);
    MSKrescodee trm = MSK_RES_OK;
    MSK_optimizetrm(task, &trm);
    MSKsolstae sta = MSK_SOL_STA_OPTIMAL;
    MSK_getsolsta(task, MSK_SOL_ITR, &sta);
    EXPECT_EQ(trm, MSK_RES_ERR_UNSUPPORTED);
    EXPECT_EQ(sta, MSK_SOL_STA_UNKNOWN);

    // A concave objective.
    const double neg[] = {-2.0, 2.0};
    MSK_putqobj(task, 2, qi, qj, neg);
    MSK_putbound(task, MSK_ACC_CON, 0, MSK_BK_FR, 0.0, 0.0);
    MSK_optimizetrm(task, &trm);
    MSK_getsolsta(task, MSK_SOL_ITR, &sta);
    EXPECT_FALSE(accepted(sta));
    MSK_deletetask(&task);
}

TEST_F(MosekStandin, LooseBlocksTakeZeroOrAreSolvedWithAShift) {
    // Two blocks side by side without links between them; only the first has
    // fixed vertices. The second is left undetermined by the objective: with
    // no linear term there it takes 0 and leaves the problem, so the rest is
    // factorised without a shift; with a linear term it stays, and the
    // singular matrix is factorised with a shift and refined.
    const Grid g{8, 4, 4};
    struct Case {
        const char* name;
        bool linearTerm;
    };
    for (const Case& c : {Case{"no linear term on the loose block", false}, Case{"a linear term there", true}}) {
        SCOPED_TRACE(c.name);
        Problem p;
        p.n = g.count();
        p.q = biharmonic(g, [&] {
            std::vector<bool> cut(g.count(), false);
            for (int y = 0; y < g.ny; ++y)
                for (int z = 0; z < g.nz; ++z) cut[g.id(4, y, z)] = true;  // the x = 4 layer is cut loose
            return cut;
        }());
        for (int y = 0; y < g.ny; ++y)
            for (int z = 0; z < g.nz; ++z) p.fix.push_back({g.id(0, y, z), 0.0});
        p.fix.push_back({g.id(3, 3, 2), 1.0});
        if (c.linearTerm) {
            // Pulls the loose block apart, one end down and the other up.
            p.c.assign(p.n, 0.0);
            p.c[g.id(5, 0, 0)] = 1.0;
            p.c[g.id(7, 3, 3)] = -1.0;
        }
        const Result r = runTask(env, p);
        ASSERT_TRUE(accepted(r.status)) << r.log;
        EXPECT_EQ(r.log.find("singular") != std::string::npos, c.linearTerm) << r.log;
        if (!c.linearTerm) {
            EXPECT_NE(r.log.find("take 0"), std::string::npos) << r.log;
        }
        for (int x = 5; x < g.nx && !c.linearTerm; ++x)
            for (int y = 0; y < g.ny; ++y)
                for (int z = 0; z < g.nz; ++z) ASSERT_EQ(r.x[g.id(x, y, z)], 0.0);
        for (double v : r.x) {
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
        EXPECT_LT(optimalityError(p, r.x), 1e-9);
    }
}

TEST(QpBoxSolver, AgreesWithTheUnboundedSolveWhenNoBoundIsActive) {
    // A tridiagonal SPD matrix; the bounds are far away.
    const Chain chain(50);
    const int n = chain.n;
    QpBoxSolver s;
    ASSERT_TRUE(s.setMatrix(n, chain.v.size(), chain.i.data(), chain.j.data(), chain.v.data()));
    std::vector<double> g(n), lo(n, -100.0), hi(n, 100.0), x(n), y(n);
    for (int k = 0; k < n; ++k) g[k] = std::sin(k);
    s.solveUnconstrained(g.data(), x.data());
    QpBoxSolver::Stats st;
    EXPECT_EQ(s.solve(g.data(), lo.data(), hi.data(), y.data(), &st), QpBoxSolver::Status::OPTIMAL);
    EXPECT_EQ(st.iterations, 1);
    EXPECT_EQ(st.refactorizations, 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(x[k], y[k], 1e-14);
        // Residual of the tridiagonal system.
        double r = 4.0 * x[k] + g[k];
        if (k > 0) r -= x[k - 1];
        if (k + 1 < n) r -= x[k + 1];
        EXPECT_NEAR(r, 0.0, 1e-13);
    }
}

// The matrix may come as entries of either triangle, in any order, with an
// entry split over several triplets, with entries outside its order
// (skipped), or numbered through an index that leaves some numbers out: each
// form is the same matrix, to the last bit of the solution.
TEST(QpBoxSolver, EntriesInEitherTriangleInAnyOrderSplitOrRenumberedGiveTheSameMatrix) {
    const Chain chain(40);
    const int n = chain.n;
    std::vector<double> g(n), lo(n, 0.0), hi(n, 1.0);
    for (int k = 0; k < n; ++k) g[k] = -3.0 * std::sin(0.3 * k);
    auto solved = [&](const std::vector<int32_t>& i, const std::vector<int32_t>& j, const std::vector<double>& v,
                      const std::vector<int32_t>& index = {}) {
        QpBoxSolver s;
        EXPECT_TRUE(s.setMatrix(n, v.size(), i.data(), j.data(), v.data(), index.empty() ? nullptr : index.data(),
                                static_cast<int>(index.size())));
        std::vector<double> x(n);
        EXPECT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), nullptr), QpBoxSolver::Status::OPTIMAL);
        return x;
    };
    const std::vector<double> expected = solved(chain.i, chain.j, chain.v);
    ASSERT_GT(std::count(expected.begin(), expected.end(), 0.0), 0);  // a bound is active

    // Reversed, off-diagonal entries in the upper triangle, the diagonal's
    // 4 split into 1 + 3 and 2.5 + 1.5 (exact in binary), and entries beyond
    // the order or negative mixed in.
    std::vector<int32_t> i, j;
    std::vector<double> v;
    auto add = [&](int32_t r, int32_t c, double value) {
        i.push_back(r);
        j.push_back(c);
        v.push_back(value);
    };
    for (std::size_t e = chain.v.size(); e-- > 0;) {
        const int32_t r = chain.i[e], c = chain.j[e];
        if (r == c) {
            if (r % 2 == 0) {
                add(r, r, 1.0);
                add(n, r, 7.0);
                add(r, r, 3.0);
            } else {
                add(r, r, 2.5);
                add(-1, r, 7.0);
                add(r, r, 1.5);
            }
        } else {
            add(c, r, chain.v[e]);
        }
    }
    add(0, n + 3, 5.0);
    const std::vector<double> x = solved(i, j, v);
    for (int k = 0; k < n; ++k) EXPECT_EQ(x[k], expected[k]) << k;

    // Variable k numbered 2k + 1 among 2n + 1 numbers; the even numbers are
    // left out (index -1), and so are the entries that touch them or a
    // number beyond the index.
    std::vector<int32_t> index(2 * n + 1, -1), ri, rj;
    std::vector<double> rv;
    for (int k = 0; k < n; ++k) index[2 * k + 1] = k;
    for (std::size_t e = 0; e < chain.v.size(); ++e) {
        ri.push_back(2 * chain.i[e] + 1);
        rj.push_back(2 * chain.j[e] + 1);
        rv.push_back(chain.v[e]);
        ri.push_back(2 * chain.i[e] + 1);
        rj.push_back(2 * chain.j[e]);
        rv.push_back(9.0);
    }
    ri.push_back(2 * n + 1);
    rj.push_back(1);
    rv.push_back(9.0);
    const std::vector<double> renumbered = solved(ri, rj, rv, index);
    for (int k = 0; k < n; ++k) EXPECT_EQ(renumbered[k], expected[k]) << k;
}

namespace {

// The box problem the stand-in's presolve makes of a Problem: the fixed
// variables leave, their values move into the linear term.
struct BoxProblem {
    int n = 0;
    std::vector<int32_t> i, j;
    std::vector<double> v, g, lo, hi;
    std::vector<int> original;  // box variable → Problem variable
};

// Threads of the system BLAS, which the set-up makes OpenBLAS: the column
// solves run side by side only with it, so its absence is a fault here.
int blasThreads() {
    auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (!get) {
        ADD_FAILURE() << "the system BLAS is not OpenBLAS";
        return -1;
    }
    return get();
}

BoxProblem reduce(const Problem& p) {
    std::vector<int> index(p.n, 0);
    std::vector<double> fixedValue(p.n, 0.0);
    for (auto [j, v] : p.fix) {
        index[j] = -1;
        fixedValue[j] = v;
    }
    BoxProblem b;
    for (int k = 0; k < p.n; ++k)
        if (index[k] == 0) {
            index[k] = b.n++;
            b.original.push_back(k);
        }
    b.g.assign(b.n, 0.0);
    b.lo.assign(b.n, p.lo);
    b.hi.assign(b.n, p.hi);
    for (std::size_t e = 0; e < p.q.v.size(); ++e) {
        const int r = p.q.i[e], c = p.q.j[e];
        const int fr = index[r], fc = index[c];
        if (fr >= 0 && fc >= 0) {
            b.i.push_back(fr);
            b.j.push_back(fc);
            b.v.push_back(p.q.v[e]);
        } else if (fr >= 0) {
            b.g[fr] += p.q.v[e] * fixedValue[c];
        } else if (fc >= 0) {
            b.g[fc] += p.q.v[e] * fixedValue[r];
        }
    }
    return b;
}

}  // namespace

TEST(QpBoxSolver, EveryActiveSetPathReachesTheSameOptimum) {
    // Kept columns (no solve per step), their forward halves (a backward
    // pass per step, the default on a supernodal factor), columns over their
    // budget (one solve per step), a Schur complement that overflows midway,
    // and no Schur complement at all (refactorisations) must agree on the
    // minimiser, and so must columns solved on one thread or shared among
    // several.
    const Grid grid{16, 8, 6};
    const BoxProblem b = reduce(blockWeights(grid));
    const int blasThreadsBefore = blasThreads();
    struct Case {
        const char* name;
        int schurMax;
        double columnBytes;
        double keptPerFactor;  // negative: the default
        int threads;
        bool kept, forwardKept, refactorized;
    } cases[] = {
        {"columns kept", 1500, 1e9, 3.0, 1, true, true, false},
        {"columns kept, solved on 4 threads", 1500, 1e9, 3.0, 4, true, true, false},
        {"forward columns kept", 1500, 1e9, -1.0, 1, false, true, false},
        {"forward columns kept, solved on 3 threads", 1500, 1e9, -1.0, 3, false, true, false},
        {"columns over budget", 1500, 0.0, 3.0, 1, false, false, false},
        {"columns over budget, solved on 3 threads", 1500, 0.0, 3.0, 3, false, false, false},
        {"Schur complement overflows midway", 10, 1e9, -1.0, 1, false, true, true},
        {"refactorizations only", 0, 1e9, -1.0, 1, false, false, true},
    };
    std::vector<double> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QpBoxSolver s;
        s.setSchurLimits(c.schurMax, c.columnBytes);
        s.setKeptColumnsPerFactor(c.keptPerFactor);
        s.setColumnThreads(c.threads, 4);
        ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        ASSERT_TRUE(s.supernodal());
        std::vector<double> x(b.n, -1.0);
        QpBoxSolver::Stats st;
        ASSERT_EQ(s.solve(b.g.data(), b.lo.data(), b.hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
        EXPECT_GT(st.activeUpper, 5);
        EXPECT_GT(st.iterations, 2);
        EXPECT_EQ(st.refactorizations > 0, c.refactorized);
        EXPECT_EQ(st.schurColumns > 0, c.schurMax > 0);
        if (c.schurMax > 0) {
            EXPECT_EQ(st.columnThreads, c.threads);
        }
        // The BLAS is back on the threads it had.
        EXPECT_EQ(blasThreads(), blasThreadsBefore);
        if (!c.refactorized) {
            EXPECT_EQ(st.columnsKept, c.kept);
            EXPECT_EQ(st.forwardColumnsKept, c.forwardKept);
            // Kept columns: a few solves in all; otherwise one per step.
            if (c.kept) {
                EXPECT_LE(st.solves, 4);
            } else {
                EXPECT_GT(st.solves, st.iterations);
            }
        }
        for (int k = 0; k < b.n; ++k) {
            ASSERT_GE(x[k], 0.0);
            ASSERT_LE(x[k], 1.0);
        }
        if (reference.empty()) {
            reference = x;
            continue;
        }
        for (int k = 0; k < b.n; ++k) EXPECT_NEAR(x[k], reference[k], 1e-9) << k;
    }
}

TEST(QpBoxSolver, NoiseLevelViolationsEndInTheClampedPointAtOnce) {
    // Bounds a hair inside the unconstrained minimiser everywhere (as a
    // weight that is 1 over the whole grid comes out of the solve a little
    // above 1): every variable violates them, by far less than matters. The
    // clamped point meets the optimality conditions and is returned after
    // the first step, without the refactorisation that clamping each of them
    // would cost.
    const Grid grid{16, 8, 6};
    const BoxProblem b = reduce(blockWeights(grid));
    QpBoxSolver s;
    s.setSchurLimits(20, 1e9);
    ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
    std::vector<double> x0(b.n);
    s.solveUnconstrained(b.g.data(), x0.data());
    const double inf = std::numeric_limits<double>::infinity();
    for (const bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper bounds" : "lower bounds");
        std::vector<double> lo(b.n, -inf), hi(b.n, inf);
        for (int k = 0; k < b.n; ++k) (upper ? hi : lo)[k] = x0[k] + (upper ? -1e-12 : 1e-12);
        std::vector<double> x(b.n);
        QpBoxSolver::Stats st;
        ASSERT_EQ(s.solve(b.g.data(), lo.data(), hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
        EXPECT_EQ(st.iterations, 1);
        EXPECT_EQ(st.refactorizations, 0);
        EXPECT_EQ(upper ? st.activeUpper : st.activeLower, b.n);
        for (int k = 0; k < b.n; ++k) ASSERT_EQ(x[k], upper ? hi[k] : lo[k]) << k;
    }
}

TEST(QpBoxSolver, EntriesKeptFromAnotherProblemDoNotChangeTheOptimum) {
    // One solver first solves a problem whose active set lies elsewhere; the
    // entries and columns it keeps (and the spare columns computed for
    // violators that never entered) must not steer the next problem.
    const Grid grid{16, 8, 6};
    Problem first = blockWeights(grid);
    Problem second = first;
    // The handle line at 0 and the far corner at 1: the other variables'
    // active sets differ from the first problem's.
    for (auto& f : second.fix) f.second = 1.0 - f.second;
    const BoxProblem a = reduce(first), b = reduce(second);
    QpBoxSolver shared, fresh;
    ASSERT_TRUE(shared.setMatrix(a.n, a.v.size(), a.i.data(), a.j.data(), a.v.data()));
    ASSERT_TRUE(fresh.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
    std::vector<double> xa(a.n), xShared(b.n), xFresh(b.n);
    QpBoxSolver::Stats sa, sShared, sFresh;
    ASSERT_EQ(shared.solve(a.g.data(), a.lo.data(), a.hi.data(), xa.data(), &sa), QpBoxSolver::Status::OPTIMAL);
    ASSERT_EQ(shared.solve(b.g.data(), b.lo.data(), b.hi.data(), xShared.data(), &sShared),
              QpBoxSolver::Status::OPTIMAL);
    ASSERT_EQ(fresh.solve(b.g.data(), b.lo.data(), b.hi.data(), xFresh.data(), &sFresh),
              QpBoxSolver::Status::OPTIMAL);
    EXPECT_GT(sShared.activeLower + sShared.activeUpper, 5);
    EXPECT_LT(sShared.schurColumns, sFresh.schurColumns);  // the kept columns served
    for (int k = 0; k < b.n; ++k) EXPECT_NEAR(xShared[k], xFresh[k], 1e-9) << k;
    EXPECT_NEAR(shared.objective(b.g.data(), xShared.data()), fresh.objective(b.g.data(), xFresh.data()), 1e-12);
}

// The check applied to every returned point: a diagonal problem whose
// gradient at each point is known, H = I, g = (1, -1, 0), box
// [0, 1] x [0, 1] x [-1, 1]. The optimum is (0, 1, 0): variable 0 on its lower
// bound pushed down, variable 1 on its upper bound pushed up, variable 2 free
// with gradient 0.
TEST(QpBoxSolver, OptimalityCheckFindsEveryKindOfNonOptimalPoint) {
    const int32_t rows[] = {0, 1, 2};
    const double ones[] = {1.0, 1.0, 1.0};
    QpBoxSolver s;
    ASSERT_TRUE(s.setMatrix(3, 3, rows, rows, ones));
    const double g[] = {1.0, -1.0, 0.0}, lo[] = {0.0, 0.0, -1.0}, hi[] = {1.0, 1.0, 1.0};
    // Scale of the errors: |g| + |H| * max(1, |x|) = 2 for these points.
    const struct {
        const char* what;
        double x[3];
        double error;
        int atLower, atUpper;
    } cases[] = {
        {"the optimum", {0.0, 1.0, 0.0}, 0.0, 1, 1},
        {"free variable with a gradient", {0.0, 1.0, 0.5}, 0.25, 1, 1},
        {"lower bound where the gradient pushes into the box", {0.0, 0.0, 0.0}, 0.5, 2, 0},
        {"upper bound where the gradient pushes into the box", {1.0, 1.0, 0.0}, 1.0, 0, 2},
        {"outside the box", {0.0, 1.5, 0.0}, std::numeric_limits<double>::infinity(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int atLower = -1, atUpper = -1;
        const double error = s.optimalityError(g, lo, hi, c.x, &atLower, &atUpper);
        EXPECT_DOUBLE_EQ(error, c.error);
        if (std::isfinite(c.error)) {
            EXPECT_EQ(atLower, c.atLower);
            EXPECT_EQ(atUpper, c.atUpper);
        }
    }
    // And the solver reports what the check finds for its own result.
    double x[3];
    QpBoxSolver::Stats st;
    EXPECT_EQ(s.solve(g, lo, hi, x, &st), QpBoxSolver::Status::OPTIMAL);
    EXPECT_EQ(st.kktError, s.optimalityError(g, lo, hi, x));
    EXPECT_DOUBLE_EQ(x[0], 0.0);
    EXPECT_DOUBLE_EQ(x[1], 1.0);
}

namespace {

// A solver of the chain for the tests of the column split: the columns kept
// or not, threads sharing the solves at 4 columns each or more.
bool prepareSplit(QpBoxSolver& s, const Chain& chain, bool kept, int threads) {
    s.setSchurLimits(4000, kept ? 1e9 : 0.0);
    s.setKeptColumnsPerFactor(1e9);  // the chain's factor has hardly any fill
    s.setColumnThreads(threads, 4);
    return s.setMatrix(chain.n, chain.v.size(), chain.i.data(), chain.j.data(), chain.v.data());
}

}  // namespace

TEST(QpBoxSolver, ParallelColumnSolvesGiveTheOneThreadResult) {
    // Two problems on one solver: 23 variables enter the active set, then 19
    // new ones beside 4 of the first (whose entries are kept). Every column
    // solved belongs to a variable of the final active set, and the column
    // counts are divisible by none of the thread counts that share them
    // (23 on 3 threads: 7, 8, 8; on 5: 4, 5, 4, 5, 5; 19 on 3: 6, 6, 7; on 4:
    // 4, 5, 5, 5). The active variables lie two or four apart, so their
    // entries of the Schur complement matter, also those between the kept
    // variables and the new ones. Each split must give the one-thread result.
    const Chain chain(120);
    std::vector<int> first, second;
    for (int k = 0; k < 23; ++k) first.push_back(2 + 4 * k);
    for (int k = 0; k < 19; ++k) second.push_back(4 + 4 * k);
    second.insert(second.end(), first.begin(), first.begin() + 4);
    const std::vector<std::vector<int>> problems = {first, second};
    const std::vector<int> freshColumns = {23, 19};
    const std::vector<double> lo(chain.n, 0.0), hi(chain.n, 1.0);

    for (const bool kept : {true, false}) {
        std::vector<std::vector<double>> reference;
        for (const int threads : {1, 3, 5}) {
            SCOPED_TRACE(std::string(kept ? "columns kept, " : "columns not kept, ") +
                         std::to_string(threads) + " threads");
            QpBoxSolver s;
            ASSERT_TRUE(prepareSplit(s, chain, kept, threads));
            for (std::size_t p = 0; p < problems.size(); ++p) {
                SCOPED_TRACE("problem " + std::to_string(p));
                const std::vector<double> g = chain.linearTerm(problems[p]);
                std::vector<double> x(chain.n, -1.0);
                QpBoxSolver::Stats st;
                ASSERT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), &st),
                          QpBoxSolver::Status::OPTIMAL);
                // Solved on the stored factor through the Schur complement,
                // with exactly the columns of the final active set.
                EXPECT_EQ(st.refactorizations, 0);
                EXPECT_GE(st.schurSteps, 1);
                EXPECT_EQ(st.schurColumns, freshColumns[p]);
                EXPECT_EQ(st.activeUpper, static_cast<int>(problems[p].size()));
                EXPECT_EQ(st.activeLower, 0);
                EXPECT_EQ(st.columnsKept, kept);
                EXPECT_EQ(st.columnThreads, std::min(threads, freshColumns[p] / 4));
                for (int k : problems[p]) EXPECT_EQ(x[k], 1.0) << k;
                if (threads == 1) {
                    reference.push_back(x);
                    continue;
                }
                for (int k = 0; k < chain.n; ++k) EXPECT_NEAR(x[k], reference[p][k], 1e-13) << k;
            }
        }
    }
}

TEST(QpBoxSolver, ColumnSolvesShareThreadsOnlyWhereTheFactorIsLarge) {
    // 80 variables enter the Schur complement of a small factor: by default
    // their columns are solved on the calling thread (threads would cost
    // more than they gain there), while a count the caller sets still holds.
    // Both give the same minimiser.
    const Chain chain(400);
    std::vector<int> active;
    for (int k = 0; k < 80; ++k) active.push_back(2 + 4 * k);
    const std::vector<double> g = chain.linearTerm(active);
    const std::vector<double> lo(chain.n, 0.0), hi(chain.n, 1.0);
    // The solver takes its most column threads from OpenMP when it is made;
    // OpenMP's count is restored however the test ends.
    struct OmpThreads {
        const int before = omp_get_max_threads();
        explicit OmpThreads(int threads) { omp_set_num_threads(threads); }
        ~OmpThreads() { omp_set_num_threads(before); }
    } ompThreads(4);
    std::vector<double> reference;
    for (const bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "four threads set" : "default");
        QpBoxSolver s;
        s.setSchurLimits(4000, 0.0);
        s.setKeptColumnsPerFactor(1e9);
        if (fixed) s.setColumnThreads(4);
        ASSERT_TRUE(s.setMatrix(chain.n, chain.v.size(), chain.i.data(), chain.j.data(), chain.v.data()));
        std::vector<double> x(chain.n, -1.0);
        QpBoxSolver::Stats st;
        ASSERT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
        EXPECT_EQ(st.schurColumns, 80);
        EXPECT_EQ(st.columnThreads, fixed ? 4 : 1);
        if (reference.empty()) {
            reference = x;
            continue;
        }
        for (int k = 0; k < chain.n; ++k) EXPECT_NEAR(x[k], reference[k], 1e-13) << k;
    }
}

TEST(QpBoxSolver, EntriesKeptFromAnEarlierProblemMakeRoomForTheNextOne) {
    // The first problem leaves the entries of its 23 variables; the second
    // needs 19 others, which do not fit beside them within the limit of 36.
    // The earlier entries give way, once, and the second problem is solved
    // on the Schur complement too, without a refactorisation, to the
    // optimum of a solver that starts afresh. A limit grown beside a second
    // factor (to the chain's 120) changes none of that: the earlier entries
    // give way within the room of the first limit.
    const Chain chain(120);
    std::vector<int> first, second;
    for (int k = 0; k < 23; ++k) first.push_back(2 + 4 * k);
    for (int k = 0; k < 19; ++k) second.push_back(4 + 4 * k);
    const std::vector<double> lo(chain.n, 0.0), hi(chain.n, 1.0);
    for (const int grownMax : {0, 400}) {
        SCOPED_TRACE(grownMax == 0 ? "limit 36" : "limit 36, grown beside a second factor");
        QpBoxSolver s, afresh;
        for (QpBoxSolver* solver : {&s, &afresh}) {
            solver->setSchurLimits(36, 1e9, 0, grownMax);
            ASSERT_TRUE(
                solver->setMatrix(chain.n, chain.v.size(), chain.i.data(), chain.j.data(), chain.v.data()));
        }
        EXPECT_EQ(s.memoryPlan().schurLimit, grownMax == 0 ? 36 : chain.n);
        std::vector<double> x(chain.n), expected(chain.n);
        QpBoxSolver::Stats st;
        std::vector<double> g = chain.linearTerm(first);
        ASSERT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
        ASSERT_EQ(s.schurVariables().size(), first.size());
        g = chain.linearTerm(second);
        ASSERT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
        EXPECT_EQ(st.refactorizations, 0);
        EXPECT_EQ(st.schurColumns, static_cast<int>(second.size()));
        std::vector<int> kept = s.schurVariables();
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, second);
        ASSERT_EQ(afresh.solve(g.data(), lo.data(), hi.data(), expected.data(), nullptr),
                  QpBoxSolver::Status::OPTIMAL);
        for (int k = 0; k < chain.n; ++k) EXPECT_NEAR(x[k], expected[k], 1e-13) << k;
    }
}

TEST(QpBoxSolver, KeptSchurEntriesAreThoseOfTheInverse) {
    // The entries of H⁻¹ among the variables that were ever active are kept
    // from step to step and from problem to problem, and their room grows as
    // variables join. An entry lost or misplaced as it grows would not show
    // in the weights: the refinement still reaches the optimum, only slower.
    // So every kept entry is compared with H⁻¹ itself, after each problem,
    // with the columns kept and without, and on one thread and on several.
    // On the longer chain the entries (1360 variables) outgrow the first
    // large page of their room several times over.
    for (const int length : {120, 2400}) {
        const Chain chain(length);
        // H⁻¹ of the chain, column by column (Gaussian elimination of the
        // tridiagonal matrix for each unit vector).
        std::vector<std::vector<double>> inverse(chain.n, std::vector<double>(chain.n));
        for (int c = 0; c < chain.n; ++c) {
            std::vector<double> diag(chain.n, 4.0), rhs(chain.n, 0.0);
            rhs[c] = 1.0;
            for (int k = 1; k < chain.n; ++k) {
                const double f = -1.0 / diag[k - 1];
                diag[k] -= f * -1.0;
                rhs[k] -= f * rhs[k - 1];
            }
            for (int k = chain.n - 1; k >= 0; --k)
                inverse[c][k] = (rhs[k] + (k + 1 < chain.n ? inverse[c][k + 1] : 0.0)) / diag[k];
        }
        // On the short chain 23, 19 and 40 variables; as many per length on
        // the long one.
        std::vector<std::vector<int>> problems(3);
        for (int k = 0; k < 23 * length / 120; ++k) problems[0].push_back(2 + 4 * k);
        for (int k = 0; k < 19 * length / 120; ++k) problems[1].push_back(4 + 4 * k);
        for (int k = 0; k < 40 * length / 120; ++k) problems[2].push_back(1 + 3 * k);
        const std::vector<double> lo(chain.n, 0.0), hi(chain.n, 1.0);
        for (const bool kept : {true, false}) {
            for (const int threads : {1, 3}) {
                SCOPED_TRACE("chain of " + std::to_string(length) + ", " +
                             (kept ? "columns kept, " : "columns not kept, ") + std::to_string(threads) +
                             " threads");
                QpBoxSolver s;
                ASSERT_TRUE(prepareSplit(s, chain, kept, threads));
                std::size_t before = 0;
                for (std::size_t p = 0; p < problems.size(); ++p) {
                    SCOPED_TRACE("problem " + std::to_string(p));
                    const std::vector<double> g = chain.linearTerm(problems[p]);
                    std::vector<double> x(chain.n);
                    QpBoxSolver::Stats st;
                    ASSERT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), &st),
                              QpBoxSolver::Status::OPTIMAL);
                    const std::vector<int> vars = s.schurVariables();
                    // Each problem brings new variables, so the room grew.
                    EXPECT_GT(vars.size(), before);
                    before = vars.size();
                    double worst = 0.0;
                    for (int a : vars)
                        for (int b : vars)
                            worst = std::max(worst, std::fabs(s.schurEntry(a, b) - inverse[a][b]));
                    EXPECT_LE(worst, 1e-15);
                    EXPECT_TRUE(std::isnan(s.schurEntry(0, vars[0])));
                }
                if (length > 120) {
                    EXPECT_GT(before, 1000u);
                }
            }
        }
    }
}

TEST(QpBoxSolver, ColumnsFromASupernodalFactorAreThoseOfTheInverse) {
    // A grid dense enough for CHOLMOD to choose a supernodal factor, whose
    // columns of H⁻¹ the solver computes with its own solve (several right-
    // hand sides together, the forward pass only over the supernodes they
    // reach). With the forward halves kept, the entries come from their
    // products, supernode by supernode, and the steps from a backward pass.
    // With neither those nor the columns kept, the backward pass visits only
    // the supernodes that hold the rows of the Schur variables and those
    // above them. Two problems, the second with a lower upper bound, so that
    // it brings new variables beside the kept ones. Then every kept entry is
    // compared with CHOLMOD's own solve of the unit vector, on one thread and
    // on several, and with the forward columns also on the loops without
    // 512-bit registers (where the processor has them, both are taken).
    std::vector<BoxProblem> problems(2, reduce(blockWeights(Grid{16, 12, 10})));
    problems[1].hi.assign(problems[1].n, 0.5);
    const BoxProblem& b = problems[0];
    const struct {
        const char* name;
        int threads;
        double columnBytes, keptPerFactor;  // negative: the default
        bool kept, forwardKept, wide;
    } cases[] = {
        {"columns kept", 1, 1e9, 1e9, true, true, true},
        {"columns kept, 3 threads", 3, 1e9, 1e9, true, true, true},
        {"forward columns kept", 1, 1e9, -1.0, false, true, true},
        {"forward columns kept, 3 threads", 3, 1e9, -1.0, false, true, true},
        {"forward columns kept, 2 threads, narrow registers", 2, 1e9, -1.0, false, true, false},
        {"neither kept", 1, 0.0, 1e9, false, false, true},
        {"neither kept, 3 threads", 3, 0.0, 1e9, false, false, true},
    };
    struct WideAgain {
        ~WideAgain() { QpBoxSolver::setWideRegisters(true); }
    } wideAgain;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QpBoxSolver::setWideRegisters(c.wide);
        QpBoxSolver s;
        s.setSchurLimits(4000, c.columnBytes);
        s.setKeptColumnsPerFactor(c.keptPerFactor);
        s.setColumnThreads(c.threads, 4);
        ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        ASSERT_TRUE(s.supernodal());
        std::size_t before = 0;
        for (std::size_t p = 0; p < problems.size(); ++p) {
            SCOPED_TRACE("problem " + std::to_string(p));
            const BoxProblem& q = problems[p];
            std::vector<double> x(q.n);
            QpBoxSolver::Stats st;
            ASSERT_EQ(s.solve(q.g.data(), q.lo.data(), q.hi.data(), x.data(), &st),
                      QpBoxSolver::Status::OPTIMAL);
            EXPECT_EQ(st.refactorizations, 0);
            EXPECT_EQ(st.columnsKept, c.kept);
            EXPECT_EQ(st.forwardColumnsKept, c.forwardKept);
            const std::vector<int> vars = s.schurVariables();
            ASSERT_GE(vars.size(), before + 48);
            before = vars.size();
            if (p + 1 < problems.size()) continue;
            double worst = 0.0, largest = 0.0;
            int unsolved = 0;
            std::vector<double> unit(q.n, 0.0), column(q.n);
            for (int a : vars) {
                // H column = −g with g = −e_a.
                unit[a] = -1.0;
                s.solveUnconstrained(unit.data(), column.data());
                unit[a] = 0.0;
                for (int v : vars) {
                    unsolved += !std::isfinite(s.schurEntry(v, a));
                    worst = std::max(worst, std::fabs(s.schurEntry(v, a) - column[v]));
                    largest = std::max(largest, std::fabs(column[v]));
                }
            }
            EXPECT_EQ(unsolved, 0);
            EXPECT_LE(worst, 1e-12 * largest) << vars.size() << " variables";
        }
    }
}

TEST(QpBoxSolver, SupernodalSolvesGiveTheOneThreadResultWithARoundingLevelResidual) {
    // With a supernodal factor a solve runs both passes in loops of its own.
    // The forward pass solves the subtrees below the largest supernodes side
    // by side, and adds their updates of the rows above them in a fixed
    // order; the backward pass hands the subtrees below each solved
    // supernode to other threads. On 1, 3 and 8 threads the unbounded
    // minimiser must leave a residual at rounding level, and it and the
    // bounded optimum (whose steps take backward passes alone) must be the
    // one-thread result bit for bit. The column solves stay on one thread
    // (their split may round differently).
    // Large enough for subtrees of several supernodes below the largest ones.
    const BoxProblem b = reduce(blockWeights(Grid{24, 18, 14}));
    // A linear term that reaches every supernode, for the unbounded solve.
    std::vector<double> spread(b.g);
    for (int k = 0; k < b.n; ++k) spread[k] += 1e-3 * std::sin(0.7 * k);
    std::vector<double> reference, referenceBounded;
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        QpBoxSolver s;
        s.setColumnThreads(1);
        s.setPassThreads(threads);
        ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        ASSERT_TRUE(s.supernodal());
        std::vector<double> x(b.n), y(b.n);
        s.solveUnconstrained(spread.data(), x.data());
        // H x + g from the lower triangle.
        std::vector<double> r(spread);
        double hx = 0.0, xNorm = 0.0, gNorm = 0.0;
        for (std::size_t e = 0; e < b.v.size(); ++e) {
            r[b.i[e]] += b.v[e] * x[b.j[e]];
            hx = std::max(hx, std::fabs(b.v[e]));
            if (b.i[e] != b.j[e]) r[b.j[e]] += b.v[e] * x[b.i[e]];
        }
        for (int k = 0; k < b.n; ++k) {
            xNorm = std::max(xNorm, std::fabs(x[k]));
            gNorm = std::max(gNorm, std::fabs(spread[k]));
        }
        double worst = 0.0;
        for (double v : r) worst = std::max(worst, std::fabs(v));
        EXPECT_LE(worst, 1e-12 * (gNorm + 25.0 * hx * xNorm));
        QpBoxSolver::Stats st;
        ASSERT_EQ(s.solve(b.g.data(), b.lo.data(), b.hi.data(), y.data(), &st), QpBoxSolver::Status::OPTIMAL);
        EXPECT_EQ(st.refactorizations, 0);
        EXPECT_TRUE(st.forwardColumnsKept);
        EXPECT_GE(st.schurSteps, 2);
        if (threads == 1) {
            reference = x;
            referenceBounded = y;
            continue;
        }
        EXPECT_EQ(x, reference);
        EXPECT_EQ(y, referenceBounded);
    }
}

TEST(QpBoxSolver, SchurFactorGrowsByPanelsAndStaysThatOfTheKeptEntries) {
    // Some hundred variables reach their upper bound, at most 64 entering per
    // step, so the factor of the Schur complement grows over several steps:
    // its leading columns are kept as its room grows, and the new ones come
    // in panels against them. The second problem shares half of the first
    // one's variables. A factor column lost or misplaced on the way would not
    // show in the weights (the step falls back to a refactorisation), so the
    // last factor is compared with the kept entries after each problem, and
    // no refactorisation is allowed.
    const Chain chain(1600);
    std::vector<std::vector<int>> problems(2);
    for (int k = 0; k < 300; ++k) problems[0].push_back(3 + 4 * k);
    for (int k = 0; k < 150; ++k) problems[1].push_back(3 + 8 * k);
    for (int k = 0; k < 190; ++k) problems[1].push_back(1201 + 2 * k);
    const std::vector<double> lo(chain.n, 0.0), hi(chain.n, 1.0);
    // The unconstrained minimiser: 0.5, and above 1 at the problem's
    // variables, each by another amount (equal violations would enter at
    // once).
    auto linearTerm = [&](const std::vector<int>& high) {
        std::vector<double> x0(chain.n, 0.5), g(chain.n);
        for (std::size_t q = 0; q < high.size(); ++q) x0[high[q]] = 1.2 + 0.5 * q / high.size();
        for (int k = 0; k < chain.n; ++k)
            g[k] = -(4.0 * x0[k] - (k > 0 ? x0[k - 1] : 0.0) - (k + 1 < chain.n ? x0[k + 1] : 0.0));
        return g;
    };
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        QpBoxSolver s;
        ASSERT_TRUE(prepareSplit(s, chain, true, threads));
        for (std::size_t p = 0; p < problems.size(); ++p) {
            SCOPED_TRACE("problem " + std::to_string(p));
            const std::vector<double> g = linearTerm(problems[p]);
            std::vector<double> x(chain.n);
            QpBoxSolver::Stats st;
            ASSERT_EQ(s.solve(g.data(), lo.data(), hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
            EXPECT_EQ(st.refactorizations, 0);
            EXPECT_GE(st.schurSteps, 4);
            std::vector<int> vars = s.schurFactorVariables();
            std::sort(vars.begin(), vars.end());
            std::vector<int> high = problems[p];
            std::sort(high.begin(), high.end());
            EXPECT_EQ(vars, high);
            for (int k : high) EXPECT_EQ(x[k], 1.0);
            EXPECT_LE(s.schurFactorError(), 1e-13);
        }
    }
}

TEST(QpBoxSolver, ClampedPointIsTakenOnlyWhenItMeetsTheStrictTolerance) {
    // Every third variable's upper bound a little below the unconstrained
    // minimiser: the clamped point is nearly optimal, its optimality error
    // between the strict tolerance (1e-10) and the near-optimal one (1e-7).
    // It must not be returned as it is: the solve goes on to the optimum.
    const Grid grid{16, 8, 6};
    const BoxProblem b = reduce(blockWeights(grid));
    QpBoxSolver s;
    ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
    std::vector<double> x0(b.n);
    s.solveUnconstrained(b.g.data(), x0.data());
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> lo(b.n, -inf);
    auto boundsAndClamped = [&](double depth, std::vector<double>& hi, std::vector<double>& clamped) {
        hi.assign(b.n, inf);
        clamped = x0;
        for (int k = 0; k < b.n; k += 3) {
            hi[k] = x0[k] - depth;
            clamped[k] = hi[k];
        }
    };
    // The clamped point's error grows in proportion to the depth: pick the
    // depth that puts it at 1e-9.
    std::vector<double> hi, clamped;
    boundsAndClamped(1e-6, hi, clamped);
    const double perDepth = s.optimalityError(b.g.data(), lo.data(), hi.data(), clamped.data()) / 1e-6;
    ASSERT_GT(perDepth, 0.0);
    boundsAndClamped(1e-9 / perDepth, hi, clamped);
    const double clampedError = s.optimalityError(b.g.data(), lo.data(), hi.data(), clamped.data());
    ASSERT_GT(clampedError, 1e-10);
    ASSERT_LT(clampedError, 1e-7);

    std::vector<double> x(b.n);
    QpBoxSolver::Stats st;
    EXPECT_EQ(s.solve(b.g.data(), lo.data(), hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
    EXPECT_LE(st.kktError, 1e-10);
    EXPECT_GT(st.iterations, 1);
    double moved = 0.0;
    for (int k = 0; k < b.n; ++k) moved = std::max(moved, std::fabs(x[k] - clamped[k]));
    EXPECT_GT(moved, 0.0);
}

namespace {

// Makes the system report "bytes" of available memory while alive.
struct AvailableMemory {
    explicit AvailableMemory(double bytes) { upf_platform::setAvailableMemoryOverride(bytes); }
    ~AvailableMemory() { upf_platform::setAvailableMemoryOverride(-1.0); }
};

}  // namespace

TEST(QpBoxSolver, MemoryPlanShrinksColumnsAndThreadsToWhatIsAvailableOrRefuses) {
    const Grid grid{16, 8, 6};
    const BoxProblem b = reduce(blockWeights(grid));
    auto prepared = [&](QpBoxSolver& s) {
        s.setColumnThreads(4, 4);
        s.setKeptColumnsPerFactor(3.0);
        return s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data());
    };
    // With the system's own figure: all four threads and the whole budget.
    QpBoxSolver full;
    ASSERT_TRUE(prepared(full));
    const QpBoxSolver::MemoryPlan plan = full.memoryPlan();
    ASSERT_GT(plan.available, 0.0);
    EXPECT_FALSE(full.outOfMemory());
    EXPECT_EQ(plan.columnThreads, 4);
    EXPECT_GT(plan.factor, 0.0);
    EXPECT_GT(plan.columnBudget, 0.0);
    EXPECT_EQ(plan.estimate, plan.need(4, plan.columnBudget));
    EXPECT_LE(plan.estimate, plan.available);
    std::vector<double> reference(b.n);
    QpBoxSolver::Stats fullStats;
    ASSERT_EQ(full.solve(b.g.data(), b.lo.data(), b.hi.data(), reference.data(), &fullStats),
              QpBoxSolver::Status::OPTIMAL);
    ASSERT_TRUE(fullStats.columnsKept);
    ASSERT_EQ(fullStats.columnThreads, 4);

    const struct {
        const char* what;
        double available;
        int threads;
        double budget;  // negative: refused
    } cases[] = {
        {"room for half the kept columns", plan.need(4, 0.5 * plan.columnBudget), 4, 0.5 * plan.columnBudget},
        {"room for one thread without kept columns", plan.need(1, 0.0) + 1000.0, 1, 0.0},
        {"not even that", plan.need(1, 0.0) - 1e6, 1, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AvailableMemory available(c.available);
        QpBoxSolver s;
        const bool ready = prepared(s);
        const QpBoxSolver::MemoryPlan& p = s.memoryPlan();
        EXPECT_EQ(p.available, c.available);
        EXPECT_EQ(p.columnThreads, c.threads);
        if (c.budget < 0.0) {
            // Refused before the factorisation, with what one thread needs.
            EXPECT_FALSE(ready);
            EXPECT_FALSE(s.ready());
            EXPECT_TRUE(s.outOfMemory());
            EXPECT_EQ(p.estimate, plan.need(1, 0.0));
            EXPECT_GT(p.estimate, p.available);
            continue;
        }
        ASSERT_TRUE(ready);
        EXPECT_FALSE(s.outOfMemory());
        EXPECT_NEAR(p.columnBudget, c.budget, 2000.0);
        EXPECT_LE(p.estimate, p.available);
        // The same optimum with fewer threads and fewer (or no) kept columns.
        std::vector<double> x(b.n);
        QpBoxSolver::Stats st;
        ASSERT_EQ(s.solve(b.g.data(), b.lo.data(), b.hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
        EXPECT_LE(st.columnThreads, c.threads);
        EXPECT_EQ(st.columnsKept, fullStats.schurColumns * b.n * 8.0 <= c.budget);
        for (int k = 0; k < b.n; ++k) EXPECT_NEAR(x[k], reference[k], 1e-9) << k;
    }
}

TEST_F(MosekStandin, ProblemThatDoesNotFitInMemoryStopsWithErrSpace) {
    const Problem p = blockWeights(Grid{16, 8, 6});
    Result fits = runTask(env, p);
    ASSERT_EQ(fits.status, MSK_SOL_STA_OPTIMAL) << fits.log;
    EXPECT_NE(fits.log.find("memory: about"), std::string::npos) << fits.log;

    const AvailableMemory available(2e6);
    MSKtask_t task = nullptr;
    std::string log;
    // A new environment: the factor of the first one would be reused.
    MSKenv_t small = nullptr;
    ASSERT_EQ(MSK_makeenv(&small, nullptr), MSK_RES_OK);
    ASSERT_EQ(MSK_maketask(small, 0, p.n, &task), MSK_RES_OK);
    MSK_linkfunctotaskstream(task, MSK_STREAM_LOG, &log, appendLog);
    MSK_appendvars(task, p.n);
    MSK_putqobj(task, static_cast<MSKint32t>(p.q.v.size()), p.q.i.data(), p.q.j.data(), p.q.v.data());
    for (int j = 0; j < p.n; ++j) MSK_putbound(task, MSK_ACC_VAR, j, MSK_BK_RA, 0.0, 1.0);
    for (auto [j, value] : p.fix) MSK_putbound(task, MSK_ACC_VAR, j, MSK_BK_FX, value, value);
    MSKrescodee trm = MSK_RES_OK;
    EXPECT_EQ(MSK_optimizetrm(task, &trm), MSK_RES_ERR_SPACE);
    EXPECT_EQ(trm, MSK_RES_ERR_SPACE);
    MSKsolstae sta = MSK_SOL_STA_OPTIMAL;
    MSK_getsolsta(task, MSK_SOL_ITR, &sta);
    EXPECT_EQ(sta, MSK_SOL_STA_UNKNOWN);
    double needed = 0.0, free = 0.0;
    EXPECT_EQ(MSK_getdouinf(task, MSK_DINF_MEMORY_ESTIMATE, &needed), MSK_RES_OK);
    EXPECT_EQ(MSK_getdouinf(task, MSK_DINF_MEMORY_AVAILABLE, &free), MSK_RES_OK);
    EXPECT_EQ(free, 2e6);
    EXPECT_GT(needed, free);
    EXPECT_NE(log.find("need about"), std::string::npos) << log;
    EXPECT_NE(log.find("2 MB are available"), std::string::npos) << log;
    EXPECT_EQ(MSK_getdouinf(task, static_cast<MSKdinfiteme>(7), &needed), MSK_RES_ERR_ARGUMENT);
    MSK_deletetask(&task);
    MSK_deleteenv(&small);
}

TEST(QpBoxSolver, MemoryPlanBoundsTheMeasuredPeak) {
    // A grid whose factor dwarfs what a process allocates besides. Measured:
    // CHOLMOD's own count of its peak over the factorisation (which a
    // sanitizer's allocator does not inflate), and the resident peak
    // (VmHWM) of the process over the factorisation and a solve (upper bounds
    // on a tenth of the variables, which keeps the active set to a few
    // hundred).
    const Grid grid{30, 25, 25};
    BoxProblem b = reduce(blockWeights(grid));
    const double inf = std::numeric_limits<double>::infinity();
    for (int k = 0; k < b.n; ++k) {
        b.lo[k] = -inf;
        if (k % 10 != 0) b.hi[k] = inf;
    }
    malloc_trim(0);
    resetPeak();
    const double before = statusKB("VmRSS") * 1024.0;
    QpBoxSolver s;
    ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
    const double factorisationPeak = s.cholmodPeakBytes();
    std::vector<double> x(b.n);
    QpBoxSolver::Stats st;
    ASSERT_EQ(s.solve(b.g.data(), b.lo.data(), b.hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
    const double peak = statusKB("VmHWM") * 1024.0 - before;
    const QpBoxSolver::MemoryPlan& plan = s.memoryPlan();
    const double planned = plan.held + plan.factor + plan.factorWork;
    std::printf("factor %.1f MB; factorisation: planned %.1f MB, CHOLMOD's peak %.1f MB; with a solve: estimate "
                "%.1f MB, resident peak %.1f MB (%d columns)\n",
                plan.factor / 1e6, planned / 1e6, factorisationPeak / 1e6, plan.estimate / 1e6, peak / 1e6,
                st.schurColumns);
    ASSERT_GT(plan.factor, 50e6);
    EXPECT_GT(st.schurColumns, 100);
    EXPECT_GT(factorisationPeak, 0.8 * planned);
    EXPECT_LT(factorisationPeak, 1.2 * planned);
    EXPECT_LE(peak, plan.estimate);
}

namespace {

// Three problems on one solver, as the weights bring them: the block's
// weight, the same with the handle line and the corner at the opposite
// values (another active set), and the first one without bounds (no active
// variable, so only the stored factor serves).
std::vector<BoxProblem> threeProblems() {
    Problem first = blockWeights(Grid{16, 8, 6});
    Problem second = first;
    for (auto& f : second.fix) f.second = 1.0 - f.second;
    BoxProblem free = reduce(first);
    const double inf = std::numeric_limits<double>::infinity();
    free.lo.assign(free.n, -inf);
    free.hi.assign(free.n, inf);
    return {reduce(first), reduce(second), free};
}

// A memory figure between the plan's peak with one factor and its peak with
// a second one (ready() false when there is no such figure).
double roomForOneFactor(const BoxProblem& b, int schurMax) {
    QpBoxSolver probe;
    probe.setSchurLimits(schurMax, 1e9);
    probe.setColumnThreads(1);
    if (!probe.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data())) return -1.0;
    const QpBoxSolver::MemoryPlan& plan = probe.memoryPlan();
    return plan.twoFactors > plan.estimate ? 0.5 * (plan.estimate + plan.twoFactors) : -1.0;
}

// One problem solved by a solver with room for a second factor and by one
// without; both must reach the optimum.
struct BothSolutions {
    std::vector<double> two, one;
    QpBoxSolver::Stats stTwo, stOne;
};
::testing::AssertionResult solveWithBoth(QpBoxSolver& two, QpBoxSolver& one, const BoxProblem& q,
                                         BothSolutions& r) {
    r.two.assign(q.n, 0.0);
    r.one.assign(q.n, 0.0);
    const QpBoxSolver::Status a = two.solve(q.g.data(), q.lo.data(), q.hi.data(), r.two.data(), &r.stTwo);
    const QpBoxSolver::Status b = one.solve(q.g.data(), q.lo.data(), q.hi.data(), r.one.data(), &r.stOne);
    if (a == QpBoxSolver::Status::OPTIMAL && b == QpBoxSolver::Status::OPTIMAL)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "two factors: " << toString(a) << ", one factor: " << toString(b);
}

// Solves every problem with both solvers (the one without a second factor
// must not run out of memory) and hands each pair of results to check.
template <class Check>
void solveEachWithBoth(QpBoxSolver& two, QpBoxSolver& one, const std::vector<BoxProblem>& problems,
                       Check check) {
    for (std::size_t p = 0; p < problems.size(); ++p) {
        SCOPED_TRACE("problem " + std::to_string(p));
        BothSolutions r;
        ASSERT_TRUE(solveWithBoth(two, one, problems[p], r));
        EXPECT_FALSE(one.outOfMemory());
        check(p, r);
    }
}

// The plan's Schur limit: grown above schurMax, within grownMax, with its
// entries counted beyond firstSolveWork; or schurMax.
void expectSchurLimit(const QpBoxSolver::MemoryPlan& plan, bool grows, int schurMax, int grownMax,
                      double firstSolveWork) {
    if (grows) {
        EXPECT_GT(plan.schurLimit, schurMax);
        EXPECT_LE(plan.schurLimit, grownMax);
        EXPECT_GT(plan.solveWork, firstSolveWork);
    } else {
        EXPECT_EQ(plan.schurLimit, schurMax);
    }
}

// The memory plan on b of a solver with these limits and one column thread,
// with the memory the machine has: a second factor fits, and the first
// limit holds.
::testing::AssertionResult planOfTheFirstLimit(const BoxProblem& b, int schurMax, int schurMaxOneFactor,
                                               QpBoxSolver::MemoryPlan& plan) {
    QpBoxSolver probe;
    probe.setSchurLimits(schurMax, 1e9, schurMaxOneFactor);
    probe.setColumnThreads(1);
    if (!probe.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()))
        return ::testing::AssertionFailure() << "the matrix was refused";
    plan = probe.memoryPlan();
    if (!plan.secondFactor) return ::testing::AssertionFailure() << "no room for a second factor";
    if (plan.schurLimit != schurMax)
        return ::testing::AssertionFailure() << "Schur limit " << plan.schurLimit;
    return ::testing::AssertionSuccess();
}

// A memory available to a solver, and whether its Schur limit grows there.
struct GrowthCase {
    const char* name;
    double available;
    bool grows;
};

// The weights of the one solver against the other's: to the last bit, or
// to 1e-9 with objectives equal to 1e-12.
void expectSameWeights(const BothSolutions& r, bool bitwise) {
    if (bitwise) {
        for (std::size_t k = 0; k < r.one.size(); ++k) ASSERT_EQ(r.one[k], r.two[k]) << k;
        return;
    }
    double gap = 0.0;
    for (std::size_t k = 0; k < r.one.size(); ++k) gap = std::max(gap, std::fabs(r.one[k] - r.two[k]));
    EXPECT_LE(gap, 1e-9);
    EXPECT_NEAR(r.stOne.objective, r.stTwo.objective, 1e-12 * std::max(1.0, std::fabs(r.stTwo.objective)));
}

}  // namespace

TEST(QpBoxSolver, WithoutRoomForASecondFactorTheStoredOneTakesTheMaskedMatrix) {
    // The masked matrices go into the stored factor's place; the next
    // problem factorises H there again, once, and a problem without active
    // variables needs nothing else. The iterates are those of the solver
    // that has room for a second factor, to the last bit.
    const std::vector<BoxProblem> problems = threeProblems();
    const BoxProblem& b = problems[0];
    for (const int schurMax : {0, 10}) {
        SCOPED_TRACE(schurMax == 0 ? "refactorizations only" : "Schur complement overflows midway");
        const double oneFactor = roomForOneFactor(b, schurMax);
        ASSERT_GT(oneFactor, 0.0);
        QpBoxSolver two, one;
        for (QpBoxSolver* s : {&two, &one}) {
            s->setSchurLimits(schurMax, 1e9);
            s->setColumnThreads(1);
        }
        ASSERT_TRUE(two.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        const AvailableMemory available(oneFactor);
        ASSERT_TRUE(one.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        EXPECT_TRUE(two.memoryPlan().secondFactor);
        EXPECT_FALSE(one.memoryPlan().secondFactor);
        EXPECT_LE(one.memoryPlan().estimate, oneFactor);
        const struct {
            bool refactorized;
            int storedAgain;  // factorisations of H into the stored factor again
        } expected[] = {{true, 0}, {true, 1}, {false, 1}};
        solveEachWithBoth(two, one, problems, [&](std::size_t p, const BothSolutions& r) {
            const QpBoxSolver::Stats &stTwo = r.stTwo, &stOne = r.stOne;
            EXPECT_EQ(stTwo.refactorizations > 0, expected[p].refactorized);
            EXPECT_FALSE(stTwo.factorShared);
            EXPECT_EQ(stTwo.storedRefactorizations, 0);
            EXPECT_EQ(stOne.factorShared, expected[p].refactorized);
            EXPECT_EQ(stOne.storedRefactorizations, expected[p].storedAgain);
            EXPECT_EQ(stOne.refactorizations, stTwo.refactorizations);
            EXPECT_EQ(stOne.iterations, stTwo.iterations);
            expectSameWeights(r, true);
        });
    }
}

TEST(QpBoxSolver, WithoutRoomForASecondFactorTheSchurComplementGrowsIntoTheRoomLeft) {
    // The Schur complement that overflows midway with a second factor takes
    // every active variable when only one factor fits and the room left
    // holds their entries: no refactorisation displaces the stored factor,
    // and the weights are those of the refactorisations. Without that room
    // it keeps its limit and refactorises in the factor's place.
    const std::vector<BoxProblem> problems = threeProblems();
    const BoxProblem& b = problems[0];
    constexpr int schurMax = 10, grownMax = 400;
    QpBoxSolver::MemoryPlan full;
    ASSERT_TRUE(planOfTheFirstLimit(b, schurMax, grownMax, full));
    const GrowthCase cases[] = {
        {"room for the entries", full.twoFactors - 1.0, true},
        {"no room beyond one factor", full.estimate, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QpBoxSolver two, one;
        for (QpBoxSolver* s : {&two, &one}) {
            s->setSchurLimits(schurMax, 1e9, grownMax);
            s->setColumnThreads(1);
        }
        ASSERT_TRUE(two.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        const AvailableMemory available(c.available);
        ASSERT_TRUE(one.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        const QpBoxSolver::MemoryPlan& plan = one.memoryPlan();
        ASSERT_FALSE(plan.secondFactor);
        EXPECT_LE(plan.estimate, c.available);
        expectSchurLimit(plan, c.grows, schurMax, grownMax, full.solveWork);
        solveEachWithBoth(two, one, problems, [&](std::size_t p, const BothSolutions& r) {
            const QpBoxSolver::Stats &stTwo = r.stTwo, &stOne = r.stOne;
            std::printf(
                "[ one factor ] %s, problem %zu: Schur limit %d, %d refactorizations (%d with two factors)\n",
                c.name, p, plan.schurLimit, stOne.refactorizations, stTwo.refactorizations);
            // The bounded problems overflow the first limit.
            EXPECT_EQ(stTwo.refactorizations > 0, p < 2);
            if (c.grows) {
                EXPECT_EQ(stOne.refactorizations, 0);
                EXPECT_EQ(stOne.storedRefactorizations, 0);
                EXPECT_FALSE(stOne.factorShared);
            } else {
                EXPECT_EQ(stOne.refactorizations, stTwo.refactorizations);
            }
            expectSameWeights(r, !c.grows);
        });
    }
}

TEST(QpBoxSolver, BesideASecondFactorTheSchurComplementGrowsIntoHalfTheRoomLeft) {
    // Where a second factor fits with room to spare, the Schur complement
    // that overflows midway at its first limit takes every active variable:
    // no step refactorises, and the weights are those of the
    // refactorisations. Where the room is only that of the first limit, it
    // keeps that limit, to the last bit. The refusal figures stay those of
    // the first limit either way.
    const std::vector<BoxProblem> problems = threeProblems();
    const BoxProblem& b = problems[0];
    constexpr int schurMax = 10, grownMax = 400;
    QpBoxSolver::MemoryPlan first;
    ASSERT_TRUE(planOfTheFirstLimit(b, schurMax, 0, first));
    const GrowthCase cases[] = {
        {"room to spare", first.twoFactors + 64.0 * 1024 * 1024, true},
        {"room for the first limit only", first.twoFactors, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QpBoxSolver kept, grown;
        kept.setSchurLimits(schurMax, 1e9);
        grown.setSchurLimits(schurMax, 1e9, 0, grownMax);
        for (QpBoxSolver* s : {&kept, &grown}) s->setColumnThreads(1);
        ASSERT_TRUE(kept.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        const AvailableMemory available(c.available);
        ASSERT_TRUE(grown.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        const QpBoxSolver::MemoryPlan& plan = grown.memoryPlan();
        ASSERT_TRUE(plan.secondFactor);
        EXPECT_LE(plan.twoFactors, c.available);
        EXPECT_LE(plan.estimate, plan.twoFactors);
        expectSchurLimit(plan, c.grows, schurMax, grownMax, first.solveWork);
        int refactorizations = 0;
        solveEachWithBoth(kept, grown, problems, [&](std::size_t, const BothSolutions& r) {
            refactorizations += r.stTwo.refactorizations;
            if (c.grows)
                EXPECT_EQ(r.stOne.refactorizations, 0);
            else
                EXPECT_EQ(r.stOne.refactorizations, r.stTwo.refactorizations);
            expectSameWeights(r, !c.grows);
        });
        // The first limit overflows: without the growth some step refactorises.
        EXPECT_GT(refactorizations, 0);
    }
}

TEST(QpBoxSolver, WithoutRoomForOneFactorisationTheSolveStopsAndFiguresCountEverything) {
    // The workspace of a factorisation into the stored factor does not fit
    // (the memory went elsewhere after the plan): the solve stops out of
    // memory, before the masked matrix takes the stored factor's place or
    // before H is factorised there again. The refusal's figures count the
    // same things, exactly: the peak in all, and what is available now plus
    // what is held, Schur entries included where some are kept. The plan's
    // own figures stay as they were, and with the memory back both solves
    // go on.
    const std::vector<BoxProblem> problems = threeProblems();
    const BoxProblem& b = problems[0];
    const double oneFactor = roomForOneFactor(b, 0);
    ASSERT_GT(oneFactor, 0.0);
    for (const int schurMax : {0, 10}) {
        SCOPED_TRACE(schurMax == 0 ? "no Schur complement" : "Schur entries held");
        QpBoxSolver s, reference;
        for (QpBoxSolver* solver : {&s, &reference}) {
            solver->setSchurLimits(schurMax, 1e9);
            solver->setColumnThreads(1);
        }
        ASSERT_TRUE(reference.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        {
            const AvailableMemory available(oneFactor);
            ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
        }
        const QpBoxSolver::MemoryPlan plan = s.memoryPlan();
        ASSERT_FALSE(plan.secondFactor);
        // Far less than the allowance for what the plan does not itemise.
        const double little = 1e6;
        for (std::size_t p = 0; p < 2; ++p) {
            SCOPED_TRACE(p == 0 ? "the masked matrix into the stored factor" : "H into the stored factor again");
            const BoxProblem& q = problems[p];
            std::vector<double> x(q.n), expected(q.n);
            QpBoxSolver::Stats st;
            {
                const AvailableMemory available(little);
                EXPECT_EQ(s.solve(q.g.data(), q.lo.data(), q.hi.data(), x.data(), &st),
                          QpBoxSolver::Status::FAILED);
                EXPECT_TRUE(s.outOfMemory());
                EXPECT_FALSE(st.factorShared);
                const double held = plan.held + plan.factor + s.keptBytes();
                if (schurMax > 0) {
                    EXPECT_GT(s.keptBytes(), 0.0);
                }
                const QpBoxSolver::MemoryFigures& refused = s.refusal();
                EXPECT_DOUBLE_EQ(refused.available, little + held);
                EXPECT_DOUBLE_EQ(refused.estimate, QpBoxSolver::MemoryPlan::peak(held + plan.factorWork));
                EXPECT_GT(refused.estimate, refused.available);
                // The plan is the one setMatrix made.
                EXPECT_EQ(s.memoryPlan().estimate, plan.estimate);
                EXPECT_EQ(s.memoryPlan().available, plan.available);
            }
            EXPECT_TRUE(s.ready());
            {
                const AvailableMemory available(oneFactor);
                ASSERT_EQ(s.solve(q.g.data(), q.lo.data(), q.hi.data(), x.data(), &st),
                          QpBoxSolver::Status::OPTIMAL);
            }
            EXPECT_FALSE(s.outOfMemory());
            EXPECT_EQ(s.refusal().estimate, 0.0);
            EXPECT_TRUE(st.factorShared);
            EXPECT_EQ(st.storedRefactorizations, static_cast<int>(p));
            ASSERT_EQ(reference.solve(q.g.data(), q.lo.data(), q.hi.data(), expected.data(), nullptr),
                      QpBoxSolver::Status::OPTIMAL);
            for (int k = 0; k < q.n; ++k) ASSERT_EQ(x[k], expected[k]) << k;
        }
    }
}

// Two problems of one environment with the same entries of Q and the same
// fixed set but other values in Q: each is solved with its own values, in
// whichever order they come.
TEST_F(MosekStandin, SamePatternWithOtherValuesIsSolvedWithItsOwnValues) {
    const Grid g{7, 6, 5};
    const Problem soft = blockWeights(g);
    Problem stiff = soft;
    for (std::size_t e = 0; e < stiff.q.v.size(); ++e)
        if (stiff.q.i[e] == stiff.q.j[e]) stiff.q.v[e] *= 3.0;  // still positive definite
    const Problem* order[] = {&soft, &stiff, &soft};
    std::vector<std::vector<double>> solutions;
    for (const Problem* p : order) {
        SCOPED_TRACE(p == &soft ? "the first values" : "the other values");
        const Result r = runTask(env, *p);
        ASSERT_TRUE(accepted(r.status)) << r.log;
        EXPECT_LT(optimalityError(*p, r.x), 1e-9) << r.log;
        solutions.push_back(r.x);
    }
    // The values matter: the two optima are far apart.
    double largest = 0.0;
    for (int j = 0; j < soft.n; ++j) largest = std::max(largest, std::fabs(solutions[0][j] - solutions[1][j]));
    EXPECT_GT(largest, 1e-3);
}

TEST(QpBoxSolver, VariablesThatLeaveTheActiveSetAreHeldAtZeroInTheSchurFactor) {
    // A weight-like problem whose active set loses variables at later steps
    // (the far face at 0, two corners at 1, a point inside at 0): those stay
    // in the factor of the Schur complement with a zero multiplier, where
    // taking them out would refactorise it. The minimiser must be the one the
    // refactorisations find, and the factor that of the kept entries over
    // every variable it holds.
    const Grid grid{24, 12, 8};
    Problem p;
    p.n = grid.count();
    p.q = biharmonic(grid);
    for (int y = 0; y < grid.ny; ++y)
        for (int z = 0; z < grid.nz; ++z) p.fix.push_back({grid.id(grid.nx - 1, y, z), 0.0});
    p.fix.push_back({grid.id(0, 0, 0), 1.0});
    p.fix.push_back({grid.id(grid.nx / 3, grid.ny - 1, grid.nz - 1), 1.0});
    p.fix.push_back({grid.id(grid.nx / 2, grid.ny / 2, grid.nz / 2), 0.0});
    const BoxProblem b = reduce(p);

    QpBoxSolver reference;
    reference.setSchurLimits(0, 0.0);
    ASSERT_TRUE(reference.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
    std::vector<double> expected(b.n);
    QpBoxSolver::Stats referenceStats;
    ASSERT_EQ(reference.solve(b.g.data(), b.lo.data(), b.hi.data(), expected.data(), &referenceStats),
              QpBoxSolver::Status::OPTIMAL);
    EXPECT_GT(referenceStats.refactorizations, 0);

    QpBoxSolver s;
    ASSERT_TRUE(s.setMatrix(b.n, b.v.size(), b.i.data(), b.j.data(), b.v.data()));
    std::vector<double> x(b.n);
    QpBoxSolver::Stats st;
    ASSERT_EQ(s.solve(b.g.data(), b.lo.data(), b.hi.data(), x.data(), &st), QpBoxSolver::Status::OPTIMAL);
    EXPECT_EQ(st.refactorizations, 0);
    EXPECT_GT(st.schurHeld, 4);
    for (int k = 0; k < b.n; ++k) EXPECT_NEAR(x[k], expected[k], 1e-9) << k;
    for (int k : s.schurFactorVariables()) EXPECT_TRUE(x[k] == b.lo[k] || x[k] == b.hi[k]) << k;
    EXPECT_LE(s.schurFactorError(), 1e-13);
}

// === The analysis's nested dissection of the negative couplings

namespace {

// The lower and upper triangles of a symmetric matrix given by the lower
// triangle's triplets (with every diagonal entry), in CHOLMOD's form, as the
// solver's analysis sees them.
class SymmetricMatrix {
  public:
    SymmetricMatrix(int n, const Triplets& t) {
        cholmod_start(&cc_);
        cholmod_triplet* T = cholmod_allocate_triplet(n, n, t.v.size() + n, -1, CHOLMOD_REAL, &cc_);
        auto* Ti = static_cast<int*>(T->i);
        auto* Tj = static_cast<int*>(T->j);
        auto* Tx = static_cast<double*>(T->x);
        std::size_t k = 0;
        for (int d = 0; d < n; ++d, ++k) Ti[k] = Tj[k] = d, Tx[k] = 0.0;
        for (std::size_t e = 0; e < t.v.size(); ++e, ++k) Ti[k] = t.i[e], Tj[k] = t.j[e], Tx[k] = t.v[e];
        T->nnz = k;
        lower_ = cholmod_triplet_to_sparse(T, k, &cc_);
        cholmod_free_triplet(&T, &cc_);
        upper_ = cholmod_transpose(lower_, 1, &cc_);
    }
    ~SymmetricMatrix() {
        cholmod_free_sparse(&upper_, &cc_);
        cholmod_free_sparse(&lower_, &cc_);
        cholmod_finish(&cc_);
    }
    SymmetricMatrix(const SymmetricMatrix&) = delete;
    SymmetricMatrix& operator=(const SymmetricMatrix&) = delete;

    std::vector<int> dissection() const {
        std::vector<int> perm;
        EXPECT_TRUE(qp_detail::couplingDissection(lower_, upper_, perm));
        return perm;
    }
    // Entries of the Cholesky factor in the given elimination order, or in
    // CHOLMOD's own with this ordering method.
    double factorEntries(const std::vector<int>* perm, int method = CHOLMOD_METIS) {
        cc_.nmethods = 1;
        cc_.method[0].ordering = perm ? CHOLMOD_GIVEN : method;
        cholmod_factor* L =
            cholmod_analyze_p(lower_, perm ? const_cast<int*>(perm->data()) : nullptr, nullptr, 0, &cc_);
        EXPECT_NE(L, nullptr);
        cholmod_free_factor(&L, &cc_);
        return cc_.lnz;
    }

  private:
    cholmod_common cc_;
    cholmod_sparse* lower_ = nullptr;
    cholmod_sparse* upper_ = nullptr;
};

bool isPermutation(const std::vector<int>& perm, int n) {
    if (static_cast<int>(perm.size()) != n) return false;
    std::vector<char> seen(n, 0);
    for (int v : perm) {
        if (v < 0 || v >= n || seen[v]) return false;
        seen[v] = 1;
    }
    return true;
}

}  // namespace

TEST(QpOrdering, DissectionOfAVoxelGridFillsAboutAsLittleAsMetisOnTheWholeGraph) {
    // 2·L², L the grid Laplacian: its negative entries are the nearest
    // neighbours only, and a separator of those must be thickened to one of
    // the matrix (entries reach two steps). On the voxel grids of five meshes
    // the factor had 4 to 11 % more entries than with METIS; a separator left
    // thin lets fill through it and the factor grows by half or more.
    struct Case {
        const char* name;
        Grid grid;
        int hole;  // 0: none; 1: a slab cut but for a bridge; 2: every fifth cell
    } cases[] = {
        {"block", {24, 24, 24}, 0}, {"slab with a bridge", {40, 20, 14}, 1}, {"sieve", {30, 30, 12}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid& g = c.grid;
        std::vector<bool> cut;
        if (c.hole) {
            cut.assign(g.count(), false);
            for (int x = 0; x < g.nx; ++x)
                for (int y = 0; y < g.ny; ++y)
                    for (int z = 0; z < g.nz; ++z) {
                        const int a = g.id(x, y, z);
                        cut[a] = c.hole == 1 ? (x == g.nx / 2 && y > 2) : (a % 5 == 0);
                    }
        }
        SymmetricMatrix m(g.count(), biharmonic(g, cut));
        const std::vector<int> perm = m.dissection();
        ASSERT_TRUE(isPermutation(perm, g.count()));
        const double metis = m.factorEntries(nullptr);
        const double ours = m.factorEntries(&perm);
        EXPECT_LE(ours, 1.15 * metis) << "METIS " << metis << ", dissection " << ours;
    }
}

TEST(QpOrdering, MatricesWithoutNegativeCouplingsAreOrderedWhole) {
    // No graph to dissect: AMD on the whole matrix, as CHOLMOD would order
    // it. Loose variables beside a dissected part are ordered too.
    const int n = 2000;
    Triplets diagonal, positive, mixed;
    for (int k = 0; k < n; ++k) {
        diagonal.add(k, k, 1.0);
        positive.add(k, k, 4.0);
        if (k > 0) positive.add(k, k - 1, 1.0);
        // A chain of negative couplings over the first half, the rest loose.
        mixed.add(k, k, 2.0);
        if (k > 0 && k < n / 2) mixed.add(k, k - 1, -1.0);
    }
    struct Case {
        const char* name;
        const Triplets& t;
        bool whole;
    } cases[] = {
        {"diagonal", diagonal, true}, {"positive chain", positive, true}, {"half a chain", mixed, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymmetricMatrix m(n, c.t);
        const std::vector<int> perm = m.dissection();
        ASSERT_TRUE(isPermutation(perm, n));
        if (c.whole) {
            EXPECT_EQ(m.factorEntries(&perm), m.factorEntries(nullptr, CHOLMOD_AMD));
        }
    }
    Triplets single;
    single.add(0, 0, 1.0);
    SymmetricMatrix one(1, single);
    EXPECT_EQ(one.dissection(), std::vector<int>{0});
}

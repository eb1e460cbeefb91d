/*
 * Solves quadratic problems with bounds on the variables behind a C interface of environments and
 * tasks. The input calls collect the objective, bounds and constraint entries in a task and clear
 * its solved flag when they change the problem. MSK_optimizetrm then turns single-variable rows
 * into bounds, takes out the variables whose value is already known and passes the rest to a
 * QpBoxSolver; the result calls read what it left in the task. The environment owns its tasks and
 * keeps the latest factor, which they share without a lock, so tasks of one environment must be
 * optimised one after another.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QpBoxSolver.h"
#include "mosek_standin.h"

// Sections:
//   1. Environment and task records
//   2. Problem input calls
//   3. Presolve: single-variable rows become bounds, fixed variables leave
//   4. Optimisation with the environment's reusable factorisation
//   5. Results

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();

// A log callback with the opaque handle that is passed back to it; a null func means that nothing
// is linked.
struct Stream {
    MSKuserhandle_t handle = nullptr;
    MSKstreamfunc func = nullptr;
};

// The quadratic objective's triplets (lower triangle). Never changed once
// stored: a task and the factor built from them share them, and a new
// MSK_putqobj stores new ones.
struct QuadraticTerms {
    std::vector<MSKint32t> qi, qj;
    std::vector<double> qv;
    // Compares entry by entry and in order: the same matrix with its triplets in another order
    // counts as different, which costs a new factorisation but never a wrong reuse.
    bool operator==(const QuadraticTerms& o) const { return qi == o.qi && qj == o.qj && qv == o.qv; }
};

// The factor of the free block of Q, with what it was built from.
struct FactorCache {
    std::shared_ptr<const QuadraticTerms> q;
    // 1 where the variable is left out of the factor, because its bounds coincide or because it is
    // idle.
    std::vector<unsigned char> fixedMask;  // per original variable
    QpBoxSolver solver;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

// === 1. Records

struct MskEnvironment {
    Stream log;
    // Owned here. MSK_deletetask takes its task out of the set, so that MSK_deleteenv does not
    // delete it a second time.
    std::set<MskTask*> tasks;
    // Null until the first factorisation, and again after one that failed.
    std::unique_ptr<FactorCache> cache;
};

struct MskTask {
    MskEnvironment* env = nullptr;
    Stream log;
    std::map<int32_t, int32_t> intParams;
    // Problem.
    int numVar = 0, numCon = 0;
    // Starts as an empty list, not as null, so the code may dereference it for a task that never
    // got a quadratic objective.
    std::shared_ptr<const QuadraticTerms> q = std::make_shared<const QuadraticTerms>();
    std::vector<double> c;
    std::vector<MSKboundkeye> varKey, conKey;
    std::vector<double> varLo, varHi, conLo, conHi;
    // A position holds one value: putting it again replaces the old one. Explicit zeros stay in
    // the map and are passed over by presolve.
    std::map<std::pair<int32_t, int32_t>, double> a;  // (row, column) → value
    // Last solve.
    bool solved = false;
    MSKsolstae status = MSK_SOL_STA_UNKNOWN;
    // In the caller's numbering, with fixed and idle variables filled in.
    std::vector<double> x;
    double objectiveValue = 0.0;
    double kktError = 0.0;
    double seconds = 0.0;
    double memoryEstimate = 0.0, memoryAvailable = 0.0;
    std::string reason;

    // The task's own stream goes before the environment's; with neither linked nothing is
    // formatted. The buffer cuts a message after 511 characters.
    void print(const char* format, ...) const {
        const Stream& s = log.func ? log : env->log;
        if (!s.func) return;
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        s.func(s.handle, buffer);
    }
};

namespace {
bool validKey(MSKboundkeye bk) {
    return bk >= MSK_BK_LO && bk <= MSK_BK_RA;
}

// Interval of a bound key (a NaN value makes the interval empty).
void interval(MSKboundkeye bk, double bl, double bu, double& lo, double& hi) {
    switch (bk) {
        case MSK_BK_LO:
            lo = bl;
            hi = INF;
            break;
        case MSK_BK_UP:
            lo = -INF;
            hi = bu;
            break;
        // Only bl counts for this key; bu is ignored even when it differs.
        case MSK_BK_FX:
            lo = bl;
            hi = bl;
            break;
        case MSK_BK_FR:
            lo = -INF;
            hi = INF;
            break;
        default:
            lo = bl;
            hi = bu;
            break;
    }
}
}  // namespace

MSKrescodee MSK_makeenv(MSKenv_t* env, const char*) {
    if (!env) return MSK_RES_ERR_NULL_ARGUMENT;
    *env = new MskEnvironment;
    return MSK_RES_OK;
}

MSKrescodee MSK_initenv(MSKenv_t env) {
    return env ? MSK_RES_OK : MSK_RES_ERR_NULL_ARGUMENT;
}

MSKrescodee MSK_linkfunctoenvstream(MSKenv_t env, MSKstreamtypee stream, MSKuserhandle_t handle,
                                    MSKstreamfunc func) {
    if (!env) return MSK_RES_ERR_NULL_ARGUMENT;
    if (stream != MSK_STREAM_LOG) return MSK_RES_ERR_ARGUMENT;
    env->log = Stream{handle, func};
    return MSK_RES_OK;
}

// Deletes the remaining tasks directly, because MSK_deletetask would erase from the set during the
// loop. Task handles the caller still holds are invalid afterwards.
MSKrescodee MSK_deleteenv(MSKenv_t* env) {
    if (!env || !*env) return MSK_RES_ERR_NULL_ARGUMENT;
    for (MskTask* t : (*env)->tasks) delete t;
    delete *env;
    *env = nullptr;
    return MSK_RES_OK;
}

// The two size arguments are ignored, since the arrays grow in MSK_appendcons and MSK_appendvars.
// The new task belongs to the environment until one of the two delete calls releases it.
MSKrescodee MSK_maketask(MSKenv_t env, MSKint32t, MSKint32t, MSKtask_t* task) {
    if (!env || !task) return MSK_RES_ERR_NULL_ARGUMENT;
    *task = new MskTask;
    (*task)->env = env;
    env->tasks.insert(*task);
    return MSK_RES_OK;
}

// Reaches into the environment to deregister the task, so the environment must still exist. The
// handle is set to null, and a second call with it returns an error instead of deleting twice.
MSKrescodee MSK_deletetask(MSKtask_t* task) {
    if (!task || !*task) return MSK_RES_ERR_NULL_ARGUMENT;
    (*task)->env->tasks.erase(*task);
    delete *task;
    *task = nullptr;
    return MSK_RES_OK;
}

MSKrescodee MSK_putintparam(MSKtask_t task, MSKiparame param, MSKint32t value) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    task->intParams[static_cast<int32_t>(param)] = value;
    return MSK_RES_OK;
}

MSKrescodee MSK_linkfunctotaskstream(MSKtask_t task, MSKstreamtypee stream, MSKuserhandle_t handle,
                                     MSKstreamfunc func) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (stream != MSK_STREAM_LOG) return MSK_RES_ERR_ARGUMENT;
    task->log = Stream{handle, func};
    return MSK_RES_OK;
}

// === 2. Problem input

MSKrescodee MSK_putmaxnumvar(MSKtask_t task, MSKint32t n) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    // The size is checked for its sign and not stored; the same holds for the two calls below.
    return n < 0 ? MSK_RES_ERR_ARGUMENT : MSK_RES_OK;
}

MSKrescodee MSK_putmaxnumcon(MSKtask_t task, MSKint32t m) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    return m < 0 ? MSK_RES_ERR_ARGUMENT : MSK_RES_OK;
}

MSKrescodee MSK_putmaxnumanz(MSKtask_t task, MSKint64t nz) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    return nz < 0 ? MSK_RES_ERR_ARGUMENT : MSK_RES_OK;
}

MSKrescodee MSK_appendcons(MSKtask_t task, MSKint32t num) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (num < 0) return MSK_RES_ERR_ARGUMENT;
    task->numCon += num;
    // resize fills only the new rows, so earlier bounds survive. A new row is free and restricts
    // nothing until MSK_putbound gives it an interval.
    task->conKey.resize(task->numCon, MSK_BK_FR);
    task->conLo.resize(task->numCon, -INF);
    task->conHi.resize(task->numCon, INF);
    task->solved = false;
    return MSK_RES_OK;
}

MSKrescodee MSK_appendvars(MSKtask_t task, MSKint32t num) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (num < 0) return MSK_RES_ERR_ARGUMENT;
    task->numVar += num;
    // New variables are fixed at 0. One that never gets a bound through MSK_putbound therefore
    // leaves the problem with the value 0, unless a row contradicts that.
    task->varKey.resize(task->numVar, MSK_BK_FX);
    task->varLo.resize(task->numVar, 0.0);
    task->varHi.resize(task->numVar, 0.0);
    task->c.resize(task->numVar, 0.0);
    task->solved = false;
    return MSK_RES_OK;
}

MSKrescodee MSK_putqobj(MSKtask_t task, MSKint32t num, const MSKint32t* qi, const MSKint32t* qj,
                        const MSKrealt* qv) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (num < 0) return MSK_RES_ERR_ARGUMENT;
    if (num > 0 && (!qi || !qj || !qv)) return MSK_RES_ERR_NULL_ARGUMENT;
    // The whole list is checked before the task changes, so a refused call keeps the previous
    // objective.
    for (MSKint32t k = 0; k < num; ++k) {
        if (qi[k] < 0 || qj[k] < 0 || qi[k] >= task->numVar || qj[k] >= task->numVar)
            return MSK_RES_ERR_INDEX;
        // Only the lower triangle is accepted: entry (5, 2) passes, (2, 5) is refused. An
        // off-diagonal entry stands for both symmetric positions.
        if (qi[k] < qj[k] || !std::isfinite(qv[k])) return MSK_RES_ERR_ARGUMENT;
    }
    task->solved = false;
    // The weights of every handle put the same terms into a task of their
    // own: those the environment's factor holds are shared, not copied (a
    // copy is written into fresh pages, which cost more than reading these).
    const FactorCache* cache = task->env ? task->env->cache.get() : nullptr;
    // The sizes must be compared first, because std::equal reads num entries from the cached lists
    // without knowing their length.
    if (cache && cache->q->qv.size() == static_cast<std::size_t>(num) &&
        std::equal(qi, qi + num, cache->q->qi.begin()) && std::equal(qj, qj + num, cache->q->qj.begin()) &&
        std::equal(qv, qv + num, cache->q->qv.begin())) {
        // Sharing the pointer also lets MSK_optimizetrm recognise the matrix by address, without
        // comparing the lists again.
        task->q = cache->q;
        return MSK_RES_OK;
    }
    auto terms = std::make_shared<QuadraticTerms>();
    terms->qi.assign(qi, qi + num);
    terms->qj.assign(qj, qj + num);
    terms->qv.assign(qv, qv + num);
    task->q = std::move(terms);
    return MSK_RES_OK;
}

MSKrescodee MSK_putcj(MSKtask_t task, MSKint32t j, MSKrealt cj) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (j < 0 || j >= task->numVar) return MSK_RES_ERR_INDEX;
    if (!std::isfinite(cj)) return MSK_RES_ERR_ARGUMENT;
    task->c[j] = cj;
    task->solved = false;
    return MSK_RES_OK;
}

MSKrescodee MSK_putbound(MSKtask_t task, MSKaccmodee accmode, MSKint32t i, MSKboundkeye bk, MSKrealt bl,
                         MSKrealt bu) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    // NaN is refused even in a value that the key ignores. Infinite values pass; presolve later
    // reports a variable with a lower end of +∞ or an upper end of -∞ as infeasible.
    if (!validKey(bk) || std::isnan(bl) || std::isnan(bu)) return MSK_RES_ERR_ARGUMENT;
    double lo, hi;
    interval(bk, bl, bu, lo, hi);
    if (accmode == MSK_ACC_VAR) {
        if (i < 0 || i >= task->numVar) return MSK_RES_ERR_INDEX;
        task->varKey[i] = bk;
        task->varLo[i] = lo;
        task->varHi[i] = hi;
    } else if (accmode == MSK_ACC_CON) {
        if (i < 0 || i >= task->numCon) return MSK_RES_ERR_INDEX;
        task->conKey[i] = bk;
        task->conLo[i] = lo;
        task->conHi[i] = hi;
    } else {
        return MSK_RES_ERR_ARGUMENT;
    }
    task->solved = false;
    return MSK_RES_OK;
}

MSKrescodee MSK_putaijlist(MSKtask_t task, MSKint32t num, const MSKint32t* subi, const MSKint32t* subj,
                           const MSKrealt* valij) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (num < 0) return MSK_RES_ERR_ARGUMENT;
    if (num > 0 && (!subi || !subj || !valij)) return MSK_RES_ERR_NULL_ARGUMENT;
    // Checking and writing are separate passes, so that an error in a late entry does not leave
    // the matrix half updated.
    for (MSKint32t k = 0; k < num; ++k) {
        if (subi[k] < 0 || subi[k] >= task->numCon || subj[k] < 0 || subj[k] >= task->numVar)
            return MSK_RES_ERR_INDEX;
        if (!std::isfinite(valij[k])) return MSK_RES_ERR_ARGUMENT;
    }
    // Where the list names a position twice, the later value wins.
    for (MSKint32t k = 0; k < num; ++k) task->a[{subi[k], subj[k]}] = valij[k];
    task->solved = false;
    return MSK_RES_OK;
}

// === 3. Presolve

namespace {

// Folds every constraint into the bounds of its single variable. Returns
// MSK_RES_OK, or the reason why the problem cannot be solved here;
// "infeasible" is set when two requirements contradict each other.
MSKrescodee presolve(const MskTask& t, std::vector<double>& lo, std::vector<double>& hi, bool& infeasible,
                     std::string& reason) {
    infeasible = false;
    // Works on copies: the task keeps the bounds as they were given, and a later solve with
    // changed rows starts from them again.
    lo = t.varLo;
    hi = t.varHi;
    std::vector<int> rowCount(t.numCon, 0);
    std::vector<int32_t> rowVar(t.numCon, -1);
    std::vector<double> rowCoef(t.numCon, 0.0);
    // rowVar and rowCoef keep the last nonzero entry of a row, which is its only one when rowCount
    // is 1; other rows never use them.
    for (const auto& [pos, v] : t.a) {
        if (v == 0.0) continue;
        const int32_t r = pos.first;
        ++rowCount[r];
        rowVar[r] = pos.second;
        rowCoef[r] = v;
    }
    for (int r = 0; r < t.numCon; ++r) {
        // A free row is skipped before its entries are counted against it, so it may involve
        // several variables.
        if (t.conKey[r] == MSK_BK_FR) continue;
        const double rl = t.conLo[r], rh = t.conHi[r];
        if (rowCount[r] == 0) {
            // An empty row has the value 0, so it holds exactly when its interval contains 0.
            if (rl > 0.0 || rh < 0.0) {
                infeasible = true;
                reason = "constraint " + std::to_string(r) + " has no entries and excludes 0";
                // Infeasibility is an answer, not an error: the code stays MSK_RES_OK and the
                // caller has to look at the flag.
                return MSK_RES_OK;
            }
            continue;
        }
        if (rowCount[r] > 1) {
            reason = "constraint " + std::to_string(r) + " involves several variables";
            return MSK_RES_ERR_UNSUPPORTED;
        }
        const int32_t j = rowVar[r];
        const double a = rowCoef[r];
        double l = rl / a, h = rh / a;
        // Dividing by a negative coefficient turns the interval round: -2x in [-6, 4] gives l = 3
        // and h = -2, swapped to x in [-2, 3]. Infinite ends change sides in the same way.
        if (a < 0.0) std::swap(l, h);
        // Intersects with what is already there, so several rows on one variable and its own
        // bounds all count.
        lo[j] = std::max(lo[j], l);
        hi[j] = std::min(hi[j], h);
    }
    for (int j = 0; j < t.numVar; ++j) {
        // The division above can make two equal requirements differ in their last bits, so ends
        // may cross by a relative 1e-12; with both ends near 3 that is about 4e-12.
        const double tol = 1e-12 * (1.0 + std::max(std::isfinite(lo[j]) ? std::fabs(lo[j]) : 0.0,
                                                   std::isfinite(hi[j]) ? std::fabs(hi[j]) : 0.0));
        // The infinite ends need tests of their own: with lo and hi both +∞ the first comparison
        // is false, yet no finite value fits.
        if (lo[j] > hi[j] + tol || lo[j] == INF || hi[j] == -INF) {
            infeasible = true;
            reason = "the requirements on variable " + std::to_string(j) + " contradict each other";
            return MSK_RES_OK;
        }
        // Ends that crossed within the tolerance are made exactly equal, because the code further
        // on recognises a fixed variable by lo == hi.
        if (lo[j] > hi[j]) lo[j] = hi[j];
    }
    return MSK_RES_OK;
}

// Parts of the problem that nothing ties to a value: the connected
// components of Q's graph that hold no fixed variable and no linear term and
// whose bounds admit 0. Where Q is positive semi-definite there, the
// objective is never negative and 0 reaches it: those variables take 0. (Such
// a block is often singular, a part of a grid that no handle reaches, and
// would otherwise have to be factorised with a shift.) Their blocks are
// checked together with one factorisation; where that finds them not
// convex, they stay in the problem, whose factorisation then reports it.
// Returns the mask and the number of such parts.
std::vector<unsigned char> idleParts(const MskTask& t, const std::vector<double>& lo,
                                     const std::vector<double>& hi, int& parts) {
    const int n = t.numVar;
    const QuadraticTerms& q = *t.q;
    const std::vector<int32_t> part = graphParts(n, q.qv.size(), q.qi.data(), q.qj.data(), q.qv.data());
    // A part is tied when one of its variables is fixed, has a linear term
    // or must not be 0.
    std::vector<unsigned char> tied(n, 0);
    // The mark goes to the part's label, so one tied variable keeps its whole part in the problem.
    for (int j = 0; j < n; ++j)
        if (lo[j] == hi[j] || t.c[j] != 0.0 || lo[j] > 0.0 || hi[j] < 0.0) tied[part[j]] = 1;
    std::vector<unsigned char> idle(n, 0);
    std::vector<int32_t> index(n, -1);
    int count = 0;
    parts = 0;
    for (int j = 0; j < n; ++j) {
        idle[j] = !tied[part[j]];
        if (!idle[j]) continue;
        // Numbers the idle variables in ascending order, which keeps the entries copied below in
        // the lower triangle.
        index[j] = count++;
        // Counts parts by their label, which relies on a part being labelled with the index of one
        // of its own variables.
        if (part[j] == j) ++parts;
    }
    // With nothing idle there is nothing to check, and the extra factorisation is saved.
    if (count == 0) return idle;
    std::vector<int32_t> qi, qj;
    std::vector<double> qv;
    for (std::size_t e = 0; e < q.qv.size(); ++e) {
        if (!idle[q.qi[e]]) continue;
        qi.push_back(index[q.qi[e]]);
        qj.push_back(index[q.qj[e]]);
        qv.push_back(q.qv[e]);
    }
    QpBoxSolver check;
    // Success is taken as the proof of convexity; the factor itself is dropped on return. On
    // failure all the parts go back together, since one joint factorisation does not tell which of
    // them caused it.
    if (!check.setMatrix(count, qv.size(), qi.data(), qj.data(), qv.data())) {
        parts = 0;
        std::fill(idle.begin(), idle.end(), 0);
    }
    return idle;
}

}  // namespace

// === 4. Optimisation

namespace {

// "1234 MB" (decimal), or "unknown" for a negative figure.
std::string megabytes(double bytes) {
    if (bytes < 0.0) return "unknown";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

// A template because the solver's plan and its refusal both serve as source; only the estimate and
// available members are needed.
template <class Figures>
void noteMemory(MskTask& t, const Figures& figures) {
    t.memoryEstimate = figures.estimate;
    t.memoryAvailable = figures.available;
}

// Why the problem stops for lack of memory; the figures are the task's.
MSKrescodee outOfSpace(MskTask& t) {
    t.reason = "the factorization and the solves need about " + megabytes(t.memoryEstimate) + " of memory, " +
               megabytes(t.memoryAvailable) + " are available";
    return MSK_RES_ERR_SPACE;
}

}  // namespace

// Runs presolve, removes fixed and idle variables, obtains a factor for the rest, solves, and puts
// the values back into the caller's numbering. The result code goes both to the return value and
// to trmcode, if that is given. An infeasible problem returns MSK_RES_TRM_STALL, and only the
// solution status tells it from a solve that reached no accurate solution.
MSKrescodee MSK_optimizetrm(MSKtask_t task, MSKrescodee* trmcode) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    const auto start = std::chrono::steady_clock::now();
    MskTask& t = *task;
    MskEnvironment& env = *t.env;
    // Set before any work, together with neutral results: after an early stop the result calls
    // answer with x = 0 and an infinite error, not with leftovers of an earlier solve.
    t.solved = true;
    t.status = MSK_SOL_STA_UNKNOWN;
    t.x.assign(t.numVar, 0.0);
    t.objectiveValue = 0.0;
    t.kktError = INF;
    t.memoryEstimate = t.memoryAvailable = 0.0;
    t.reason.clear();
    // All returns below go through this, so that the time, the log lines and trmcode are set on
    // every path. t.reason must be filled in before it is called with a failure code.
    auto finish = [&](MSKrescodee code) {
        t.seconds = seconds(start);
        if (code != MSK_RES_OK) t.print("Optimizer stopped: %s\n", t.reason.c_str());
        t.print("Optimizer terminated. Time: %.3f s\n", t.seconds);
        if (trmcode) *trmcode = code;
        return code;
    };

    t.print("Problem: %d variables, %d constraints, %zu quadratic objective entries\n", t.numVar, t.numCon,
            t.q->qv.size());

    std::vector<double> lo, hi;
    bool infeasible = false;
    const MSKrescodee pre = presolve(t, lo, hi, infeasible, t.reason);
    if (pre != MSK_RES_OK) return finish(pre);
    if (infeasible) {
        t.status = MSK_SOL_STA_PRIM_INFEAS_CER;
        t.print("Presolve: the problem is infeasible\n");
        return finish(MSK_RES_TRM_STALL);
    }

    // Fixed variables and the idle parts leave the problem; the free ones
    // are renumbered.
    int parts = 0;
    const std::vector<unsigned char> idle = idleParts(t, lo, hi, parts);
    std::vector<unsigned char> fixedMask(t.numVar);
    // Maps a variable to its place among the free ones, or -1; freeVars is the inverse. With
    // variables 0 and 2 of four fixed, freeIndex is {-1, 0, -1, 1} and freeVars is {1, 3}.
    std::vector<int32_t> freeIndex(t.numVar, -1);
    std::vector<int32_t> freeVars;
    std::vector<double> xFull(t.numVar, 0.0);
    int idleCount = 0;
    for (int j = 0; j < t.numVar; ++j) {
        // The exact comparison is enough because presolve has already closed ends that crossed by
        // rounding.
        fixedMask[j] = lo[j] == hi[j] || idle[j];
        idleCount += idle[j];
        if (fixedMask[j]) {
            xFull[j] = idle[j] ? 0.0 : lo[j];
        } else {
            freeIndex[j] = static_cast<int32_t>(freeVars.size());
            freeVars.push_back(j);
        }
    }
    const int nf = static_cast<int>(freeVars.size());
    // The two groups do not overlap: equal bounds tie a part, so an idle variable never has them
    // and can be subtracted separately.
    t.print("Presolve: %d variables fixed, %d free\n", t.numVar - nf - idleCount, nf);
    if (idleCount > 0)
        t.print("Presolve: %d variables in %d parts without a fixed variable or a linear term take 0\n",
                idleCount, parts);

    // Linear term of the free block: c_F + Q_FE x_E.
    std::vector<double> g(nf), flo(nf), fhi(nf);
    for (int k = 0; k < nf; ++k) {
        g[k] = t.c[freeVars[k]];
        flo[k] = lo[freeVars[k]];
        fhi[k] = hi[freeVars[k]];
    }
    const QuadraticTerms& q = *t.q;
    for (std::size_t e = 0; e < q.qv.size(); ++e) {
        const int32_t i = q.qi[e], j = q.qj[e];
        const int32_t fi = freeIndex[i], fj = freeIndex[j];
        // Only entries with exactly one free end matter here. An entry of -1 at (5, 2), with 5
        // free and variable 2 fixed at 3, adds -3 to the linear term of variable 5. Entries
        // between two free variables belong to the solver's matrix, and those between two removed
        // ones only shift the objective by a constant.
        if (fi >= 0 && fj < 0) {
            g[fi] += q.qv[e] * xFull[j];
        } else if (fj >= 0 && fi < 0) {
            g[fj] += q.qv[e] * xFull[i];
        }
    }

    // The environment's factor serves when Q and the fixed set are the same.
    FactorCache* cache = env.cache.get();
    // Bounds and linear terms may differ between the problems, since the factor depends only on Q
    // and on which variables are left out. The address comparison comes first, so the lists are
    // compared in full only when they are separate objects.
    const bool reuse = cache && cache->solver.ready() && cache->fixedMask == fixedMask &&
                       (cache->q == t.q || *cache->q == q);
    if (reuse) {
        t.print("Factorization: reused from the previous problem\n");
    } else {
        // The old factor is released before the new one is computed, so the two need not fit into
        // memory together.
        env.cache.reset(new FactorCache);
        cache = env.cache.get();
        // The factor keeps the task's terms (shared, not copied) and the
        // fixed set; the free block goes to the solver renumbered.
        cache->q = t.q;
        cache->fixedMask = fixedMask;
        const bool factored = cache->solver.setMatrix(nf, q.qv.size(), q.qi.data(), q.qj.data(), q.qv.data(),
                                                      freeIndex.data(), t.numVar);
        noteMemory(t, cache->solver.memoryPlan());
        if (!factored) {
            // The solver's verdict and figures have to be read before the reset below destroys it.
            // The reset is needed so that the next task does not find a record without a usable
            // factor.
            const bool space = cache->solver.outOfMemory();
            if (space) noteMemory(t, cache->solver.refusal());
            env.cache.reset();
            if (space) return finish(outOfSpace(t));
            t.reason = "the quadratic objective is not convex or could not be factorized";
            return finish(MSK_RES_ERR_NOT_CONVEX);
        }
        const QpBoxSolver::MemoryPlan& plan = cache->solver.memoryPlan();
        t.print(
            "Factorization: %d unknowns, %.3f s on %d BLAS threads%s; memory: about %s of %s available "
            "(%s with a second factor), %s for kept columns, %d column threads, up to %d variables in the "
            "Schur complement\n",
            nf, cache->solver.factorSeconds(), cache->solver.factorizationThreads(),
            cache->solver.regularized() ? " (singular: shifted and refined)" : "",
            megabytes(plan.estimate).c_str(), megabytes(plan.available).c_str(),
            megabytes(plan.twoFactors).c_str(), megabytes(plan.columnBudget).c_str(), plan.columnThreads,
            plan.schurLimit);
    }
    // Needed on the reuse path, where the figures were zeroed at the start and no factorisation
    // has set them again.
    noteMemory(t, cache->solver.memoryPlan());

    std::vector<double> xf(nf);
    QpBoxSolver::Stats stats;
    const QpBoxSolver::Status status =
        cache->solver.solve(g.data(), flo.data(), fhi.data(), xf.data(), &stats);
    if (cache->solver.outOfMemory()) {
        // Not even the workspace of one factorisation fits beside what the
        // solver holds (the memory went elsewhere meanwhile); the figures
        // count everything, as the plan's do.
        noteMemory(t, cache->solver.refusal());
        return finish(outOfSpace(t));
    }
    if (stats.storedRefactorizations > 0)
        t.print("Factorization: the stored matrix again, in the place a masked one had taken\n");
    // Stays empty when nothing was factorised again, so the message below prints nothing in its
    // place.
    char factorTime[64] = "";
    if (stats.refactorizations + stats.storedRefactorizations > 0)
        std::snprintf(factorTime, sizeof factorTime, "%s, %.3f s",
                      stats.factorShared ? " in the stored factor's place" : "", stats.factorSeconds);
    t.print(
        "Active set: %d steps (%d on the stored factor with %d extra columns, %d refactorizations%s), "
        "%d at lower bound, %d at upper bound\n",
        stats.iterations, stats.schurSteps, stats.schurColumns, stats.refactorizations, factorTime,
        stats.activeLower, stats.activeUpper);
    char threads[32] = "";
    if (stats.columnThreads > 1)
        std::snprintf(threads, sizeof threads, " on %d threads", stats.columnThreads);
    t.print("Solves: %d single (%.3f s), %d for the extra columns (%.3f s%s)%s\n", stats.solves,
            stats.solveSeconds, stats.blockSolves, stats.blockSeconds, threads,
            stats.columnsKept ? "" : ", columns not kept");
    // xFull already holds the fixed values and the zeros of the idle parts; only the free places
    // are written.
    for (int k = 0; k < nf; ++k) xFull[freeVars[k]] = xf[k];
    t.x = xFull;
    t.kktError = stats.kktError;

    // Objective of the whole problem, ½xᵀQx + cᵀx.
    double f = 0.0;
    for (std::size_t e = 0; e < q.qv.size(); ++e) {
        const double term = q.qv[e] * t.x[q.qi[e]] * t.x[q.qj[e]];
        // The list holds one triangle, so an off-diagonal entry counts twice and the factor ½
        // cancels. With entries 2 at (0, 0) and -1 at (1, 0) and x = (1, 3), the sum is 0.5·2 - 3
        // = -2.
        f += q.qi[e] == q.qj[e] ? 0.5 * term : term;
    }
    for (int j = 0; j < t.numVar; ++j) f += t.c[j] * t.x[j];
    t.objectiveValue = f;

    switch (status) {
        case QpBoxSolver::Status::OPTIMAL:
            t.status = MSK_SOL_STA_OPTIMAL;
            break;
        case QpBoxSolver::Status::NEAR_OPTIMAL:
            t.status = MSK_SOL_STA_NEAR_OPTIMAL;
            break;
        // The point, its objective and its error are already stored, so the caller can still read
        // them along with the status UNKNOWN.
        default:
            t.status = MSK_SOL_STA_UNKNOWN;
            t.reason = "no accurate solution was reached";
            return finish(MSK_RES_TRM_STALL);
    }
    return finish(MSK_RES_OK);
}

// === 5. Results

MSKrescodee MSK_solutionsummary(MSKtask_t task, MSKstreamtypee stream) {
    if (!task) return MSK_RES_ERR_NULL_ARGUMENT;
    if (stream != MSK_STREAM_LOG) return MSK_RES_ERR_ARGUMENT;
    // An unsolved task is reported in the log and is not an error.
    if (!task->solved) {
        task->print("Solution summary: not solved\n");
        return MSK_RES_OK;
    }
    const char* name = "UNKNOWN";
    switch (task->status) {
        case MSK_SOL_STA_OPTIMAL:
            name = "OPTIMAL";
            break;
        case MSK_SOL_STA_NEAR_OPTIMAL:
            name = "NEAR_OPTIMAL";
            break;
        case MSK_SOL_STA_PRIM_INFEAS_CER:
            name = "PRIMAL_INFEASIBLE_CER";
            break;
        default:
            break;
    }
    // After a solve that stopped early the objective prints as 0 and the error as inf, the values
    // set at the start of MSK_optimizetrm.
    task->print("Interior-point solution: status %s, primal objective %.12g, optimality error %.2e\n", name,
                task->objectiveValue, task->kktError);
    return MSK_RES_OK;
}

// Changing the problem after a solve makes the answer UNKNOWN again, although the old values are
// still in the task.
MSKrescodee MSK_getsolsta(MSKtask_t task, MSKsoltypee whichsol, MSKsolstae* solsta) {
    if (!task || !solsta) return MSK_RES_ERR_NULL_ARGUMENT;
    if (whichsol != MSK_SOL_ITR) return MSK_RES_ERR_ARGUMENT;
    *solsta = task->solved ? task->status : MSK_SOL_STA_UNKNOWN;
    return MSK_RES_OK;
}

// Gives the memory figures in bytes, without asking whether the task is solved. They are 0 before
// the first solve and after one that ended in presolve.
MSKrescodee MSK_getdouinf(MSKtask_t task, MSKdinfiteme whichdinf, MSKrealt* dvalue) {
    if (!task || !dvalue) return MSK_RES_ERR_NULL_ARGUMENT;
    switch (whichdinf) {
        case MSK_DINF_MEMORY_ESTIMATE:
            *dvalue = task->memoryEstimate;
            return MSK_RES_OK;
        case MSK_DINF_MEMORY_AVAILABLE:
            *dvalue = task->memoryAvailable;
            return MSK_RES_OK;
    }
    return MSK_RES_ERR_ARGUMENT;
}

MSKrescodee MSK_getsolutionslice(MSKtask_t task, MSKsoltypee whichsol, MSKsoliteme solitem, MSKint32t first,
                                 MSKint32t last, MSKrealt* values) {
    if (!task || !values) return MSK_RES_ERR_NULL_ARGUMENT;
    if (whichsol != MSK_SOL_ITR || solitem != MSK_SOL_ITEM_XX) return MSK_RES_ERR_ARGUMENT;
    // The range is half open: first = 2 and last = 5 copy three values, and first == last copies
    // none.
    if (first < 0 || last < first || last > task->numVar) return MSK_RES_ERR_INDEX;
    // This also guards the copy: x has numVar entries only while solved is set, because
    // MSK_appendvars raises numVar and clears the flag.
    if (!task->solved) return MSK_RES_ERR_ARGUMENT;
    std::copy(task->x.begin() + first, task->x.begin() + last, values);
    return MSK_RES_OK;
}

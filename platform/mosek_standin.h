#pragma once
// Stand-in for the part of the MOSEK 7 C interface that the weight computation
// uses, backed by our own solver (QpBoxSolver, a sparse active-set method on
// CHOLMOD). Calls, argument orders and the numeric codes the callers pass are
// those of that interface; the implementation and its log text are ours.
//
//   [X] environments and tasks: make/init/delete, log streams linked to a callback
//   [X] sizes: putmaxnumvar/con/anz (accepted as hints), appendcons, appendvars
//   [X] objective: quadratic part (lower triangle, ½xᵀQx convention) and linear part
//   [X] bounds of variables and constraints: lower, upper, fixed, free, ranged
//   [X] linear constraint matrix by triplets (a position set twice keeps the last value)
//   [X] optimise, solution summary, solution status, primal values of the
//       interior-point solution
//   [X] integer parameters: accepted and recorded, no effect
//   [X] out of memory: before the numeric factorisation the memory it and the
//       solves will need is estimated from the symbolic analysis and compared
//       with what the system has available; when it does not fit the
//       optimisation stops with MSK_RES_ERR_SPACE, and two information items
//       of the stand-in's own (MSK_getdouinf) give the estimate and the
//       available memory, both in all (the peak of everything the problem
//       holds, and what was available before it held anything). A large
//       active set that needs a second factor where there is no room for
//       one is factorised in the stored factor's place instead; the next
//       task factorises Q there again.
//   [ ] constraint rows with more than one non-zero: the problem is reported as
//       failed (status unknown). Rows with one non-zero are folded into the
//       variable's bounds; repeated rows are fine, contradicting ones make the
//       problem infeasible (status primal infeasible).
//   [X] presolve: parts of the problem that nothing ties to a value (connected
//       components of Q's graph without a fixed variable or a linear term,
//       where 0 is within the bounds) take 0 and leave the problem, so that
//       the rest is factorised without a shift; a minimiser, since the
//       objective there is never negative
//   [ ] a non-convex Q: reported as failed.
//   [ ] dual values, basic solutions, integer variables, conic constraints.
//
// Factorisations are kept by the environment: a later task with the same Q
// and the same variables fixed by its constraints reuses the earlier task's
// ordering and factor (only the bound values and the linear term differ), so
// the one-task-per-problem calling pattern pays for one factorisation.
//
// Solution status: OPTIMAL when the optimality conditions hold to about 1e-10
// of the problem's scale, NEAR_OPTIMAL to 1e-7, UNKNOWN otherwise.
#include <cstdint>

typedef int32_t MSKint32t;
typedef int64_t MSKint64t;
typedef double MSKrealt;
typedef void* MSKuserhandle_t;
typedef struct MskEnvironment* MSKenv_t;
typedef struct MskTask* MSKtask_t;
typedef void (*MSKstreamfunc)(MSKuserhandle_t handle, const char* text);

enum MSKrescodee : int32_t {
    MSK_RES_OK = 0,
    MSK_RES_ERR_NULL_ARGUMENT = 1001,  // a handle or array argument is null
    MSK_RES_ERR_INDEX = 1002,          // a variable or constraint index out of range
    MSK_RES_ERR_ARGUMENT = 1003,       // a count, key or code out of range
    MSK_RES_ERR_NOT_CONVEX = 1004,     // Q is not positive semi-definite
    MSK_RES_ERR_UNSUPPORTED = 1005,    // outside what the stand-in solves (see above)
    MSK_RES_ERR_SOLVER = 1006,         // the factorisation failed
    MSK_RES_ERR_SPACE = 1051,          // the memory the problem needs is not available
    MSK_RES_TRM_STALL = 1100,          // no accurate solution was reached
};

enum MSKstreamtypee : int32_t { MSK_STREAM_LOG = 0 };
enum MSKaccmodee : int32_t { MSK_ACC_VAR = 0, MSK_ACC_CON = 1 };
enum MSKboundkeye : int32_t { MSK_BK_LO = 0, MSK_BK_UP = 1, MSK_BK_FX = 2, MSK_BK_FR = 3, MSK_BK_RA = 4 };
enum MSKsoltypee : int32_t { MSK_SOL_ITR = 0 };
enum MSKsoliteme : int32_t { MSK_SOL_ITEM_XX = 1 };
enum MSKsolstae : int32_t {
    MSK_SOL_STA_UNKNOWN = 0,
    MSK_SOL_STA_OPTIMAL = 1,
    MSK_SOL_STA_PRIM_INFEAS_CER = 3,
    MSK_SOL_STA_NEAR_OPTIMAL = 8,
};
// Integer parameters are passed by their numeric codes; the stand-in keeps them
// without acting on them.
enum MSKiparame : int32_t {};
// Information items of the last optimisation (the stand-in's own), in bytes:
// the memory the factorisation and the solves need or would have needed, and
// the memory the system had available then (negative when it could not be
// read). Both are 0 before a factorisation was planned.
enum MSKdinfiteme : int32_t { MSK_DINF_MEMORY_ESTIMATE = 1000, MSK_DINF_MEMORY_AVAILABLE = 1001 };

// Environment: holds the log stream and the factorisation reused across tasks.
MSKrescodee MSK_makeenv(MSKenv_t* env, const char* debugFile);
MSKrescodee MSK_initenv(MSKenv_t env);
MSKrescodee MSK_linkfunctoenvstream(MSKenv_t env, MSKstreamtypee stream, MSKuserhandle_t handle,
                                    MSKstreamfunc func);
// Deletes the environment and every task still alive in it; *env := null.
MSKrescodee MSK_deleteenv(MSKenv_t* env);

// Task: one problem. maxnumcon and maxnumvar are capacity hints.
MSKrescodee MSK_maketask(MSKenv_t env, MSKint32t maxnumcon, MSKint32t maxnumvar, MSKtask_t* task);
MSKrescodee MSK_deletetask(MSKtask_t* task);
MSKrescodee MSK_putintparam(MSKtask_t task, MSKiparame param, MSKint32t value);
MSKrescodee MSK_linkfunctotaskstream(MSKtask_t task, MSKstreamtypee stream, MSKuserhandle_t handle,
                                     MSKstreamfunc func);
MSKrescodee MSK_putmaxnumvar(MSKtask_t task, MSKint32t maxnumvar);
MSKrescodee MSK_putmaxnumcon(MSKtask_t task, MSKint32t maxnumcon);
MSKrescodee MSK_putmaxnumanz(MSKtask_t task, MSKint64t maxnumanz);
// New constraints are free (no bound) and new variables fixed at 0, until
// MSK_putbound says otherwise.
MSKrescodee MSK_appendcons(MSKtask_t task, MSKint32t num);
MSKrescodee MSK_appendvars(MSKtask_t task, MSKint32t num);
// Replaces the quadratic objective by ½xᵀQx, Q given by its lower triangle
// (duplicates summed).
MSKrescodee MSK_putqobj(MSKtask_t task, MSKint32t numqonz, const MSKint32t* qosubi,
                        const MSKint32t* qosubj, const MSKrealt* qoval);
MSKrescodee MSK_putcj(MSKtask_t task, MSKint32t j, MSKrealt cj);
MSKrescodee MSK_putbound(MSKtask_t task, MSKaccmodee accmode, MSKint32t i, MSKboundkeye bk,
                         MSKrealt bl, MSKrealt bu);
// Sets entries of the constraint matrix; a position set before takes the new value.
MSKrescodee MSK_putaijlist(MSKtask_t task, MSKint32t num, const MSKint32t* subi, const MSKint32t* subj,
                           const MSKrealt* valij);

// Solves the problem; *trmcode receives MSK_RES_OK or the reason of a failure.
MSKrescodee MSK_optimizetrm(MSKtask_t task, MSKrescodee* trmcode);
// Writes a short summary of the last solve to the task's stream.
MSKrescodee MSK_solutionsummary(MSKtask_t task, MSKstreamtypee stream);
MSKrescodee MSK_getsolsta(MSKtask_t task, MSKsoltypee whichsol, MSKsolstae* solsta);
MSKrescodee MSK_getdouinf(MSKtask_t task, MSKdinfiteme whichdinf, MSKrealt* dvalue);
// Primal values of variables first … last − 1 of the last solve.
MSKrescodee MSK_getsolutionslice(MSKtask_t task, MSKsoltypee whichsol, MSKsoliteme solitem,
                                 MSKint32t first, MSKint32t last, MSKrealt* values);

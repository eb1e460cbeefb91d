#pragma once
// Threads of CHOLMOD's work on the system BLAS (OpenBLAS).
//
// CHOLMOD's supernodal factorisation opens an OpenMP team of four threads for
// the small loops of every supernode (clearing it, scattering its rows), and
// OpenBLAS runs every larger call on a pool of its own whose idle threads keep
// polling with sched_yield for a while before they sleep. Side by side the two
// pools want more threads than there are cores: each OpenMP team waits for
// members that the polling threads keep off the cores, and the polling shows
// as system time. On a busy machine this multiplied the time of a
// factorisation many times over.
//
//   [X] no OpenMP team opened inside CHOLMOD for a scope (the loops of every
//       supernode run on the calling thread; they only clear and copy)
//   [X] OpenBLAS's thread count for a scope (found at run time; another BLAS
//       is left alone)
//   [X] a thread count per computation (blasThreadsFor): one thread where the
//       work is small, else the cores that are free when it starts, so that
//       on a busy machine the threads do not wait for one another behind
//       other programs. The last bits of a large factorisation follow that
//       count; setFixedBlasThreads fixes it where results must repeat bit for
//       bit.

// Below this many floating-point operations a dense computation or a solve
// runs on one thread: it takes well under a second, and threads gain little
// there while on a busy machine they can multiply its time.
constexpr double SMALL_BLAS_FLOPS = 4e9;
// The same for a sparse factorisation. Between its BLAS calls the calling
// thread scatters and assembles on its own while OpenBLAS's idle threads
// poll, so threads pay there only on large factors. Measured on this
// machine's kind, idle, 8 threads against one, the first factorisation of a
// new matrix (where first-touch page faults take half the time): 4·10⁹
// operations (fandisk at resolution 50) 0.34 s against 0.37 s, 9.5·10⁹
// (bunny00) 0.58 s against 0.70 s, each at 7 times the CPU time; 3.8·10¹⁰
// 1.55 s against 2.1 s. The cow at 100 is 2.6·10¹⁰, at 128 7.5·10¹⁰.
constexpr double SMALL_FACTOR_FLOPS = 2e10;

// Threads for a computation of about "flops" operations: 1 below smallBelow
// (SMALL_BLAS_FLOPS, or SMALL_FACTOR_FLOPS for a sparse factorisation), else
// the cores free now (upf_platform::freeCores, which takes about 20 ms to
// measure). The count set by setFixedBlasThreads, when there is one, is
// returned instead.
int blasThreadsFor(double flops, double smallBelow = SMALL_BLAS_FLOPS);

// Fixes the count blasThreadsFor returns (process-wide); 0 or less goes back
// to choosing per computation. For results that must repeat bit for bit.
void setFixedBlasThreads(int threads);

// OpenBLAS's thread count while the object lives; the count found is restored
// by the destructor.
class ScopedBlasThreads {
  public:
    // threads < 1 leaves the count as it is.
    explicit ScopedBlasThreads(int threads);
    ~ScopedBlasThreads();
    ScopedBlasThreads(const ScopedBlasThreads&) = delete;
    ScopedBlasThreads& operator=(const ScopedBlasThreads&) = delete;

    // True when the BLAS is OpenBLAS and the count was set.
    bool applied() const { return applied_; }

  private:
    int saved_ = 0;
    bool applied_ = false;
};

// For a factorisation or a solve on the calling thread: no OpenMP team is
// opened below it (the maximum of active parallel levels is 0 while the
// object lives, restored by the destructor). Must not be created inside a
// parallel region.
class CholmodLoopsOnCallerThread {
  public:
    CholmodLoopsOnCallerThread();
    ~CholmodLoopsOnCallerThread();
    CholmodLoopsOnCallerThread(const CholmodLoopsOnCallerThread&) = delete;
    CholmodLoopsOnCallerThread& operator=(const CholmodLoopsOnCallerThread&) = delete;

  private:
    int savedLevels_ = 0;
};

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
//   [X] OpenBLAS's thread count for a scope (found at run time; another BLAS
//       is left alone)
//   [X] no OpenMP team opened inside CHOLMOD for a scope (the loops of every
//       supernode run on the calling thread)
//   [ ] the polling time of OpenBLAS's idle threads: it is read from the
//       environment (OPENBLAS_THREAD_TIMEOUT) when the library loads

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
    // OpenBLAS's current thread count; 0 when the BLAS is not OpenBLAS.
    static int current();

  private:
    int saved_ = 0;
    bool applied_ = false;
};

// For a factorisation or a solve on the calling thread: OpenBLAS on
// blasThreads threads (see factorizationBlasThreads) and no OpenMP team
// opened below (the maximum of active parallel levels is 0), both restored by
// the destructor. Must not be created inside a parallel region.
class FactorizationThreads {
  public:
    explicit FactorizationThreads(int blasThreads);
    ~FactorizationThreads();
    FactorizationThreads(const FactorizationThreads&) = delete;
    FactorizationThreads& operator=(const FactorizationThreads&) = delete;

  private:
    ScopedBlasThreads blas_;
    int savedLevels_ = 0;
};

// The OpenBLAS threads a factorisation gets: the cores the rest of the
// machine leaves idle by its load average, at least two (one where OpenMP's
// maximum is one) and at most OpenMP's maximum (OMP_NUM_THREADS, else the
// cores). On a busy machine more threads only wait for each other's turn.
int factorizationBlasThreads();

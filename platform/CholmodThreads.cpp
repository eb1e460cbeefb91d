/*
 * Picks thread counts for the BLAS and applies them for a scope. blasThreadsFor only returns a
 * number; a ScopedBlasThreads has to put it into effect. Both scope classes save the setting they
 * find and write it back when destroyed, so nested scopes must end in reverse order.
 */
#include "CholmodThreads.h"

#include <dlfcn.h>
#include <omp.h>

#include <atomic>

#include "System.h"

namespace {

// OpenBLAS's thread controls, looked up once; null with another BLAS.
struct OpenBlas {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
    OpenBlas() {
        get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
        set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
        // Both or neither: ScopedBlasThreads tests only set before it calls get.
        if (!get || !set) get = nullptr, set = nullptr;
    }
};

const OpenBlas& openBlas() {
    static const OpenBlas blas;
    return blas;
}

std::atomic<int> fixedThreads{0};

}  // namespace

int blasThreadsFor(double flops, double smallBelow) {
    const int fixed = fixedThreads.load();
    if (fixed > 0) return fixed;
    // Written as a negation so that a NaN estimate also gives one thread.
    if (!(flops >= smallBelow)) return 1;
    return upf_platform::freeCores();
}

void setFixedBlasThreads(int threads) {
    fixedThreads.store(threads > 0 ? threads : 0);
}

ScopedBlasThreads::ScopedBlasThreads(int threads) {
    const OpenBlas& blas = openBlas();
    if (threads < 1 || !blas.set) return;
    saved_ = blas.get();
    if (saved_ != threads) blas.set(threads);
    applied_ = true;
}

ScopedBlasThreads::~ScopedBlasThreads() {
    if (applied_ && openBlas().get() != saved_) openBlas().set(saved_);
}

CholmodLoopsOnCallerThread::CholmodLoopsOnCallerThread() : savedLevels_(omp_get_max_active_levels()) {
    omp_set_max_active_levels(0);
}

CholmodLoopsOnCallerThread::~CholmodLoopsOnCallerThread() {
    omp_set_max_active_levels(savedLevels_);
}

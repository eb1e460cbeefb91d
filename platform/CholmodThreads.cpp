#include "CholmodThreads.h"

#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// OpenBLAS's thread controls, looked up once; null with another BLAS.
struct OpenBlas {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
    OpenBlas() {
        get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
        set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
        if (!get || !set) get = nullptr, set = nullptr;
    }
};

const OpenBlas& openBlas() {
    static const OpenBlas blas;
    return blas;
}

}  // namespace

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

int ScopedBlasThreads::current() {
    const OpenBlas& blas = openBlas();
    return blas.get ? blas.get() : 0;
}

FactorizationThreads::FactorizationThreads(int blasThreads)
    : blas_(blasThreads), savedLevels_(omp_get_max_active_levels()) {
    omp_set_max_active_levels(0);
}

FactorizationThreads::~FactorizationThreads() {
    omp_set_max_active_levels(savedLevels_);
}

int factorizationBlasThreads() {
    const int most = std::max(1, omp_get_max_threads());
    double load = 0.0;
    if (getloadavg(&load, 1) != 1) return most;
    // The cores the rest of the machine leaves idle; the load average counts
    // the calling thread too, which is one of the BLAS's threads.
    const long idle = static_cast<long>(omp_get_num_procs()) - std::lround(load) + 1;
    return static_cast<int>(std::clamp<long>(idle, std::min(2, most), most));
}

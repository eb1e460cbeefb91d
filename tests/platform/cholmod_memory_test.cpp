#include "CholmodMemory.h"

#include <SuiteSparse_config.h>
#include <cholmod.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t LARGE_PAGE = 2u << 20;

std::size_t nonZeroBytes(const unsigned char* p, std::size_t bytes) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes; ++i) count += p[i] != 0;
    return count;
}

}  // namespace

// Every byte is written, the last partial page included, whatever the number
// of threads against the number of pages; nothing beyond the end.
TEST(CholmodMemory, PrefaultWritesZerosOverTheWholeRangeOnly) {
    struct Case {
        std::size_t bytes;
        int threads;
    };
    const Case cases[] = {{3 * LARGE_PAGE + 1234, 1}, {3 * LARGE_PAGE + 1234, 2}, {3 * LARGE_PAGE + 1234, 8},
                          {LARGE_PAGE / 2, 8},        {5 * LARGE_PAGE, 3},        {1, 4}};
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(c.bytes + 64, 0xAB);
        prefaultZeros(buffer.data(), c.bytes, c.threads);
        EXPECT_EQ(nonZeroBytes(buffer.data(), c.bytes), 0u) << c.bytes << " bytes, " << c.threads << " threads";
        for (std::size_t i = c.bytes; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAB) << "written past the end at " << i << " (" << c.bytes << " bytes)";
    }
}

// Once installed, CHOLMOD's calloc gives zeros for a large block also where
// the C library hands back memory it had given out before, and its malloc
// and free still serve blocks of every size.
TEST(CholmodMemory, InstalledAllocatorGivesZeroedLargeBlocksAndFreesBoth) {
    useCholmodPrefaultingAllocator();
    useCholmodPrefaultingAllocator();  // a second call changes nothing
    const std::size_t count = PREFAULT_BYTES / sizeof(double) + 3;
    // Large blocks from the heap, kept there when freed: a freed dirty block
    // is then what the next allocation gets (fresh pages would be zero
    // anyway). Under a sanitizer's allocator the settings may not apply, and
    // the blocks are fresh.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    {
        void* dirty = std::malloc(4 * PREFAULT_BYTES);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xEF, 4 * PREFAULT_BYTES);
        std::free(dirty);
    }
    for (int round = 0; round < 2; ++round) {
        auto* block = static_cast<double*>(SuiteSparse_config.calloc_func(count, sizeof(double)));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % LARGE_PAGE, 0u) << "not on a large page";
        EXPECT_EQ(nonZeroBytes(reinterpret_cast<unsigned char*>(block), count * sizeof(double)), 0u)
            << "round " << round;
        std::memset(block, 0xCD, count * sizeof(double));  // dirty for the next round
        SuiteSparse_config.free_func(block);
    }
    void* small = SuiteSparse_config.malloc_func(100);
    void* large = SuiteSparse_config.malloc_func(PREFAULT_BYTES + 1);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, PREFAULT_BYTES + 1);
    // Grown by the C library's realloc, which keeps the contents.
    auto* grown = static_cast<unsigned char*>(SuiteSparse_config.realloc_func(large, 2 * PREFAULT_BYTES));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 1);
    EXPECT_EQ(grown[PREFAULT_BYTES], 1);
    SuiteSparse_config.free_func(grown);
    SuiteSparse_config.free_func(small);
    // A count whose bytes overflow is refused, not wrapped around (to 32 MB here).
    EXPECT_EQ(SuiteSparse_config.calloc_func(SIZE_MAX / 8 + 1 + (std::size_t{32} << 20) / 8, 8), nullptr);
}

// A factorisation whose factor takes large blocks solves as before.
TEST(CholmodMemory, FactorInLargeBlocksSolvesTheSystem) {
    useCholmodPrefaultingAllocator();
    cholmod_common cc;
    cholmod_start(&cc);
    // A 3D 7-point Laplacian plus the identity on 32³ points: its factor
    // takes more than PREFAULT_BYTES.
    const int side = 32, n = side * side * side;
    cholmod_triplet* T = cholmod_allocate_triplet(n, n, 4 * n, -1, CHOLMOD_REAL, &cc);
    ASSERT_NE(T, nullptr);
    auto add = [&](int i, int j, double v) {
        static_cast<int*>(T->i)[T->nnz] = i;
        static_cast<int*>(T->j)[T->nnz] = j;
        static_cast<double*>(T->x)[T->nnz] = v;
        ++T->nnz;
    };
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int i = (z * side + y) * side + x;
                add(i, i, 7.0);
                if (x > 0) add(i, i - 1, -1.0);
                if (y > 0) add(i, i - side, -1.0);
                if (z > 0) add(i, i - side * side, -1.0);
            }
    cholmod_sparse* A = cholmod_triplet_to_sparse(T, 0, &cc);
    cholmod_factor* L = cholmod_analyze(A, &cc);
    ASSERT_TRUE(L && cholmod_factorize(A, L, &cc));
    EXPECT_GT(cc.lnz * sizeof(double), static_cast<double>(PREFAULT_BYTES));
    cholmod_dense* b = cholmod_ones(n, 1, CHOLMOD_REAL, &cc);
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, L, b, &cc);
    ASSERT_NE(x, nullptr);
    // Residual of A x = 1, with A applied from its triplets (lower triangle).
    std::vector<double> r(n, -1.0);
    const double* xv = static_cast<const double*>(x->x);
    for (std::size_t k = 0; k < T->nnz; ++k) {
        const int i = static_cast<int*>(T->i)[k], j = static_cast<int*>(T->j)[k];
        const double v = static_cast<double*>(T->x)[k];
        r[i] += v * xv[j];
        if (i != j) r[j] += v * xv[i];
    }
    double worst = 0.0;
    for (double e : r) worst = std::max(worst, std::fabs(e));
    EXPECT_LT(worst, 1e-10);
    cholmod_free_dense(&x, &cc);
    cholmod_free_dense(&b, &cc);
    cholmod_free_factor(&L, &cc);
    cholmod_free_sparse(&A, &cc);
    cholmod_free_triplet(&T, &cc);
    cholmod_finish(&cc);
}

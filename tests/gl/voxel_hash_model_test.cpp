// The probe-offset computation and the CPU model of the column hash: the
// ordering, duplicate and displacement rules of the insertion and the run
// filling of the conversion, checked without a GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "ColumnHashModel.h"
#include "ProbeOffsets.h"

namespace {

using colvoxer_detail::OffsetPair;
using Model = ColumnHashModel;

// computeOffsets draws from std::rand, so seeding first makes the table depend on hRes and seed
// alone.
std::vector<Model::Offset> offsetsFor(uint32_t hRes, unsigned seed) {
    std::srand(seed);
    const auto computed = colvoxer_detail::computeOffsets(hRes);
    return std::vector<Model::Offset>(computed.begin(), computed.end());
}

// A depth value whose layer at resolution v is exactly "layer".
uint32_t depthAtLayer(uint32_t layer, uint32_t v) {
    // Rounds layer * MAX_DEPTH / v up to the first depth of the layer, then steps 7 further in.
    // The product is taken in 64 bits to avoid overflow. Layer 8 of 16 gives half of MAX_DEPTH,
    // rounded up, plus 7.
    return uint32_t((uint64_t(layer) * Model::MAX_DEPTH + v - 1) / v) + 7;
}

}  // namespace

TEST(ProbeOffsets, FileNameFollowsHashSide) {
    EXPECT_EQ(colvoxer_detail::offsetFileName(4096), "4096.0256.offsets.raw");
    EXPECT_EQ(colvoxer_detail::offsetFileName(1024), "1024.0256.offsets.raw");
    EXPECT_EQ(colvoxer_detail::offsetFileName(64), "0064.0256.offsets.raw");
}

TEST(ProbeOffsets, TorusDistanceTakesTheShorterWay) {
    EXPECT_EQ(colvoxer_detail::torusDistance2({0, 0}, {0, 0}, 64), 0u);
    // Along x the way round is 64 - 62 = 2, squared 4. In the next case y differs by 58, or 6 the
    // other way, which adds 36.
    EXPECT_EQ(colvoxer_detail::torusDistance2({1, 0}, {63, 0}, 64), 4u);
    EXPECT_EQ(colvoxer_detail::torusDistance2({63, 2}, {1, 60}, 64), 4u + 36u);
    EXPECT_EQ(colvoxer_detail::torusDistance2({0, 0}, {8192, 8192}, 16384), 2u * 8192u * 8192u);
}

TEST(ProbeOffsets, SpreadDistinctAndReproducible) {
    // A side of 16 has just 16 * 16 = 256 cells, so there 256 distinct offsets must use every cell
    // once.
    for (uint32_t hRes : {16u, 64u, 1024u, 4096u}) {
        SCOPED_TRACE(hRes);
        const auto a = offsetsFor(hRes, 1234);
        ASSERT_EQ(a.size(), 256u);
        std::set<std::pair<uint32_t, uint32_t>> seen;
        for (const auto& o : a) {
            EXPECT_LT(o[0], hRes);
            EXPECT_LT(o[1], hRes);
            seen.insert({o[0], o[1]});
        }
        EXPECT_EQ(seen.size(), 256u);  // element 0 included
        EXPECT_EQ(offsetsFor(hRes, 1234), a);
    }
}

TEST(ProbeOffsets, EachElementIsTheFarthestCandidate) {
    // Replays the draws of one seed and checks the greedy choice directly.
    const uint32_t hRes = 1024;
    std::srand(99);
    std::vector<OffsetPair> draws(256 + 1024);
    for (auto& d : draws) {
        // The order of the calls matters: the second coordinate is drawn before the first, and the
        // 256 initial pairs come before the 1024 candidates.
        d[1] = uint32_t(std::rand()) % hRes;
        d[0] = uint32_t(std::rand()) % hRes;
    }
    std::srand(99);
    const auto offsets = colvoxer_detail::computeOffsets(hRes);
    EXPECT_EQ(offsets[0], draws[0]);
    for (uint32_t k : {1u, 2u, 17u, 255u}) {
        uint32_t best = 0;
        OffsetPair choice{};
        for (size_t c = 256; c < draws.size(); ++c) {
            // Starts above any real distance: at side 1024 the largest is 2 * 512^2 = 524288.
            uint32_t m = 1u << 30;
            for (uint32_t i = 0; i < k; ++i) m = std::min(m, colvoxer_detail::torusDistance2(draws[c], offsets[i], hRes));
            // The strict comparison lets the first of equally far candidates win. A candidate
            // already in the table has distance 0 and can't be taken again.
            if (m > best) {
                best = m;
                choice = draws[c];
            }
        }
        EXPECT_EQ(offsets[k], choice) << "k = " << k;
    }
}

class ColumnHashModelTest : public ::testing::TestWithParam<Model::Mode> {
protected:
    // H is the side of the hash table, V that of the column grid and its number of layers. The H -
    // 1 masks further down need H to be a power of two.
    static constexpr uint32_t H = 64, V = 16;
    Model model{H, V, offsetsFor(H, 7)};
};

TEST_P(ColumnHashModelTest, ClearedTable) {
    for (uint32_t c = 0; c < H * H; ++c) {
        ASSERT_EQ(model.keyWord(c), 0u);
        ASSERT_EQ(model.dataWord(c), Model::CLEAR_DATA);
    }
    // The map holds one more than the oldest age, so 1 stands for no keys.
    for (uint32_t m : model.maxAge()) ASSERT_EQ(m, 1u);
    for (uint8_t b : model.convert()) ASSERT_EQ(b, 0);
}

TEST_P(ColumnHashModelTest, ColumnKeysSortedNearestFirstInAnyOrder) {
    std::vector<uint32_t> depths{10, 30, 20};
    // next_permutation stops after the last order, so it must start from the sorted one to visit
    // all six.
    std::sort(depths.begin(), depths.end());
    do {
        model.clear();
        for (uint32_t d : depths) EXPECT_TRUE(model.insert(GetParam(), 3, 4, d, 0, d));
        const auto keys = model.columnKeys(3, 4);
        ASSERT_EQ(keys.size(), 3u);
        // Larger depth values come first and take the lower ages. The depth was also passed as
        // data, which shows up under Ref64 only.
        EXPECT_EQ(keys[0].key, Model::pack(1, 30, 0));
        EXPECT_EQ(keys[1].key, Model::pack(2, 20, 0));
        EXPECT_EQ(keys[2].key, Model::pack(3, 10, 0));
        // The map is 128 cells wide for 16 columns, so column (3, 4) starts at (24, 32), index 24
        // + 32 * 128 = 4120. The oldest key there has age 3, hence 4.
        const uint32_t maxAge = model.maxAge()[(3 * 128 / V) + (4 * 128 / V) * 128];
        EXPECT_EQ(maxAge, 4u);
        if (GetParam() == Model::Mode::Ref64) {
            EXPECT_EQ(keys[0].data, 30u);
            EXPECT_EQ(keys[2].data, 10u);
        } else {
            EXPECT_EQ(keys[0].data, Model::CLEAR_DATA);
        }
    } while (std::next_permutation(depths.begin(), depths.end()));
}

TEST_P(ColumnHashModelTest, Duplicates) {
    EXPECT_TRUE(model.insert(GetParam(), 5, 5, 100, 1, 9));
    // A repeated fragment counts as a success though it adds no key.
    EXPECT_TRUE(model.insert(GetParam(), 5, 5, 100, 1, 9));
    EXPECT_EQ(model.columnKeys(5, 5).size(), 1u);
    // Another data word: one key for the 32-bit routine, two for the 64-bit
    // ones with the larger data first.
    EXPECT_TRUE(model.insert(GetParam(), 5, 5, 100, 1, 12));
    const auto keys = model.columnKeys(5, 5);
    if (GetParam() == Model::Mode::Ref64) {
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].data, 12u);
        EXPECT_EQ(keys[1].data, 9u);
        EXPECT_EQ(keys[1].key, Model::pack(2, 100, 1));
    } else {
        EXPECT_EQ(keys.size(), 1u);
    }
    // Facing 1 sorts before facing 0 at the same depth.
    EXPECT_TRUE(model.insert(GetParam(), 6, 5, 100, 0));
    EXPECT_TRUE(model.insert(GetParam(), 6, 5, 100, 1));
    const auto mixed = model.columnKeys(6, 5);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(Model::facing(mixed[0].key), 1u);
}

TEST_P(ColumnHashModelTest, ColumnDisplacedToAgeTwo) {
    // Column b owns a key of age 2 in the first probe cell of column a.
    const auto offsets = offsetsFor(H, 7);
    const uint32_t ax = 2, ay = 9;
    const uint32_t cx = (ax + offsets[0][0]) & (H - 1), cy = (ay + offsets[0][1]) & (H - 1);
    // Solves b + offsets[1] = (cx, cy) backwards. Unsigned subtraction wraps and the mask brings
    // it into 0 to 63, so b's second key probes the cell that a probes first.
    const uint32_t bx = (cx - offsets[1][0]) & (H - 1), by = (cy - offsets[1][1]) & (H - 1);
    const uint32_t entry = depthAtLayer(12, V), exit = depthAtLayer(8, V);
    // Order 0 puts b in first, so a must move on; order 1 lets a settle first, so b must evict it.
    // Both have to end the same way.
    for (int order = 0; order < 2; ++order) {
        model.clear();
        if (order == 1) {
            model.insert(GetParam(), ax, ay, entry, 1);
            model.insert(GetParam(), ax, ay, exit, 0);
        }
        model.insert(GetParam(), bx, by, 4000000, 1);
        model.insert(GetParam(), bx, by, 3000000, 0);
        if (order == 0) {
            model.insert(GetParam(), ax, ay, exit, 0);
            model.insert(GetParam(), ax, ay, entry, 1);
        }
        // The key of age 2 holds the cell against a's key of age 1, so a's nearest key moves on to
        // age 2.
        EXPECT_EQ(model.keyWord(model.cellIndex(cx, cy)), Model::pack(2, 3000000, 0));
        const auto keys = model.columnKeys(ax, ay);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].age, 2u);
        EXPECT_EQ(keys[0].key, Model::pack(2, entry, 1));
        // The conversion still finds the run: layers 3 to 7.
        const auto volume = model.convert();
        std::vector<int> column;
        for (uint32_t z = 0; z < V; ++z) column.push_back(volume[ax + ay * V + z * V * V]);
        // Depth runs against z: the entry in layer 12 lands at 15 - 12 = 3 and the exit in layer 8
        // at 15 - 8 = 7. Values fall by one for each step from the nearer end, 255 to 253.
        EXPECT_EQ(column, (std::vector<int>{0, 0, 0, 255, 254, 253, 254, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_P(ColumnHashModelTest, ConversionPairsEntriesWithNextExit) {
    // Column (1, 1): entry, entry, exit, exit (nested surfaces) fills from the
    // first entry to the first exit only. Column (2, 1): a lone exit first.
    model.insert(GetParam(), 1, 1, depthAtLayer(14, V), 1);
    model.insert(GetParam(), 1, 1, depthAtLayer(12, V), 1);
    model.insert(GetParam(), 1, 1, depthAtLayer(10, V), 0);
    model.insert(GetParam(), 1, 1, depthAtLayer(2, V), 0);
    model.insert(GetParam(), 2, 1, depthAtLayer(13, V), 0);
    model.insert(GetParam(), 2, 1, depthAtLayer(11, V), 1);
    model.insert(GetParam(), 2, 1, depthAtLayer(9, V), 0);
    const auto volume = model.convert();
    auto column = [&](uint32_t x, uint32_t y) {
        std::vector<int> c;
        for (uint32_t z = 0; z < V; ++z) c.push_back(volume[x + y * V + z * V * V]);
        return c;
    };
    // Entry 14 and exit 10 give z = 1 to 5; the entry at 12 lies inside the open run and the exit
    // at 2 finds none open.
    EXPECT_EQ(column(1, 1), (std::vector<int>{0, 255, 254, 253, 254, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The exit at 13 has no entry before it and is skipped; 11 and 9 give z = 4 to 6.
    EXPECT_EQ(column(2, 1), (std::vector<int>{0, 0, 0, 0, 255, 254, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    size_t nonZero = std::count_if(volume.begin(), volume.end(), [](uint8_t b) { return b != 0; });
    EXPECT_EQ(nonZero, 5u + 3u);
}

TEST_P(ColumnHashModelTest, FinalTableDoesNotDependOnInsertionOrder) {
    // A crowded small table: many keys per column and many collisions.
    std::mt19937 rng(5);
    struct Fragment {
        uint32_t x, y, depth, facing, data;
    };
    std::vector<Fragment> fragments;
    for (int i = 0; i < 1500; ++i) {
        // About six fragments fall on each of the 256 columns, and depths from just 64 values make
        // ties common.
        fragments.push_back({uint32_t(rng() % V), uint32_t(rng() % V), uint32_t(rng() % 64) * 1000,
                             uint32_t(rng() % 2), uint32_t(rng() % 3)});
    }
    fragments.insert(fragments.end(), fragments.begin(), fragments.begin() + 200);  // duplicates
    model.clear();
    for (const auto& f : fragments) model.insert(GetParam(), f.x, f.y, f.depth, f.facing, f.data);
    const auto words = model.words();
    const auto maxAge = model.maxAge();
    // A failed insertion would drop a key, and which one could depend on the order.
    ASSERT_EQ(model.failures(), 0u);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(fragments.begin(), fragments.end(), rng);
        model.clear();
        for (const auto& f : fragments) model.insert(GetParam(), f.x, f.y, f.depth, f.facing, f.data);
        EXPECT_EQ(model.words(), words);
        EXPECT_EQ(model.maxAge(), maxAge);
    }
}

INSTANTIATE_TEST_SUITE_P(InsertModes, ColumnHashModelTest, ::testing::Values(Model::Mode::Ref32, Model::Mode::Ref64),
                         [](const auto& info) { return info.param == Model::Mode::Ref32 ? "Ref32" : "Ref64"; });

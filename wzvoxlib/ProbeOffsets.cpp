#include "ProbeOffsets.h"

#include <cstdio>
#include <cstdlib>

namespace colvoxer_detail {

namespace {

// Smallest of (d - H)^2, (d + H)^2 and d^2 for one axis, in unsigned 32-bit.
uint32_t axisDistance2(int32_t d, int32_t h) {
    const auto sq = [](int32_t v) { return uint32_t(v) * uint32_t(v); };
    uint32_t best = sq(d);
    const uint32_t below = sq(d - h);
    const uint32_t above = sq(d + h);
    if (below < best) best = below;
    if (above < best) best = above;
    return best;
}

OffsetPair drawPosition(uint32_t hRes) {
    OffsetPair p;
    // The first draw is the row, the second the column.
    p[1] = uint32_t(std::rand()) % hRes;
    p[0] = uint32_t(std::rand()) % hRes;
    return p;
}

}  // namespace

uint32_t torusDistance2(const OffsetPair& a, const OffsetPair& b, uint32_t hRes) {
    const int32_t h = int32_t(hRes);
    return axisDistance2(int32_t(a[0]) - int32_t(b[0]), h) + axisDistance2(int32_t(a[1]) - int32_t(b[1]), h);
}

std::string offsetFileName(uint32_t hRes) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d.%04d.offsets.raw", int(hRes), int(NUM_OFFSETS));
    return name;
}

std::vector<OffsetPair> computeOffsets(uint32_t hRes) {
    std::vector<OffsetPair> offsets(NUM_OFFSETS);
    for (auto& o : offsets) o = drawPosition(hRes);
    std::vector<OffsetPair> pool(CANDIDATE_POOL);
    for (auto& c : pool) c = drawPosition(hRes);

    // === Farthest-point selection
    // minDist[c] is the distance of candidate c to the nearest chosen element;
    // keeping it up to date with only the newest element gives the same
    // minimum as rescanning all chosen elements at every step.
    constexpr uint32_t FAR = 1u << 30;
    std::vector<uint32_t> minDist(pool.size(), FAR);
    for (uint32_t k = 1; k < NUM_OFFSETS; ++k) {
        const OffsetPair& newest = offsets[k - 1];
        uint32_t bestDist = 0;
        size_t best = pool.size();
        for (size_t c = 0; c < pool.size(); ++c) {
            const uint32_t d = torusDistance2(pool[c], newest, hRes);
            if (d < minDist[c]) minDist[c] = d;
            if (minDist[c] > bestDist) {
                bestDist = minDist[c];
                best = c;
            }
        }
        if (best < pool.size()) {
            offsets[k] = pool[best];
            continue;
        }
        // The pool is exhausted (tiny torus): take the farthest cell of the
        // whole torus from the elements chosen so far.
        OffsetPair chosen{0, 0};
        bestDist = 0;
        for (uint32_t y = 0; y < hRes; ++y) {
            for (uint32_t x = 0; x < hRes; ++x) {
                const OffsetPair cell{x, y};
                uint32_t m = FAR;
                for (uint32_t i = 0; i < k; ++i) {
                    const uint32_t d = torusDistance2(cell, offsets[i], hRes);
                    if (d < m) m = d;
                }
                if (m > bestDist) {
                    bestDist = m;
                    chosen = cell;
                }
            }
        }
        offsets[k] = chosen;
    }
    return offsets;
}

}  // namespace colvoxer_detail

/*
 * Keeps fragments in a hash of square columns where the larger word always wins a cell, and reads
 * them back as solid runs of voxels. An insertion probes from age 1 upwards; a key it displaces is
 * carried on in its place, so one call can move several keys. As age sits in the top byte, older
 * keys beat younger ones, and at equal age the nearer depth wins. Reading back relies on this,
 * since it leaves each column's keys sorted near to far.
 */
#include "ColumnHashModel.h"

#include <algorithm>
#include <utility>

ColumnHashModel::ColumnHashModel(uint32_t hRes, uint32_t voxRes, std::vector<Offset> offsets, uint32_t mRes)
    : hRes_(hRes), voxRes_(voxRes), mRes_(mRes), offsets_(std::move(offsets)) {
    clear();
}

void ColumnHashModel::clear() {
    words_.assign(size_t(2) * hRes_ * hRes_, 0);
    for (size_t c = 0; c < size_t(hRes_) * hRes_; ++c) words_[2 * c] = CLEAR_DATA;
    maxAge_.assign(size_t(mRes_) * mRes_, 1);
    failures_ = 0;
}

uint32_t ColumnHashModel::probeCell(uint32_t x, uint32_t y, uint32_t a) const {
    const Offset& o = offsets_[a - 1];
    return cellIndex((x + o[0]) & (hRes_ - 1), (y + o[1]) & (hRes_ - 1));
}

// Stores one past the age, so the initial 1 means no key yet. Entries only grow: an eviction does
// not lower them.
void ColumnHashModel::raiseMaxAge(uint32_t colX, uint32_t colY, uint32_t a) {
    const uint32_t i = (colX * mRes_ / voxRes_) & (mRes_ - 1);
    const uint32_t j = (colY * mRes_ / voxRes_) & (mRes_ - 1);
    uint32_t& m = maxAge_[i + j * mRes_];
    m = std::max(m, a + 1);
}

bool ColumnHashModel::insert(Mode mode, uint32_t x, uint32_t y, uint32_t d, uint32_t f, uint32_t data) {
    // The entry in hand: key in the high word, data in the low word. The
    // 32-bit routine compares keys only and never writes data.
    const bool wide = mode == Mode::Ref64;
    uint64_t entry = (uint64_t(pack(1, d, f)) << 32) | (wide ? data : 0);
    uint32_t colX = x, colY = y;
    uint32_t probes = 0;
    while (probes++ < MAX_PROBES) {
        const uint32_t key = uint32_t(entry >> 32);
        const uint32_t a = age(key);
        const uint32_t cell = probeCell(colX, colY, a);
        uint32_t& keyRef = words_[2 * cell + 1];
        uint32_t& dataRef = words_[2 * cell];
        const uint64_t old = wide ? ((uint64_t(keyRef) << 32) | dataRef) : (uint64_t(keyRef) << 32);
        // In Ref64 the data must match too; equal keys with different data take separate cells.
        if (old == entry) return true;  // duplicate
        if (old < entry) {
            keyRef = key;
            if (wide) dataRef = uint32_t(entry);
            raiseMaxAge(colX, colY, a);
            const uint32_t oldKey = uint32_t(old >> 32);
            if (oldKey == 0) return true;
            // The evicted key goes on from its own column and next age.
            const Offset& o = offsets_[age(oldKey) - 1];
            // Undoing the offset recovers the column, wrap included: with hRes 256, column 250 and
            // offset 10 give cell 4, and (4 - 10) & 255 is 250.
            const uint32_t cx = cell % hRes_, cy = cell / hRes_;
            colX = (cx - o[0]) & (hRes_ - 1);
            colY = (cy - o[1]) & (hRes_ - 1);
            entry = wide ? old : (uint64_t(oldKey) << 32);
        }
        // Another step would overflow the age byte. The key lost here may be an evicted one, not
        // the fragment passed in.
        if (age(uint32_t(entry >> 32)) >= MAXAGE) break;
        entry += uint64_t(1) << 56;
    }
    ++failures_;
    return false;
}

std::vector<ColumnHashModel::ColumnKey> ColumnHashModel::columnKeys(uint32_t x, uint32_t y) const {
    std::vector<ColumnKey> keys;
    for (uint32_t a = 1; a <= MAXAGE; ++a) {
        const uint32_t cell = probeCell(x, y, a);
        const uint32_t k = keyWord(cell);
        // Columns sharing a cell reach it at different ages, so a matching age proves the key is
        // this column's.
        if (k != 0 && age(k) == a) keys.push_back({a, k, dataWord(cell)});
    }
    return keys;
}

std::vector<uint8_t> ColumnHashModel::convert() const {
    const uint32_t V = voxRes_;
    std::vector<uint8_t> volume(size_t(V) * V * V, 0);
    for (uint32_t y = 0; y < V; ++y) {
        for (uint32_t x = 0; x < V; ++x) {
            const auto keys = columnKeys(x, y);
            // Pair each entry key with the next exit key of the column.
            for (size_t n = 0; n < keys.size(); ++n) {
                if (facing(keys[n].key) != 1) continue;
                size_t e = n + 1;
                while (e < keys.size() && facing(keys[e].key) != 0) ++e;
                if (e == keys.size()) break;
                // Nearer keys come first, so the exit gives the lower bound. The product fits 32
                // bits for V up to 1024.
                const uint32_t start = depth(keys[e].key) * V / MAX_DEPTH;
                const uint32_t end = depth(keys[n].key) * V / MAX_DEPTH;
                for (uint32_t z = start; z <= end; ++z) {
                    // Full depth gives z = V, which is clamped to layer 0.
                    const uint32_t layer = z > V - 1 ? 0 : V - 1 - z;
                    const uint32_t fromEnd = std::min(z - start, end - z);
                    // Runs count down from 255 at both ends, not below 1: five voxels get 255,
                    // 254, 253, 254, 255.
                    volume[x + size_t(y) * V + size_t(layer) * V * V] = uint8_t(fromEnd >= 254 ? 1 : 255 - fromEnd);
                }
                n = e;
            }
        }
    }
    return volume;
}

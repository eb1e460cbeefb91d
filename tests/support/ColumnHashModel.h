#pragma once
// A sequential CPU model of the voxelizer's column hash: the same key and data
// words, probe offsets, aged probing with atomic-maximum semantics, max-age
// table and conversion to the dense byte volume. Tests insert fragments into
// it in any order and compare its words with what the GPU left.
#include <array>
#include <cstdint>
#include <vector>

class ColumnHashModel {
public:
    using Offset = std::array<uint32_t, 2>;  // x, y

    static constexpr uint32_t MAX_DEPTH = (1u << 22) - 1;
    static constexpr uint32_t MAXAGE = 255;
    static constexpr uint32_t MAX_PROBES = 1024;
    static constexpr uint32_t CLEAR_DATA = 0xFF00001Fu;

    enum class Mode { Ref32, Ref64 };

    // hRes: power of two; voxRes <= hRes; offsets: the probe table (256).
    // Starts cleared.
    ColumnHashModel(uint32_t hRes, uint32_t voxRes, std::vector<Offset> offsets, uint32_t mRes = 128);

    // Key words 0, data words CLEAR_DATA, every max-age entry 1.
    void clear();

    // Inserts one fragment of column (x, y) with a 22-bit depth (far 0, near
    // MAX_DEPTH), facing 1 (back-facing, entry) or 0, and its data word.
    // Returns true when stored, duplicate; false when the insertion failed.
    bool insert(Mode mode, uint32_t x, uint32_t y, uint32_t depth, uint32_t facing, uint32_t data = 0);

    static uint32_t pack(uint32_t age, uint32_t depth, uint32_t facing) {
        return (age << 24) + ((depth & MAX_DEPTH) << 2) + (facing << 1);
    }
    static uint32_t age(uint32_t key) { return key >> 24; }
    static uint32_t depth(uint32_t key) { return (key >> 2) & MAX_DEPTH; }
    static uint32_t facing(uint32_t key) { return (key >> 1) & 1; }

    uint32_t cellIndex(uint32_t x, uint32_t y) const { return x + y * hRes_; }
    // Cell of the key of age a (>= 1) of column (x, y).
    uint32_t probeCell(uint32_t x, uint32_t y, uint32_t a) const;
    uint32_t keyWord(uint32_t cell) const { return words_[2 * cell + 1]; }
    uint32_t dataWord(uint32_t cell) const { return words_[2 * cell]; }

    // Keys of one column in age order (age, key word, data word).
    struct ColumnKey {
        uint32_t age, key, data;
    };
    std::vector<ColumnKey> columnKeys(uint32_t x, uint32_t y) const;

    // Converts the hash into the voxRes^3 byte volume (byte x + y V + z V^2),
    // pairing entries with the next exit of each column.
    std::vector<uint8_t> convert() const;

    const std::vector<uint32_t>& words() const { return words_; }  // 2 per cell: data, key
    const std::vector<uint32_t>& maxAge() const { return maxAge_; }
    uint32_t failures() const { return failures_; }

private:
    void raiseMaxAge(uint32_t colX, uint32_t colY, uint32_t age);

    uint32_t hRes_, voxRes_, mRes_;
    std::vector<Offset> offsets_;
    std::vector<uint32_t> words_;
    std::vector<uint32_t> maxAge_;
    uint32_t failures_ = 0;
};

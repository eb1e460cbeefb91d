#include "Caches.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "ReplaceFile.h"
#include "SessionDriver.h"
#include "SessionState.h"
#include "VoxelGrid.h"

// Sections: reading helpers | voxel cache | weight cache | writing helpers

namespace {

// === Reading helpers

// Whole file into "text"; false when it cannot be opened or read, or when it
// is far larger than a cache of "values" numbers can be (garbage is not
// loaded into memory).
enum class Load { OK, CANNOT_OPEN, TOO_LARGE };
Load loadFile(const std::string& path, std::size_t values, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Load::CANNOT_OPEN;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return Load::CANNOT_OPEN;
    const std::size_t limit = values * 64 + 4096;
    if (static_cast<std::size_t>(size) > limit) return Load::TOO_LARGE;
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    if (size > 0 && !in.read(&text[0], size)) return Load::CANNOT_OPEN;
    return Load::OK;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits "text" into white-space separated tokens and parses each as a T;
// false at the first token that is not entirely a number, or when the count
// differs from "expected".
template <typename T>
bool parseNumbers(const std::string& text, std::size_t expected, std::vector<T>& out) {
    out.clear();
    out.reserve(expected);
    const char* p = text.data();
    const char* end = p + text.size();
    while (true) {
        while (p < end && isSpace(*p)) ++p;
        if (p == end) break;
        const char* tokenEnd = p;
        while (tokenEnd < end && !isSpace(*tokenEnd)) ++tokenEnd;
        if (out.size() == expected) return false;  // more values than the grid has
        const char* start = (*p == '+' && tokenEnd - p > 1) ? p + 1 : p;
        T value{};
        const auto result = std::from_chars(start, tokenEnd, value);
        if (result.ec != std::errc() || result.ptr != tokenEnd) return false;
        out.push_back(value);
        p = tokenEnd;
    }
    return out.size() == expected;
}

// === Writing helpers

void appendInt(std::string& text, int32_t v) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, result.ptr);
    text.push_back(' ');
}

// The standard stream's default number format (six significant digits).
void appendWeight(std::string& text, double w) {
    // Subnormal values would not read back as numbers everywhere.
    if (w < 1e-300) w = 0.0;
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%g ", w);
    text.append(buffer, static_cast<std::size_t>(length));
}

constexpr double BOUND_TOLERANCE = 1e-9;

}  // namespace

// === Voxel cache

bool VoxelGrid::readVox(const std::string& path) {
    const std::size_t cells = cellIndex.count();
    std::string text;
    const Load load = loadFile(path, cells, text);
    if (load == Load::CANNOT_OPEN) {
        std::cout << "I/O error" << std::endl;
        return false;
    }
    std::vector<int32_t> values;
    bool ok = load == Load::OK && cells > 0 && parseNumbers(text, cells, values);
    // Non-negative values must be exactly 0 .. count-1, each once.
    int32_t count = 0;
    if (ok) {
        std::vector<char> seen(cells, 0);
        for (int32_t v : values) {
            if (v < 0) continue;
            if (static_cast<std::size_t>(v) >= cells || seen[static_cast<std::size_t>(v)]) {
                ok = false;
                break;
            }
            seen[static_cast<std::size_t>(v)] = 1;
            ++count;
        }
        for (int32_t v = 0; ok && v < count; ++v) ok = seen[static_cast<std::size_t>(v)] != 0;
    }
    if (!ok) {
        std::cout << "Error : voxel cache does not match the grid, it is ignored" << std::endl;
        return false;
    }

    // File order is x outermost, z innermost.
    std::size_t next = 0;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) {
                const int32_t v = values[next++];
                cellIndex(x, y, z) = v >= 0 ? v : -1;
            }
    voxelCount = count;
    // As after a GPU voxelization, every mesh vertex lies in a voxel, so that
    // every mesh vertex can take weights from the voxel's corners.
    if (SessionState::mesh) addVertexCells(SessionState::mesh->V);
    return true;
}

// === Weight cache

bool readBBW(VoxelGrid& grid, const std::string& path, int32_t H) {
    const int32_t vertices = grid.vertexCount;
    const bool shapeOk =
        H >= 1 && vertices >= 0 && grid.gridVertices.size() == static_cast<std::size_t>(vertices);
    const std::size_t expected =
        shapeOk ? static_cast<std::size_t>(vertices) * static_cast<std::size_t>(H) : 0;
    std::string text;
    const Load load = loadFile(path, expected, text);
    if (load == Load::CANNOT_OPEN) {
        std::cout << "I/O error" << std::endl;
        return false;
    }
    std::vector<double> values;
    bool ok = shapeOk && load == Load::OK && parseNumbers(text, expected, values);
    for (std::size_t g = 0; ok && g < static_cast<std::size_t>(vertices); ++g) {
        double sum = 0.0;
        for (std::size_t j = 0; j < static_cast<std::size_t>(H); ++j) {
            const double w = values[g * static_cast<std::size_t>(H) + j];
            if (!(w >= 0.0 && w <= 1.0)) ok = false;  // also rejects NaN
            sum += w;
        }
        if (!(sum > 0.0)) ok = false;
    }
    if (!ok) {
        std::cout << "Error : weight cache does not match the grid and handles, it is ignored" << std::endl;
        return false;
    }

    for (std::size_t g = 0; g < static_cast<std::size_t>(vertices); ++g) {
        DeformablePoint& point = *grid.gridVertices[g];
        const double* w = &values[g * static_cast<std::size_t>(H)];
        point.weights.assign(w, w + H);
        point.weightSum = 0.0;
        for (double x : point.weights) point.weightSum += x;
        point.normalizeWeights();
    }
    return true;
}

bool readBBW(const std::string& path, int32_t H) {
    if (!SessionState::voxelGrid) {
        std::cout << "Error : weight cache does not match the grid and handles, it is ignored" << std::endl;
        return false;
    }
    return readBBW(*SessionState::voxelGrid, path, H);
}

// === Writers

bool writeVoxAndBBW(const VoxelGrid& grid, const std::string& voxPath, const std::string& bbwPath,
                    int32_t H) {
    bool voxWritten = false;
    if (grid.cellIndex.count() > 0 && !grid.hasValidNumbering()) {
        // The reader would refuse such a file; do not replace a good one with it.
        std::cout << "Error : the voxel numbering is inconsistent, the voxel cache is not written"
                  << std::endl;
    } else if (grid.cellIndex.count() > 0) {
        std::string text;
        text.reserve(grid.cellIndex.count() * 4);
        for (int x = 0; x < grid.nx; ++x)
            for (int y = 0; y < grid.ny; ++y) {
                for (int z = 0; z < grid.nz; ++z) appendInt(text, grid.cellIndex(x, y, z));
                text.push_back('\n');
            }
        voxWritten = upf_platform::replaceFile(voxPath, text) == upf_platform::ReplaceResult::REPLACED;
        if (!voxWritten) std::cout << "I/O error" << std::endl;
    } else {
        std::cout << "I/O error" << std::endl;  // a cleared grid has no cells to store
    }
    // A weight cache lines up only with the numbering of the grid that wrote
    // it: alone, it would be read beside a fresh voxelization, numbered anew.
    if (!voxWritten) {
        std::cout << "Error : the voxel cache is not written, so neither is the weight cache" << std::endl;
        return false;
    }

    // Check every weight before writing a single one.
    bool valid = !grid.weightsFailed && H >= 1 &&
                 grid.gridVertices.size() == static_cast<std::size_t>(grid.vertexCount);
    for (std::size_t g = 0; valid && g < grid.gridVertices.size(); ++g) {
        const DeformablePoint& point = *grid.gridVertices[g];
        if (point.weights.size() < static_cast<std::size_t>(H)) {
            valid = false;
            break;
        }
        double sum = 0.0;
        for (int j = 0; j < H; ++j) {
            const double w = point.weights[static_cast<std::size_t>(j)];
            if (!(w >= -BOUND_TOLERANCE && w <= 1.0 + BOUND_TOLERANCE)) valid = false;
            sum += std::min(1.0, std::max(0.0, w));
        }
        // What would be stored must itself pass the reader's check.
        if (!(sum > 0.0)) valid = false;
    }
    if (!valid) {
        std::cout << "Error : the weights are not valid, the weight cache is not written" << std::endl;
        return false;
    }
    std::string text;
    text.reserve(grid.gridVertices.size() * static_cast<std::size_t>(H) * 10);
    for (const auto& point : grid.gridVertices) {
        for (int j = 0; j < H; ++j)
            appendWeight(text, std::min(1.0, std::max(0.0, point->weights[static_cast<std::size_t>(j)])));
        text.push_back('\n');
    }
    const bool bbwWritten = upf_platform::replaceFile(bbwPath, text) == upf_platform::ReplaceResult::REPLACED;
    if (!bbwWritten) std::cout << "I/O error" << std::endl;
    return bbwWritten;
}

bool writeVoxAndBBW(const std::string& voxPath, const std::string& bbwPath, int32_t H) {
    if (!hasConfigPath(SessionState::config, "no cache is written")) return false;
    if (!SessionState::voxelGrid) {
        std::cout << "I/O error" << std::endl;
        return false;
    }
    return writeVoxAndBBW(*SessionState::voxelGrid, voxPath, bbwPath, H);
}

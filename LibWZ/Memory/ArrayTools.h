#pragma once
// Binary array files: a little-endian unsigned 32-bit element count, then the
// elements as they lie in memory. No header, version or checksum.
//
// A 256-entry Vec2u file is 4 + 256 * 8 = 2052 bytes.
#include <cstdio>
#include <string>

#include "../System/Errors.h"
#include "Array.h"

namespace LibWZ {
namespace Memory {

namespace detail {
// Source name that the assertions of the array files report.
constexpr const char* ARRAY_TOOLS_SOURCE = "LibWZ/Memory/ArrayTools";
// Opens "path" in "mode" ("rb"), or "<path>.part" for writing ("wb");
// throws "<who> - Cannot open file '<path>'" on failure.
std::FILE* openArrayFile(const char* path, const char* mode, const char* who);
std::string partPath(const char* path);
// Renames "<path>.part" over "path"; throws "saveArray - Cannot open file" on failure.
void commitPart(const char* path);
}  // namespace detail

// Reads an array file into "_array" (allocated to the stored count, which is
// not compared with any expected size). Throws Fatal when the file cannot be
// opened ("loadArray - Cannot open file '%s'"), when the count is missing
// ("sz == 1") or when fewer elements follow than counted ("sz == _array.size()");
// the array then keeps what was allocated and read so far.
template <typename T>
void loadArray(Array<T>& _array, const char* path) {
    std::FILE* f = detail::openArrayFile(path, "rb", "loadArray");
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    uint32_t n = 0;
    size_t sz = std::fread(&n, sizeof(n), 1, f);
    Errors::assertFatal(sz == 1, "sz == 1", detail::ARRAY_TOOLS_SOURCE, __LINE__);
    _array.allocate(n);
    sz = n ? std::fread(_array.raw(), sizeof(T), n, f) : 0;
    Errors::assertFatal(sz == _array.size(), "sz == _array.size()", detail::ARRAY_TOOLS_SOURCE, __LINE__);
}

// Writes "array" to an array file (created or replaced). Throws Fatal when the
// file cannot be opened ("saveArray - Cannot open file '%s'") or a write fails
// ("sz == 1", "sz == array.size()"). The data go to "<path>.part" first and
// replace the file only once complete, so a failed write leaves a good old
// file in place.
template <typename T>
void saveArray(const Array<T>& array, const char* path) {
    std::FILE* f = detail::openArrayFile(path, "wb", "saveArray");
    const std::string part = detail::partPath(path);
    uint32_t n = array.size();
    size_t sz = std::fwrite(&n, sizeof(n), 1, f);
    if (sz == 1 && n != 0) sz = std::fwrite(array.raw(), sizeof(T), n, f) == n ? 1 : 2;
    // A failed flush on close (disk full) also counts as a short write.
    if (std::fclose(f) != 0 && sz == 1) sz = 2;
    if (sz != 1) std::remove(part.c_str());
    Errors::assertFatal(sz != 0, "sz == 1", detail::ARRAY_TOOLS_SOURCE, __LINE__);
    Errors::assertFatal(sz == 1, "sz == array.size()", detail::ARRAY_TOOLS_SOURCE, __LINE__);
    detail::commitPart(path);
}

}  // namespace Memory
}  // namespace LibWZ

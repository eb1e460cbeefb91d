/*
 * Does the file handling behind loadArray and saveArray: writing opens a sibling file, which a
 * rename moves over the target once it is closed.
 */
#include "ArrayTools.h"

#include <cstdio>

namespace LibWZ {
namespace Memory {

namespace detail {

void arrayIndexFailed(const char* file, int line) {
    throw Errors::Fatal("Memory::Array - access out of bounds, file %s, line %d", file, line);
}

std::string partPath(const char* path) { return std::string(path ? path : "") + ".part"; }

std::FILE* openArrayFile(const char* path, const char* mode, const char* who) {
    std::FILE* f = nullptr;
    // Only the first letter of mode picks the name; a null path skips fopen and fails below.
    if (path != nullptr) f = std::fopen(mode[0] == 'w' ? partPath(path).c_str() : path, mode);
    if (f == nullptr) throw Errors::Fatal("%s - Cannot open file '%s'", who, path ? path : "(null)");
    return f;
}

void commitPart(const char* path) {
    if (std::rename(partPath(path).c_str(), path) != 0) {
        std::remove(partPath(path).c_str());
        throw Errors::Fatal("saveArray - Cannot open file '%s'", path);
    }
}

}  // namespace detail

}  // namespace Memory
}  // namespace LibWZ

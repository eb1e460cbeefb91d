#pragma once
// Reading what the program printed: counts of a phrase and the figures that
// follow one.
#include <cstdlib>
#include <string>

// Occurrences of "what" in "text" (overlapping ones included).
inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The figure before " MB" that follows "marker" in "text", or -1.
inline double megabytesAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return -1.0;
    return std::atof(text.c_str() + at + marker.size());
}

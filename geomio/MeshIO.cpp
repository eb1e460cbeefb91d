// Mesh files: OBJ and OFF readers, reader choice by extension, STL writer.
//
// Sections:
//   1. File and number scanning helpers
//   2. list_to_matrix
//   3. OBJ reader
//   4. OFF reader
//   5. readMesh
//   6. STL writer
#include "MeshIO.h"

#include <Eigen/Geometry>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ReplaceFile.h"

namespace {

// === 1. File and number scanning helpers

// The whole file as one NUL-terminated buffer; false when it cannot be opened
// or read. Reading everything at once lets the readers check counts against
// the file size and stop numbers at line ends without copying lines.
bool slurp(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    text.clear();
    // One read of the whole size when the file can tell it; pieces otherwise (a pipe, say).
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        std::rewind(f);
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            text.resize(std::fread(text.data(), 1, text.size(), f));
        }
    }
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// White space within a line (the line break is handled by the callers).
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isSpace(char c) { return isBlank(c) || c == '\n'; }

inline void skipBlanks(const char*& p) {
    while (isBlank(*p)) ++p;
}
inline void skipSpace(const char*& p) {
    while (isSpace(*p)) ++p;
}

// Reads one number at p the way the C library's strtod/strtof would (leading
// white space skipped when `crossLines`, otherwise only blanks), advancing p
// past it. On failure p is left at the first character that is not white
// space. from_chars is the fast path; anything it does not take the way the
// C library does (a leading '+', hexadecimal, out of range) goes to strto*.
template <typename T>
bool scanReal(const char*& p, const char* end, T& out, bool crossLines) {
    if (crossLines)
        skipSpace(p);
    else
        skipBlanks(p);
    auto r = std::from_chars(p, end, out);
    if (r.ec == std::errc() && *r.ptr != 'x' && *r.ptr != 'X') {
        p = r.ptr;
        return true;
    }
    char* stop = nullptr;
    if constexpr (std::is_same_v<T, float>)
        out = std::strtof(p, &stop);
    else
        out = std::strtod(p, &stop);
    if (stop == p) return false;
    p = stop;
    return true;
}

// Reads an optionally signed decimal integer (as %d does, without skipping
// white space); false on no digits or overflow of a 32-bit int.
bool scanInt(const char*& p, long long& out) {
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = (*q++ == '-');
    if (*q < '0' || *q > '9') return false;
    long long v = 0;
    while (*q >= '0' && *q <= '9') {
        v = v * 10 + (*q++ - '0');
        if (v > std::numeric_limits<int>::max()) {
            while (*q >= '0' && *q <= '9') ++q;
            p = q;
            out = negative ? -v : v;
            return false;
        }
    }
    p = q;
    out = negative ? -v : v;
    return true;
}

// Flat list to matrix, with list_to_matrix's message on an empty list.
template <typename Matrix, typename T>
bool flatToMatrix(const std::vector<T>& flat, Matrix& M) {
    if (flat.empty()) {
        std::fprintf(stderr, "Error: list_to_matrix() list is empty()\n");
        return false;
    }
    const Eigen::Index rows = static_cast<Eigen::Index>(flat.size() / 3);
    M.resize(rows, 3);
    for (Eigen::Index i = 0; i < rows; ++i)
        for (int c = 0; c < 3; ++c) M(i, c) = static_cast<typename Matrix::Scalar>(flat[3 * i + c]);
    return true;
}

template <typename Matrix, typename T>
bool rowsToMatrix(const std::vector<std::vector<T>>& rows, Matrix& M) {
    if (rows.empty()) {
        std::fprintf(stderr, "Error: list_to_matrix() list is empty()\n");
        return false;
    }
    M.resize(static_cast<Eigen::Index>(rows.size()), 3);
    for (size_t i = 0; i < rows.size(); ++i)
        for (int c = 0; c < 3; ++c) M(static_cast<Eigen::Index>(i), c) = rows[i][c];
    return true;
}

// === 3. OBJ reader

bool readObjImpl(const std::string& path, VertexMatrix& V, FaceMatrix& F, VertexMatrix* N) {
    std::string text;
    if (!slurp(path, text)) {
        std::fprintf(stderr, "IOError: %s could not be opened...\n", path.c_str());
        return false;
    }

    std::vector<double> vertices;  // x, y, z per vertex
    std::vector<double> normals;   // x, y, z per normal line
    std::vector<int> faces;        // 0-based A, B, C per face
    std::vector<int> faceLines;    // line of each face, for the index check
    vertices.reserve(text.size() / 16);
    faces.reserve(text.size() / 8);

    char* cursor = text.data();
    char* const textEnd = text.data() + text.size();
    int lineNumber = 0;
    while (cursor < textEnd) {
        // Whole lines, whatever their length: a number is never cut in two.
        char* lineEnd = static_cast<char*>(std::memchr(cursor, '\n', textEnd - cursor));
        const bool hadBreak = lineEnd != nullptr;
        if (!lineEnd) lineEnd = textEnd;
        *lineEnd = '\0';  // numbers stop at the end of their line
        const char* line = cursor;
        cursor = lineEnd + 1;
        ++lineNumber;

        const char* p = line;
        skipBlanks(p);
        const char* word = p;
        while (*p && !isBlank(*p)) ++p;
        const size_t wordLength = static_cast<size_t>(p - word);
        if (wordLength == 0) continue;

        if (wordLength == 1 && word[0] == 'v') {
            double xyzw[4];
            int count = 0;
            while (count < 4 && scanReal(p, lineEnd, xyzw[count], false)) ++count;
            if (count < 3 || count > 4) {
                std::fprintf(stderr, "Error: readOBJ() vertex on line %d should have 3 or 4 coordinates",
                             lineNumber);
                return false;
            }
            if (!std::isfinite(xyzw[0]) || !std::isfinite(xyzw[1]) || !std::isfinite(xyzw[2])) {
                std::fprintf(stderr, "Error: readOBJ() vertex on line %d has a non-finite coordinate\n",
                             lineNumber);
                return false;
            }
            vertices.insert(vertices.end(), xyzw, xyzw + 3);
        } else if (wordLength == 2 && word[0] == 'v' && word[1] == 'n') {
            double xyz[3];
            int count = 0;
            while (count < 3 && scanReal(p, lineEnd, xyz[count], false)) ++count;
            if (count != 3) {
                std::fprintf(stderr, "Error: readOBJ() normal on line %d should have 3 coordinates",
                             lineNumber);
                return false;
            }
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
                std::fprintf(stderr, "Error: readOBJ() normal on line %d has a non-finite coordinate\n",
                             lineNumber);
                return false;
            }
            if (N) normals.insert(normals.end(), xyz, xyz + 3);
        } else if (wordLength == 2 && word[0] == 'v' && word[1] == 't') {
            double uvw[3];
            int count = 0;
            while (count < 3 && scanReal(p, lineEnd, uvw[count], false)) ++count;
            if (count < 2 || count > 3) {
                std::fprintf(stderr, "Error: readOBJ() vertex on line %d should have 2 or 3 coordinates",
                             lineNumber);
                return false;
            }
        } else if (wordLength == 1 && word[0] == 'f') {
            // Every element form (v/t/n, v/t, v//n, v) starts with the vertex
            // index, which is all that is kept, so an element is valid exactly
            // when it starts with an integer.
            int kept[3] = {0, 0, 0};
            int elements = 0;
            bool badIndex = false;
            for (;;) {
                skipBlanks(p);
                if (!*p) break;
                const char* element = p;
                long long index = 0;
                if (scanInt(p, index)) {
                    if (index < 1)
                        badIndex = true;
                    else if (elements < 3)
                        kept[elements] = static_cast<int>(index - 1);
                } else {
                    const char* digits = element + ((*element == '+' || *element == '-') ? 1 : 0);
                    if (*digits < '0' || *digits > '9') {
                        std::fprintf(stderr, "Error: readOBJ() face on line %d has invalid element format\n",
                                     lineNumber);
                        return false;
                    }
                    badIndex = true;  // too large for an index
                }
                ++elements;
                while (*p && !isBlank(*p)) ++p;  // texture and normal indices are ignored
            }
            if (elements == 0) {
                std::fprintf(stderr, "Error: readOBJ() face on line %d has invalid format\n", lineNumber);
                return false;
            }
            if (badIndex) {
                std::fprintf(stderr, "Error: readOBJ() face on line %d has invalid vertex index\n", lineNumber);
                return false;
            }
            if (elements < 3) {
                std::fprintf(stderr, "Error: readOBJ() face on line %d has fewer than 3 vertices\n",
                             lineNumber);
                return false;
            }
            faces.insert(faces.end(), kept, kept + 3);
            faceLines.push_back(lineNumber);
        } else if (word[0] == '#') {
            // comment
        } else {
            std::fprintf(stderr, "Warning: readOBJ() ignored non-comment line %d:\n  %s%s", lineNumber, line,
                         hadBreak ? "\n" : "");
        }
    }

    // Faces may name vertices listed after them, so indices are checked at the end.
    const long long vertexCount = static_cast<long long>(vertices.size() / 3);
    if (vertexCount > 0) {
        for (size_t i = 0; i < faces.size(); ++i) {
            if (faces[i] >= vertexCount) {
                std::fprintf(stderr, "Error: readOBJ() face on line %d has invalid vertex index\n",
                             faceLines[i / 3]);
                return false;
            }
        }
    }

    if (!flatToMatrix(vertices, V)) return false;
    if (!flatToMatrix(faces, F)) return false;
    if (N && !normals.empty() && !flatToMatrix(normals, *N)) return false;
    return true;
}

// === 4. OFF reader

// Cursor over an OFF file with the record-level comment rule: a record that
// cannot be read is retried after a comment ("#..." to the end of its line)
// and is a bad line otherwise.
class OffScanner {
public:
    OffScanner(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}

    const char*& pos() { return p_; }
    const char* end() const { return end_; }

    // After a failed read: true (and the comment skipped) when '#' follows.
    bool skipComment() {
        skipSpace(p_);
        if (*p_ != '#') return false;
        skipRestOfLine();
        return true;
    }
    void skipRestOfLine() {
        const char* nl = static_cast<const char*>(std::memchr(p_, '\n', end_ - p_));
        p_ = nl ? nl + 1 : end_;
    }
    bool real(float& out) { return scanReal(p_, end_, out, true); }
    bool integer(long long& out) {
        skipSpace(p_);
        return scanInt(p_, out);
    }

private:
    const char* p_;
    const char* end_;
};

enum class OffRecord { OK, BAD_LINE, NON_FINITE, SHORT_FACE, BAD_INDEX };

bool readOffImpl(const std::string& path, VertexMatrix& V, FaceMatrix& F) {
    std::string text;
    if (!slurp(path, text)) {
        std::printf("IOError: %s could not be opened...", path.c_str());
        return false;
    }
    OffScanner in(text);
    const char*& p = in.pos();

    // Header word, then every white space after it.
    skipSpace(p);
    const char* word = p;
    while (*p && !isSpace(*p)) ++p;
    const std::string header(word, p);
    if (header != "OFF" && header != "NOFF") {
        // Its own line: the caller's "Unreadable mesh file" follows at once.
        std::printf("Error: %s's first line should be OFF or NOFF not %s...\n", path.c_str(), header.c_str());
        return false;
    }
    const bool withNormals = header == "NOFF";
    skipSpace(p);

    // Counts: the first line (possibly the rest of the header's line) that
    // does not begin with '#'.
    while (*p == '#') in.skipRestOfLine();
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', in.end() - p));
    if (!lineEnd) lineEnd = in.end();
    long long vertexCount = 0, faceCount = 0;
    {
        const char* q = p;
        skipBlanks(q);
        bool ok = q < lineEnd && scanInt(q, vertexCount);
        skipBlanks(q);
        ok = ok && q < lineEnd && scanInt(q, faceCount);
        if (!ok) {
            std::printf("Error: bad counts line in %s\n", path.c_str());
            return false;
        }
    }
    p = lineEnd < in.end() ? lineEnd + 1 : in.end();

    // A vertex record needs at least 2 characters per number ("0 "), a face
    // record at least 4 numbers; refuse counts the file cannot hold before
    // reserving anything.
    const long long remaining = static_cast<long long>(in.end() - p);
    const long long perVertex = withNormals ? 12 : 6;
    if (vertexCount < 0 || faceCount < 0 || vertexCount * perVertex + faceCount * 8 > remaining + 1) {
        std::printf("Error: vertex or face count out of range in %s\n", path.c_str());
        return false;
    }

    std::vector<float> vertices;
    std::vector<int> faces;
    vertices.reserve(static_cast<size_t>(vertexCount) * 3);
    faces.reserve(static_cast<size_t>(faceCount) * 3);

    auto readVertex = [&]() {
        const int numbers = withNormals ? 6 : 3;
        float values[6];
        for (;;) {
            int count = 0;
            while (count < numbers && in.real(values[count])) ++count;
            if (count == numbers) break;
            if (!in.skipComment()) return OffRecord::BAD_LINE;
        }
        if (!std::isfinite(values[0]) || !std::isfinite(values[1]) || !std::isfinite(values[2]))
            return OffRecord::NON_FINITE;
        vertices.insert(vertices.end(), values, values + 3);
        return OffRecord::OK;
    };
    auto readFace = [&]() {
        int kept[3] = {0, 0, 0};
        long long k = 0;
        for (;;) {
            bool complete = in.integer(k);
            if (complete && k < 3) return OffRecord::SHORT_FACE;
            bool badIndex = false;
            for (long long t = 0; complete && t < k; ++t) {
                long long index = 0;
                if (!in.integer(index)) {
                    complete = false;
                } else if (index < 0 || index >= vertexCount) {
                    badIndex = true;
                } else if (t < 3) {
                    kept[t] = static_cast<int>(index);
                }
            }
            if (complete) {
                if (badIndex) return OffRecord::BAD_INDEX;
                break;
            }
            if (!in.skipComment()) return OffRecord::BAD_LINE;
        }
        in.skipRestOfLine();  // per-face colours and the like
        faces.insert(faces.end(), kept, kept + 3);
        return OffRecord::OK;
    };

    auto report = [&](OffRecord r) {
        switch (r) {
            case OffRecord::BAD_LINE:
                std::printf("Error: bad line in %s\n", path.c_str());
                break;
            case OffRecord::NON_FINITE:
                std::printf("Error: non-finite coordinate in %s\n", path.c_str());
                break;
            case OffRecord::SHORT_FACE:
                std::printf("Error: face with fewer than 3 vertices in %s\n", path.c_str());
                break;
            case OffRecord::BAD_INDEX:
                std::printf("Error: invalid vertex index in %s\n", path.c_str());
                break;
            case OffRecord::OK:
                break;
        }
    };

    for (long long i = 0; i < vertexCount; ++i) {
        const OffRecord r = readVertex();
        if (r != OffRecord::OK) {
            report(r);
            return false;
        }
    }
    for (long long i = 0; i < faceCount; ++i) {
        const OffRecord r = readFace();
        if (r != OffRecord::OK) {
            report(r);
            return false;
        }
    }

    if (!flatToMatrix(vertices, V)) return false;
    return flatToMatrix(faces, F);
}

// === 6. STL writer

// Writes the facets that `facet(i, A, B, C)` hands out for i < facetCount.
template <typename FacetCorners>
bool writeFacets(const std::string& path, const VertexMatrix& V, Eigen::Index facetCount,
                 FacetCorners corners) {
    // Refuse out-of-range indices before anything touches the disk.
    for (Eigen::Index i = 0; i < facetCount; ++i) {
        int c[3];
        corners(i, c);
        for (int k = 0; k < 3; ++k) {
            if (c[k] < 0 || c[k] >= V.rows()) {
                std::fprintf(stderr, "Error: writeSTL() facet %ld has invalid vertex index\n",
                             static_cast<long>(i));
                return false;
            }
        }
    }

    const upf_platform::ReplaceResult result = upf_platform::replaceFile(path, [&](std::ostream& out) {
        out << "solid UPF\n";
        for (Eigen::Index i = 0; i < facetCount; ++i) {
            int c[3];
            corners(i, c);
            const Eigen::Vector3d a = V.row(c[0]).transpose();
            const Eigen::Vector3d b = V.row(c[1]).transpose();
            const Eigen::Vector3d d = V.row(c[2]).transpose();
            Eigen::Vector3d n = (b - a).cross(d - a);
            const double length = n.norm();
            // A zero-area facet has no direction; slicers take 0 0 0 as "compute it".
            if (length > 0.0 && std::isfinite(length))
                n /= length;
            else
                n.setZero();
            out << "facet normal " << n.x() << ' ' << n.y() << ' ' << n.z() << '\n';
            out << "   outer loop\n";
            for (const Eigen::Vector3d* v : {&a, &b, &d})
                out << "      vertex " << v->x() << ' ' << v->y() << ' ' << v->z() << '\n';
            out << "   endloop\n";
            out << "endfacet\n";
        }
        out << "endsolid UPF\n";
    });
    if (result == upf_platform::ReplaceResult::CANNOT_CREATE) {
        std::fprintf(stderr, "IOError: writeSTL() could not open %s\n", path.c_str());
        return false;
    }
    if (result == upf_platform::ReplaceResult::CANNOT_WRITE) {
        std::fprintf(stderr, "IOError: writeSTL() could not write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// === 2. list_to_matrix

bool list_to_matrix(const std::vector<std::vector<double>>& rows, VertexMatrix& M) {
    return rowsToMatrix(rows, M);
}

bool list_to_matrix(const std::vector<std::vector<int>>& rows, FaceMatrix& M) { return rowsToMatrix(rows, M); }

// === 3. OBJ reader

bool readOBJ(const std::string& path, VertexMatrix& V, FaceMatrix& F, VertexMatrix& N) {
    return readObjImpl(path, V, F, &N);
}

bool readOBJ(const std::string& path, VertexMatrix& V, FaceMatrix& F) { return readObjImpl(path, V, F, nullptr); }

// === 4. OFF reader

bool readOFF(const std::string& path, VertexMatrix& V, FaceMatrix& F) { return readOffImpl(path, V, F); }

// === 5. readMesh

void readMesh(const std::string& path, VertexMatrix& V, FaceMatrix& F) {
    std::string extension;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) {
        std::printf("Error: No file extension found in %s.\n", path.c_str());
        extension = path;
    } else {
        extension = path.substr(dot + 1);
    }

    bool ok;
    if (extension == "off" || extension == "OFF") {
        ok = readOFF(path, V, F);
    } else if (extension == "obj" || extension == "OBJ") {
        ok = readOBJ(path, V, F);
    } else {
        std::printf("Error: %s is not a recognized file type.\n", extension.c_str());
        return;
    }
    if (!ok) std::printf("Error: Unreadable mesh file.\n");
}

// === 6. STL writer

bool writeSTL(const std::string& path, const VertexMatrix& V, const FaceMatrix& F) {
    return writeFacets(path, V, F.rows(), [&](Eigen::Index i, int c[3]) {
        c[0] = F(i, 0);
        c[1] = F(i, 1);
        c[2] = F(i, 2);
    });
}

bool writeSTL(const std::string& path, const VertexMatrix& V, const QuadMatrix& Q) {
    return writeFacets(path, V, 2 * Q.rows(), [&](Eigen::Index i, int c[3]) {
        const Eigen::Index q = i / 2;
        if (i % 2 == 0) {
            c[0] = Q(q, 0);
            c[1] = Q(q, 1);
            c[2] = Q(q, 2);
        } else {
            c[0] = Q(q, 2);
            c[1] = Q(q, 3);
            c[2] = Q(q, 0);
        }
    });
}

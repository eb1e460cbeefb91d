#pragma once
// Triangle meshes in and out: OBJ and OFF readers, the reader chosen by file
// extension, and the ASCII STL writer of the printable surfaces.
//
// Every function reports a failure as a fixed sentence on the console and
// returns false; none throws. Messages of the OBJ and STL code and of
// list_to_matrix go to standard error, those of the OFF reader and readMesh to
// standard output. A reader assigns its outputs only once the whole file has
// been read and checked, so a reader that fails while reading leaves them as
// they were (the one exception: a file with vertices but no faces assigns V
// before the empty face list is reported).
//
// Files are rejected (false, outputs untouched) when a face has fewer than
// three vertices or a vertex index outside [0, vertex count) (OBJ: 1-based
// indices, so 0 and negative indices are invalid), or a coordinate is not
// finite (nan, inf, or a number too large for its type).
#include <string>
#include <vector>

#include "MeshTypes.h"

// Copies the first three numbers of every row into M (resized to the row count);
// further numbers are ignored. An empty list prints
// "Error: list_to_matrix() list is empty()" and returns false, M unchanged.
// Precondition: every row holds at least three numbers. [O(rows)]
bool list_to_matrix(const std::vector<std::vector<double>>& rows, VertexMatrix& M);
bool list_to_matrix(const std::vector<std::vector<int>>& rows, FaceMatrix& M);

// Reads an OBJ file: "v" lines into V (x, y, z of 3 or 4 numbers), the first
// three vertex indices of every "f" line into F (0-based; longer faces are not
// split), and the "vn" lines into N, one row per line in file order (not
// matched to vertices through the faces). N is assigned only when the file has
// a "vn" line. "vt" lines are checked and dropped; comments ("#...") are
// skipped; any other keyword is reported as a warning and skipped. Lines are
// read whole, whatever their length. [O(file size)]
bool readOBJ(const std::string& path, VertexMatrix& V, FaceMatrix& F, VertexMatrix& N);
// The same reader without normals: "vn" lines are checked, then dropped.
bool readOBJ(const std::string& path, VertexMatrix& V, FaceMatrix& F);

// Reads an OFF or NOFF file. Coordinates are read in single precision and
// widened; NOFF normals are dropped; of each face record only its first three
// indices are kept (0-based, as stored) and the rest of its line (colours, say)
// is skipped; "#" comments may stand between records. Counts that are negative
// or larger than the file could hold are rejected before anything is allocated.
// [O(file size)]
bool readOFF(const std::string& path, VertexMatrix& V, FaceMatrix& F);

// Reads path with readOFF (extension "off" or "OFF") or readOBJ without normals
// ("obj" or "OBJ"). Any other extension prints "Error: %s is not a recognized
// file type." and reads nothing; a failed reader adds "Error: Unreadable mesh
// file.". The caller learns of a failure from V and F only: on a fresh pair of
// matrices, a failure leaves F (and usually V) empty.
void readMesh(const std::string& path, VertexMatrix& V, FaceMatrix& F);

// Writes the triangles (V, F) as an ASCII STL file with the solid name "UPF";
// a facet of zero area gets the normal 0 0 0. The file is written under a
// temporary name in the same folder and then renamed over path, so a failure
// never leaves a half-written file in place of an existing one. Faces with an
// index outside V are refused before anything is written. [O(faces)]
bool writeSTL(const std::string& path, const VertexMatrix& V, const FaceMatrix& F);
// The same for quads: two facets per quad, (q0, q1, q2) then (q2, q3, q0).
bool writeSTL(const std::string& path, const VertexMatrix& V, const QuadMatrix& Q);

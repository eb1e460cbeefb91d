/*
 * Checks what a mesh holds after loading: edge topology, scaling into the unit cube, normals, and
 * the messages printed on the way. Small meshes are written as text into a temporary folder and
 * larger ones come from the test data; load then constructs the mesh while capturing standard
 * output. Construction does the whole preparation, so results can be read straight afterwards.
 * Tests that later change a threshold, the deformed positions or the thread count must call
 * computeNormals or computeCornerNormals again before comparing.
 */
#include "DeformableMesh.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <Eigen/Geometry>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "TempDir.h"

namespace {

// The temporary stream is closed at the end of its statement, so the text is on disk when the path
// is returned. An existing file of that name is replaced.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Counts occurrences that do not overlap, resuming the search behind each match. The text searched
// for must not be empty, or the search would stay in place.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Loads a mesh, returning what it printed on standard output.
std::unique_ptr<DeformableMesh> load(const std::string& path, std::string* printed = nullptr) {
    // The messages come from the constructor, so the capture has to surround it. GoogleTest allows
    // one capture of standard output at a time, so a caller must not have one open. Without a
    // printed argument the text is dropped.
    testing::internal::CaptureStdout();
    auto mesh = std::make_unique<DeformableMesh>(path);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return mesh;
}

// Both messages include their newline, because tests use the lengths to cut the captured output or
// to compare its total size.
const std::string ORIENTATION = "Error : non conform orientation of triangles or non-manifold edge\n";
const std::string OPEN = "Error : non closed mesh\n";

// Each edge is used by two faces in opposite directions, which makes the mesh closed and
// consistently oriented. The unused-vertex test edits this text by searching for "4 4 0" and "3 0
// 2 1", so those pieces must remain.
const char* TETRAHEDRON =
    "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
    "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

// A cube 2 units wide centred at the origin, outward-oriented triangles.
const char* CUBE =
    "OFF\n8 12 0\n"
    "-1 -1 -1\n1 -1 -1\n1 1 -1\n-1 1 -1\n-1 -1 1\n1 -1 1\n1 1 1\n-1 1 1\n"
    "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n"
    "3 2 3 7\n3 2 7 6\n3 1 2 6\n3 1 6 5\n3 0 4 7\n3 0 7 3\n";

}  // namespace

TEST(DeformablePoint, NormalizeWeights) {
    DeformablePoint p;
    p.weights = {1.0, 3.0};
    p.normalizeWeights();
    EXPECT_DOUBLE_EQ(p.weights[0], 0.25);
    EXPECT_DOUBLE_EQ(p.weights[1], 0.75);
    EXPECT_EQ(p.weightSum, 1.0);

    // None of these sums can serve as a divisor, so the weights fall back to equal shares, 1/4 for
    // four weights. One bad value among zeros makes the sum itself bad.
    for (double bad : {0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        DeformablePoint q;
        q.weights = {bad, 0.0, 0.0, 0.0};
        q.normalizeWeights();
        for (double w : q.weights) EXPECT_EQ(w, 0.25);
        EXPECT_EQ(q.weightSum, 1.0);
    }
}

// The lone triangle has three edges with a single face, hence three open-mesh messages. In the
// flipped pair both faces run along 1 to 2 in the same direction, which gives one orientation
// message, and the other four edges are open.
TEST(DeformableMeshTopology, TinyMeshesAndTheirMessages) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        int orientation;  // expected count of each message
        int open;
    };
    const Case cases[] = {
        {"tetrahedron", TETRAHEDRON, 0, 0},
        {"triangle", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", 0, 3},
        {"flipped pair", "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 2 3\n", 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        auto mesh = load(writeFile(dir, std::string(c.name) + ".off", c.text), &out);
        EXPECT_EQ(countOf(out, ORIENTATION), c.orientation);
        EXPECT_EQ(countOf(out, OPEN), c.open);
        // Nothing else but the Laplacian's warning on rings too small to fit a similarity.
        const std::string warning = out.substr(c.orientation * ORIENTATION.size() + c.open * OPEN.size());
        // The cut above goes by total length, so it relies on the topology messages being printed
        // first. Searching backwards from position 0 can match only at the very start, which makes
        // this a prefix test.
        if (c.open > 0)
            EXPECT_EQ(warning.rfind("Warning: ", 0), 0u) << warning;
        else
            EXPECT_EQ(warning, "");
    }

    auto tet = load(writeFile(dir, "t.off", TETRAHEDRON));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tet->vertexRing[i].size(), 3u);
        EXPECT_EQ(tet->vertexFaces[i].size(), 3u);
        for (int b = 0; b < 3; ++b) {
            // The entry for face i and b is the face across the edge from corner b to the next
            // corner. For face 0, with vertices 0 2 1, and b = 0, the edge 0 to 2 is met as 2 to 0
            // in face 2, with vertices 0 3 2.
            const int g = tet->faceAdjacency(i, b);
            EXPECT_NE(g, i);
            // An assertion, since g is used as a row index just below and NO_FACE must not get
            // that far.
            ASSERT_TRUE(g >= 0 && g < 4);
            // g really holds the edge b of face i, in the opposite direction.
            const int v = tet->F(i, b), w = tet->F(i, (b + 1) % 3);
            bool found = false;
            for (int c = 0; c < 3; ++c) found |= tet->F(g, c) == w && tet->F(g, (c + 1) % 3) == v;
            EXPECT_TRUE(found);
        }
    }

    // A triangle on its own has no neighbour across any edge, so its whole row holds the marker.
    auto tri = load(writeFile(dir, "one.off", cases[1].text));
    EXPECT_EQ(tri->faceAdjacency.row(0), Eigen::RowVector3i::Constant(DeformableMesh::NO_FACE));
}

TEST(DeformableMeshScaling, BoxesIntoTheUnitCube) {
    TempDir dir;
    auto cube = load(writeFile(dir, "cube.off", CUBE));
    // The cube's side of 2 is scaled to 0.95 and centred at 0.5, so it spans 0.5 - 0.475 = 0.025
    // to 0.975.
    EXPECT_TRUE(cube->bboxMin.isApprox(Eigen::Vector3d::Constant(0.025), 1e-12));
    EXPECT_TRUE(cube->bboxMax.isApprox(Eigen::Vector3d::Constant(0.975), 1e-12));

    // The same cube stretched to 4 x 2 x 1 and moved away from the origin.
    std::string box = "OFF\n8 12 0\n";
    // The corners keep the cube's numbering, so its faces still fit: the indices tested for x are
    // those with x = 1 in CUBE, and likewise for y and z.
    for (int i = 0; i < 8; ++i) {
        const double x = (i == 1 || i == 2 || i == 5 || i == 6) ? 12 : 8;
        const double y = (i == 2 || i == 3 || i == 6 || i == 7) ? -3 : -5;
        const double z = i >= 4 ? 1.5 : 0.5;
        box += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
    }
    // Appends the cube's face lines, from the first face to the end.
    box += std::string(CUBE).substr(std::string(CUBE).find("3 0 2 1"));
    auto b = load(writeFile(dir, "box.off", box));
    const Eigen::Vector3d extent = b->bboxMax - b->bboxMin;
    // One factor applies to the three axes: 0.95 / 4 = 0.2375, which turns 4 x 2 x 1 into 0.95 x
    // 0.475 x 0.2375. Scaling the axes separately would distort the shape.
    EXPECT_TRUE(extent.isApprox(Eigen::Vector3d(0.95, 0.475, 0.2375), 1e-12));
    EXPECT_TRUE((0.5 * (b->bboxMax + b->bboxMin)).isApprox(Eigen::Vector3d::Constant(0.5), 1e-12));
    for (int i = 0; i < b->vertexCount; ++i) EXPECT_EQ(b->points[i]->rest, b->V.row(i).transpose());

    // Flat along z: scaled by its largest extent, all z at 0.5.
    auto flat = load(writeFile(dir, "flat.off", "OFF\n3 1 0\n0 0 7\n4 0 7\n0 2 7\n3 0 1 2\n"));
    EXPECT_NEAR(flat->bboxMax.x() - flat->bboxMin.x(), 0.95, 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flat->V(i, 2), 0.5);
}

TEST(DeformableMeshNormals, CubeCornersAndThresholdClamping) {
    TempDir dir;
    auto cube = load(writeFile(dir, "cube.off", CUBE));
    EXPECT_EQ(cube->cornerThreshold, 32.0);
    // One normal per face corner, 12 * 3 rows, with corner k of face i in row 3 * i + k.
    ASSERT_EQ(cube->cornerNormals.rows(), 36);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(cube->faceNormals.row(i).norm(), 1.0, 1e-12);
        // Faces meet at 90 degrees: each corner keeps its face's normal.
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(cube->cornerNormals.row(3 * i + k).isApprox(cube->faceNormals.row(i), 1e-12));
    }
    // Outward: the normal of face 0 (z = -1 side) points down.
    EXPECT_NEAR(cube->faceNormals(0, 2), -1.0, 1e-12);
    // Vertex 6 at (1, 1, 1) has two faces on x = 1, one on y = 1 and two on z = 1:
    // the unweighted sum counts each face once.
    EXPECT_TRUE(cube->vertexNormals.row(6).isApprox(Eigen::RowVector3d(2, 1, 2) / 3.0, 1e-12));

    // Copied, because the next computation overwrites the rows. Setting the threshold alone
    // changes nothing until computeCornerNormals runs.
    const VertexMatrix at32 = cube->cornerNormals;
    cube->cornerThreshold = -10;
    cube->computeCornerNormals();
    const VertexMatrix atMinus10 = cube->cornerNormals;
    cube->cornerThreshold = 0;
    cube->computeCornerNormals();
    EXPECT_EQ(atMinus10, cube->cornerNormals);
    // On a cube 0 and 32 agree: faces meeting at a corner are either coplanar, with equal normals,
    // or 90 degrees apart and beyond both limits.
    EXPECT_EQ(at32, cube->cornerNormals);

    // Values above 180 act like 180. At that limit the faces around a corner are blended, so the
    // result has to differ from the one at 32.
    cube->cornerThreshold = 200;
    cube->computeCornerNormals();
    const VertexMatrix at200 = cube->cornerNormals;
    cube->cornerThreshold = 180;
    cube->computeCornerNormals();
    EXPECT_EQ(at200, cube->cornerNormals);
    EXPECT_FALSE(at200.isApprox(at32));
}

TEST(DeformableMeshNormals, FollowTheDeformedPositions) {
    auto mesh = load(testDataPath("knot1.off"));
    const VertexMatrix before = mesh->faceNormals;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    // Rotation, uniform scaling and translation together: of these, only the rotation may show in
    // unit normals.
    for (auto& p : mesh->points) p->deformed = 2.0 * R * p->rest + Eigen::Vector3d(1, 0, 0);
    mesh->computeNormals();
    // Normals are stored as rows, so rotating them by R means multiplying by its transpose from
    // the right.
    const VertexMatrix expected = before * R.transpose();
    EXPECT_LT((mesh->faceNormals - expected).cwiseAbs().maxCoeff(), 1e-9);
}

// Lowest means the smallest projection on the given direction, so a negated axis selects the
// vertex with the largest coordinate: x = 1 is vertex 1 and z = 1 is vertex 2. On ties the lower
// index wins, which keeps the result reproducible.
TEST(DeformableMesh, LowestVertexTakesTheFirstOnTies) {
    TempDir dir;
    auto mesh = load(writeFile(dir, "tie.off",
                               "OFF\n4 4 0\n0 1 0\n1 0 0\n0 0 1\n0 0 0\n"
                               "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"));
    // Vertices 1, 2 and 3 share the smallest y; vertex 1 comes first.
    EXPECT_EQ(mesh->lowestVertex(Eigen::Vector3d(0, 1, 0)), mesh->V.row(1).transpose());
    EXPECT_EQ(mesh->lowestVertex(Eigen::Vector3d(-1, 0, 0)), mesh->V.row(1).transpose());
    EXPECT_EQ(mesh->lowestVertex(Eigen::Vector3d(0, 0, -1)), mesh->V.row(2).transpose());
}

TEST(DeformableMesh, UnreadableOrFacelessFilesLeaveAnEmptyMesh) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string printed;
    };
    const Case cases[] = {
        {dir.path() + "/missing.off",
         "IOError: " + dir.path() + "/missing.off could not be opened...Error: Unreadable mesh file.\n"},
        {writeFile(dir, "nofaces.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"), "Error: Unreadable mesh file.\n"},
        {writeFile(dir, "empty.off", ""), "Error: " + dir.path() +
                                              "/empty.off's first line should be OFF or NOFF not ...\nError: "
                                              "Unreadable mesh file.\n"},
        {writeFile(dir, "mesh.txt", "v 0 0 0\n"), "Error: txt is not a recognized file type.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Standard error is captured merely to keep the test log quiet and its text is discarded;
        // the expected messages are those on standard output.
        testing::internal::CaptureStderr();
        std::string out;
        auto mesh = load(c.path, &out);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.printed);
        // A failed load does not throw. It leaves an object whose counts are zero and whose
        // containers are empty, so callers have to ask isEmpty.
        EXPECT_TRUE(mesh->isEmpty());
        EXPECT_EQ(mesh->vertexCount, 0);
        EXPECT_EQ(mesh->faceCount, 0);
        EXPECT_TRUE(mesh->points.empty());
        EXPECT_EQ(mesh->M.rows(), 0);
    }
}

TEST(DeformableMesh, UnusedVertexStaysFinite) {
    TempDir dir;
    std::string text = TETRAHEDRON;
    // The header must announce the fifth vertex. It is inserted behind the existing four, just
    // before the first face, so it gets index 4 and the face indices stay valid.
    text.replace(text.find("4 4 0"), 5, "5 4 0");
    text.insert(text.find("3 0 2 1"), "0.5 0.5 0.5\n");
    std::string out;
    auto mesh = load(writeFile(dir, "unused.off", text), &out);
    EXPECT_EQ(out, "Warning: 1 vertices have fewer than two ring neighbours or a degenerate ring; their shape "
                   "rows are zero\n");
    EXPECT_TRUE(mesh->vertexNormals.allFinite());
    // No face contributes to this vertex, so its normal sum is zero, and dividing by that length
    // would give NaN. It has to remain a zero row.
    EXPECT_EQ(mesh->vertexNormals.row(4), Eigen::RowVector3d::Zero());
    EXPECT_TRUE(Eigen::MatrixXd(mesh->M).allFinite());
    EXPECT_TRUE(Eigen::MatrixXd(mesh->S).allFinite());
    // M has three rows per vertex, so vertex 4 owns rows 12 to 14.
    EXPECT_EQ(Eigen::MatrixXd(mesh->M).middleRows(12, 3).cwiseAbs().maxCoeff(), 0.0);
}

// Real meshes: closed ones load silently, are scaled uniformly so that their
// longest side is 0.95 and their box is centred in the unit cube, and have
// finite unit normals; the open mushroom reports each of its 64 boundary edges.
TEST(DeformableMeshRealData, LoadCheckAndScale) {
    struct Case {
        const char* name;
        int openEdges;
    };
    for (const Case& c : {Case{"cow.obj", 0}, Case{"elephant.obj", 0}, Case{"bunny00.off", 0}, Case{"knot1.off", 0},
                          Case{"fandisk.off", 0}, Case{"mushroom.off", 64}}) {
        SCOPED_TRACE(c.name);
        std::string out;
        auto mesh = load(testDataPath(c.name), &out);
        ASSERT_FALSE(mesh->isEmpty());
        EXPECT_EQ(countOf(out, OPEN), c.openEdges);
        // Comparing the total length shows that nothing besides the counted messages was printed.
        EXPECT_EQ(out.size(), OPEN.size() * c.openEdges);

        const Eigen::Vector3d extent = mesh->bboxMax - mesh->bboxMin;
        EXPECT_NEAR(extent.maxCoeff(), 0.95, 1e-12);
        EXPECT_TRUE((0.5 * (mesh->bboxMax + mesh->bboxMin)).isApprox(Eigen::Vector3d::Constant(0.5), 1e-12));
        EXPECT_GE(mesh->bboxMin.minCoeff(), 0.025 - 1e-12);
        EXPECT_LE(mesh->bboxMax.maxCoeff(), 0.975 + 1e-12);

        int noFace = 0;
        for (int i = 0; i < mesh->faceCount; ++i)
            for (int b = 0; b < 3; ++b) noFace += mesh->faceAdjacency(i, b) == DeformableMesh::NO_FACE;
        // A boundary edge belongs to one face and is therefore counted once, so the markers must
        // equal the number of reported open edges.
        EXPECT_EQ(noFace, c.openEdges);

        EXPECT_TRUE(mesh->faceNormals.allFinite());
        EXPECT_TRUE(mesh->cornerNormals.allFinite());
        EXPECT_NEAR(mesh->vertexNormals.rowwise().norm().minCoeff(), 1.0, 1e-9);
        EXPECT_EQ(mesh->faceVolumes.size(), mesh->faceCount);
        EXPECT_EQ(mesh->faceMomentGradients.rows(), 3 * mesh->faceCount);
        EXPECT_EQ(mesh->M.rows(), 3 * mesh->vertexCount);
    }
}

// The normals do not depend on the thread count.
TEST(DeformableMeshNormals, SameResultWithOneThread) {
    auto mesh = load(testDataPath("fandisk.off"));
    // Copies of the normals computed during loading, with the thread count then in force.
    const VertexMatrix face = mesh->faceNormals, vertex = mesh->vertexNormals, corner = mesh->cornerNormals;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    mesh->computeNormals();
    // Restored before the checks so that later tests in the same process run with their usual
    // number of threads.
    omp_set_num_threads(threads);
    // Exact equality is intended: summing in an order that depends on the threads would change the
    // last bits, and a tolerance would hide it.
    EXPECT_EQ(face, mesh->faceNormals);
    EXPECT_EQ(vertex, mesh->vertexNormals);
    EXPECT_EQ(corner, mesh->cornerNormals);
}

// Closest-hit queries of the picking wrapper on small hand-built models.
#include <gtest/gtest.h>

#include <cmath>

#include "EmbreeIntersector.h"

namespace {

// Two unit squares in the planes z = 0 and z = 1, each split along its diagonal.
// Faces 0, 1 at z = 0; faces 2, 3 at z = 1.
void twoSquares(FaceMatrix& F, VertexMatrix& V) {
    V.resize(8, 3);
    V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,  //
        0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1;
    F.resize(4, 3);
    F << 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7;
}

struct Ray {
    float org[3];
    float dir[3];
};

}  // namespace

TEST(EmbreeIntersector, ClosestHitReportsFaceAndBarycentrics) {
    FaceMatrix F;
    VertexMatrix V;
    twoSquares(F, V);
    EmbreeIntersector ix(F, V);
    ASSERT_FALSE(ix.isEmpty());

    struct Case {
        const char* name;
        Ray ray;
        int face;
    } cases[] = {
        {"from below hits z=0, lower triangle", {{0.7f, 0.2f, -1.0f}, {0, 0, 1}}, 0},
        {"from below hits z=0, upper triangle", {{0.2f, 0.7f, -1.0f}, {0, 0, 1}}, 1},
        {"from above hits z=1 first", {{0.7f, 0.2f, 3.0f}, {0, 0, -1}}, 2},
        {"between the planes, upwards", {{0.2f, 0.7f, 0.5f}, {0, 0, 1}}, 3},
        {"pointing away misses", {{0.5f, 0.5f, 3.0f}, {0, 0, 1}}, -1},
        {"outside the squares misses", {{2.0f, 2.0f, -1.0f}, {0, 0, 1}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float u = -1, v = -1;
        int hit = ix.intersect(c.ray.org, c.ray.dir, u, v);
        EXPECT_EQ(hit, c.face);
        if (hit < 0) {
            EXPECT_EQ(u, 0.0f);
            EXPECT_EQ(v, 0.0f);
            continue;
        }
        // The barycentrics rebuild the hit point from the face's corners.
        Eigen::Vector3d A = V.row(F(hit, 0)), B = V.row(F(hit, 1)), C = V.row(F(hit, 2));
        Eigen::Vector3d p = (1 - u - v) * A + u * B + v * C;
        EXPECT_NEAR(p.x(), c.ray.org[0], 1e-5);
        EXPECT_NEAR(p.y(), c.ray.org[1], 1e-5);
    }
}

TEST(EmbreeIntersector, EmptyOrInvalidModelIsSafeAndMisses) {
    FaceMatrix F;
    VertexMatrix V;
    twoSquares(F, V);
    FaceMatrix noFaces(0, 3);
    VertexMatrix noVerts(0, 3);
    FaceMatrix badIndex = F;
    badIndex(3, 2) = 8;  // one past the last vertex
    FaceMatrix negIndex = F;
    negIndex(0, 0) = -1;

    struct Case {
        const char* name;
        FaceMatrix f;
        VertexMatrix v;
    } cases[] = {{"no triangles", noFaces, V},
                 {"nothing at all", noFaces, noVerts},
                 {"faces without vertices", F, noVerts},
                 {"index past the vertices", badIndex, V},
                 {"negative index", negIndex, V}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmbreeIntersector ix(c.f, c.v);
        EXPECT_TRUE(ix.isEmpty());
        float org[3] = {0.5f, 0.5f, -1}, dir[3] = {0, 0, 1}, u = 1, v = 1;
        EXPECT_EQ(ix.intersect(org, dir, u, v), -1);
        EXPECT_EQ(u, 0.0f);
        EXPECT_EQ(v, 0.0f);
    }
}

TEST(EmbreeIntersector, LaterWrappersShareTheDeviceAndSeeTheirOwnModel) {
    FaceMatrix F;
    VertexMatrix V;
    twoSquares(F, V);
    RTCDevice first = EmbreeIntersector::device();
    ASSERT_NE(first, nullptr);

    float org[3] = {0.7f, 0.2f, 3.0f}, dir[3] = {0, 0, -1}, u, v;
    {
        EmbreeIntersector a(F, V);
        EXPECT_EQ(a.intersect(org, dir, u, v), 2);
    }
    // A second model (the upper square alone, moved) after the first is gone.
    VertexMatrix V2 = V.bottomRows(4);
    V2.col(2).setConstant(-2.0);
    FaceMatrix F2(2, 3);
    F2 << 0, 1, 2, 0, 2, 3;
    EmbreeIntersector b(F2, V2);
    EXPECT_EQ(EmbreeIntersector::device(), first);
    EXPECT_EQ(b.intersect(org, dir, u, v), 0);

    // The wrapper keeps its own copy: changing the source rows changes nothing.
    V2.setZero();
    EXPECT_EQ(b.intersect(org, dir, u, v), 0);
}

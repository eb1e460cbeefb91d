#include "Laplacian.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "DeformableMesh.h"
#include "TempDir.h"

namespace {

Eigen::VectorXd stackedRest(const DeformableMesh& mesh) {
    Eigen::VectorXd x(3 * mesh.vertexCount);
    for (int i = 0; i < mesh.vertexCount; ++i) x.segment<3>(3 * i) = mesh.points[i]->rest;
    return x;
}

// Applies p -> A p + t to every stacked point.
Eigen::VectorXd mapped(const Eigen::VectorXd& x, const Eigen::Matrix3d& A, const Eigen::Vector3d& t) {
    Eigen::VectorXd y(x.size());
    for (Eigen::Index i = 0; i < x.size() / 3; ++i) y.segment<3>(3 * i) = A * x.segment<3>(3 * i) + t;
    return y;
}

double shapeEnergy(const DeformableMesh& mesh, const Eigen::VectorXd& x) { return 0.5 * (mesh.M * x).squaredNorm(); }

std::unique_ptr<DeformableMesh> loadQuietly(const std::string& path, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    auto mesh = std::make_unique<DeformableMesh>(path);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return mesh;
}

}  // namespace

TEST(SetSimilarityRows, BlockMapsParametersToSimilarity) {
    const Eigen::Vector3d q(0.3, -1.2, 2.5);
    Eigen::MatrixXd X = Eigen::MatrixXd::Constant(9, 7, 5.0);
    setSimilarityRows(X, q, 0.75, 1);
    // Rows of other blocks and the entries that the map leaves at zero are not written.
    EXPECT_EQ(X.topRows(3), Eigen::MatrixXd::Constant(3, 7, 5.0));
    EXPECT_EQ(X.bottomRows(3), Eigen::MatrixXd::Constant(3, 7, 5.0));
    const std::pair<int, int> untouched[] = {{3, 1}, {3, 5}, {3, 6}, {4, 2}, {4, 4}, {4, 6}, {5, 3}, {5, 4}, {5, 5}};
    for (auto [r, c] : untouched)
        EXPECT_EQ(X(r, c), 5.0) << r << "," << c;

    Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(6, 7);
    EXPECT_EQ(&setSimilarityRows(Z, q, 0.75, 1), &Z);
    Eigen::Matrix<double, 7, 1> params;
    params << 1.7, 0.1, -0.4, 0.9, 3.0, -2.0, 0.5;
    const double s = params(0);
    const Eigen::Vector3d h = params.segment<3>(1), t = params.segment<3>(4);
    const Eigen::Vector3d expected = s * q + h.cross(q) + 0.75 * t;
    EXPECT_TRUE((Z.bottomRows(3) * params).isApprox(expected, 1e-14));
    EXPECT_EQ((Z.topRows(3) * params).norm(), 0.0);
}

class LaplacianOnKnot : public testing::Test {
protected:
    static void SetUpTestSuite() { mesh_ = loadQuietly(testDataPath("knot1.off")).release(); }
    static void TearDownTestSuite() {
        delete mesh_;
        mesh_ = nullptr;
    }
    static DeformableMesh* mesh_;
};
DeformableMesh* LaplacianOnKnot::mesh_ = nullptr;

TEST_F(LaplacianOnKnot, StructureOfTheOperator) {
    const DeformableMesh& mesh = *mesh_;
    long long ringEntries = 0;
    for (const auto& ring : mesh.vertexRing) ringEntries += static_cast<long long>(ring.size());
    EXPECT_EQ(mesh.M.rows(), 3 * mesh.vertexCount);
    EXPECT_EQ(mesh.M.cols(), 3 * mesh.vertexCount);
    EXPECT_EQ(mesh.M.nonZeros(), 9 * (mesh.vertexCount + ringEntries));

    // Rows of vertex i reach only i and its ring.
    for (int col = 0; col < mesh.M.outerSize(); ++col) {
        for (Eigen::SparseMatrix<double>::InnerIterator it(mesh.M, col); it; ++it) {
            const int i = static_cast<int>(it.row() / 3), j = static_cast<int>(it.col() / 3);
            if (i == j) continue;
            const auto& ring = mesh.vertexRing[i];
            ASSERT_NE(std::find(ring.begin(), ring.end(), j), ring.end()) << i << " -> " << j;
        }
    }

    // S is M^T M, assembled block by block.
    const Eigen::SparseMatrix<double> MtM = mesh.M.transpose() * mesh.M;
    const Eigen::SparseMatrix<double> difference = mesh.S - MtM;
    EXPECT_LT(difference.coeffs().cwiseAbs().maxCoeff(), 1e-9 * MtM.coeffs().cwiseAbs().maxCoeff());

    const Eigen::SparseMatrix<double> St = mesh.S.transpose();
    const Eigen::SparseMatrix<double> asymmetry = mesh.S - St;
    EXPECT_LT(asymmetry.coeffs().cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((mesh.S * stackedRest(mesh)).cwiseAbs().maxCoeff(), 1e-8);
    std::mt19937 rng(7);
    std::normal_distribution<double> normal;
    for (int trial = 0; trial < 5; ++trial) {
        Eigen::VectorXd v(mesh.S.rows());
        for (Eigen::Index k = 0; k < v.size(); ++k) v(k) = normal(rng);
        EXPECT_GE(v.dot(mesh.S * v), 0.0);
    }
}

TEST_F(LaplacianOnKnot, ShapeEnergyIgnoresSimilaritiesOnly) {
    const DeformableMesh& mesh = *mesh_;
    const Eigen::VectorXd rest = stackedRest(mesh);
    EXPECT_LT((mesh.M * rest).cwiseAbs().maxCoeff(), 1e-10);

    // Scale and translation: exactly in the operator's null space (to rounding).
    const Eigen::VectorXd moved = mapped(rest, 2.5 * Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.3, -1, 2));
    EXPECT_LT((mesh.M * moved).cwiseAbs().maxCoeff(), 1e-9);

    // Rotation: the rotation is linearised, so the residual is second order in
    // the angle and the energy fourth order: halving the angle divides it by 16.
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, 3).normalized();
    auto rotated = [&](double angle) {
        return mapped(rest, 1.3 * Eigen::AngleAxisd(angle, axis).toRotationMatrix(), Eigen::Vector3d(0.1, 0.2, 0.3));
    };
    const double e1 = shapeEnergy(mesh, rotated(0.04));
    const double e2 = shapeEnergy(mesh, rotated(0.02));
    EXPECT_GT(e2, 0.0);
    EXPECT_NEAR(e1 / e2, 16.0, 1.0);

    // A deformation that is not a similarity costs far more than a rotation
    // moving the points about as far.
    Eigen::Matrix3d stretch = Eigen::Matrix3d::Identity();
    stretch(0, 0) = 1.02;
    const double eStretch = shapeEnergy(mesh, mapped(rest, stretch, Eigen::Vector3d::Zero()));
    EXPECT_GT(eStretch, 100.0 * e2);

    Eigen::VectorXd bumped = rest;
    for (int i = 0; i < mesh.vertexCount; i += 7) bumped(3 * i + 1) += 1e-3;
    EXPECT_GT(shapeEnergy(mesh, bumped), 100.0 * e2);
}

TEST(Laplacian, TetrahedronTripletCount) {
    TempDir dir;
    const std::string path = dir.path() + "/t.off";
    std::ofstream(path) << "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
    auto mesh = loadQuietly(path);
    EXPECT_EQ(mesh->M.nonZeros(), 4 * 36);
    EXPECT_LT((mesh->M * stackedRest(*mesh)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(Laplacian, RepeatedRingEntriesAreSummed) {
    // A face with a repeated corner puts vertex 0 into its own ring: its two
    // blocks in column 0 are summed, and the rest shape still costs nothing.
    TempDir dir;
    const std::string path = dir.path() + "/rep.off";
    std::ofstream(path) << "OFF\n4 5 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n3 0 0 2\n";
    auto mesh = loadQuietly(path);
    ASSERT_NE(std::find(mesh->vertexRing[0].begin(), mesh->vertexRing[0].end(), 0), mesh->vertexRing[0].end());
    EXPECT_LT((mesh->M * stackedRest(*mesh)).cwiseAbs().maxCoeff(), 1e-12);
    const Eigen::MatrixXd M(mesh->M);
    EXPECT_LT((Eigen::MatrixXd(mesh->S) - M.transpose() * M).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_TRUE(M.allFinite());
}

TEST(Laplacian, CollinearRingsGiveZeroRowsAndAWarning) {
    // Two faces over three collinear points: every ring lies on one line with its vertex.
    TempDir dir;
    const std::string path = dir.path() + "/line.off";
    std::ofstream(path) << "OFF\n3 2 0\n0 0 0\n1 0 0\n2 0 0\n3 0 1 2\n3 0 2 1\n";
    std::string printed;
    auto mesh = loadQuietly(path, &printed);
    EXPECT_EQ(printed,
              "Warning: 3 vertices have fewer than two ring neighbours or a degenerate ring; their shape rows are "
              "zero\n");
    const Eigen::MatrixXd M(mesh->M);
    EXPECT_TRUE(M.allFinite());
    EXPECT_EQ(M.cwiseAbs().maxCoeff(), 0.0);
    EXPECT_EQ(mesh->M.nonZeros(), 9 * (3 + 6));
    EXPECT_TRUE(mesh->faceNormals.allFinite());
}

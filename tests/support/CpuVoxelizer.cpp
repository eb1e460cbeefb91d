#include "CpuVoxelizer.h"

#include <algorithm>
#include <cmath>

namespace {
// 2D edge function of q against the line through p0 and p1, computed with the
// end points in a canonical (sorted) order, so that every triangle sharing the
// edge gets bitwise the same value at q.
double canonicalEdge(const Eigen::Vector2d& p0, const Eigen::Vector2d& p1, const Eigen::Vector2d& q) {
    const bool swapped = p1.x() < p0.x() || (p1.x() == p0.x() && p1.y() < p0.y());
    const Eigen::Vector2d& a = swapped ? p1 : p0;
    const Eigen::Vector2d& b = swapped ? p0 : p1;
    return (b.x() - a.x()) * (q.y() - a.y()) - (b.y() - a.y()) * (q.x() - a.x());
}

// Where the line through a column's centre crosses the surface, and whether
// it enters the solid there going up (the outward normal points towards -z).
struct Crossing {
    double z;
    bool entry;
};

// Columns (x, y) whose centre the triangle's xy projection covers, with the
// crossing of the triangle there appended to hits[x * n + y].
void rasterizeTriangle(const Eigen::Vector3d& A, const Eigen::Vector3d& B, const Eigen::Vector3d& C, int n,
                       std::vector<std::vector<Crossing>>& hits) {
    const Eigen::Vector2d a = A.head<2>(), b = B.head<2>(), c = C.head<2>();
    // Interior side of each edge, in the edge's canonical orientation: the sign
    // at the opposite vertex. A point exactly on an edge belongs only to the
    // triangle on the canonical positive side, so two triangles sharing the
    // edge on opposite sides count it once together.
    const double sab = canonicalEdge(a, b, c) > 0 ? 1.0 : -1.0;
    const double sbc = canonicalEdge(b, c, a) > 0 ? 1.0 : -1.0;
    const double sca = canonicalEdge(c, a, b) > 0 ? 1.0 : -1.0;
    const double area = canonicalEdge(a, b, c);
    if (area == 0.0 || !std::isfinite(area)) return;  // vertical in projection: the ray grazes it
    const bool entry = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x()) < 0.0;
    const Eigen::Vector2d lo = a.cwiseMin(b).cwiseMin(c), hi = a.cwiseMax(b).cwiseMax(c);
    const int x0 = std::max(0, static_cast<int>(std::floor(lo.x() * n - 0.5)));
    const int y0 = std::max(0, static_cast<int>(std::floor(lo.y() * n - 0.5)));
    const int x1 = std::min(n - 1, static_cast<int>(std::ceil(hi.x() * n - 0.5)));
    const int y1 = std::min(n - 1, static_cast<int>(std::ceil(hi.y() * n - 0.5)));
    auto covers = [](double e, double side) { return e * side > 0.0 || (e == 0.0 && side > 0.0); };
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            const Eigen::Vector2d q((x + 0.5) / n, (y + 0.5) / n);
            const double eab = canonicalEdge(a, b, q), ebc = canonicalEdge(b, c, q),
                         eca = canonicalEdge(c, a, q);
            if (!covers(eab, sab) || !covers(ebc, sbc) || !covers(eca, sca)) continue;
            // Barycentric weights (non-negative inside): eab for C, ebc for A, eca for B.
            const double wc = eab * sab, wa = ebc * sbc, wb = eca * sca;
            const double z = (wa * A.z() + wb * B.z() + wc * C.z()) / (wa + wb + wc);
            hits[static_cast<std::size_t>(x) * n + y].push_back({z, entry});
        }
}
}  // namespace

std::vector<char> cpuInsideCells(const VertexMatrix& V, const FaceMatrix& F, int n) {
    std::vector<char> inside(static_cast<std::size_t>(n) * n * n, 0);
    std::vector<std::vector<Crossing>> hits(static_cast<std::size_t>(n) * n);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        rasterizeTriangle(V.row(F(f, 0)).transpose(), V.row(F(f, 1)).transpose(), V.row(F(f, 2)).transpose(),
                          n, hits);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            std::vector<Crossing>& h = hits[static_cast<std::size_t>(x) * n + y];
            // At one height an exit comes first, so that of two solids resting
            // on each other the upper one is entered again.
            std::sort(h.begin(), h.end(), [](const Crossing& p, const Crossing& q) {
                return p.z < q.z || (p.z == q.z && !p.entry && q.entry);
            });
            // Each entry pairs with the next exit above it; an entry inside a
            // run and an exit outside one are passed over, and so are the
            // entries above the last exit.
            std::size_t end = h.size();
            while (end > 0 && h[end - 1].entry) --end;
            std::size_t below = 0;
            bool inRun = false;
            for (int z = 0; z < n; ++z) {
                const double cz = (z + 0.5) / n;
                for (; below < end && h[below].z < cz; ++below) inRun = h[below].entry;
                if (inRun)
                    inside[static_cast<std::size_t>(x) +
                           (static_cast<std::size_t>(y) + static_cast<std::size_t>(z) * n) * n] = 1;
            }
        }
    return inside;
}

void cpuVoxelize(VoxelGrid& grid, const VertexMatrix& V, const FaceMatrix& F) {
    const int n = grid.nx;
    const std::vector<char> inside = cpuInsideCells(V, F, n);
    grid.voxelCount = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int z = 0; z < n; ++z) {
                int32_t& entry = grid.cellIndex(x, y, z);
                entry = inside[grid.cellIndex.offset(x, y, z)] ? grid.voxelCount++ : -1;
            }
    grid.addVertexCells(V);
}

void cpuVoxelize(VoxelGrid& grid, const DeformableMesh& mesh) {
    cpuVoxelize(grid, mesh.V, mesh.F);
}

void setVoxelCells(VoxelGrid& grid, const std::vector<Eigen::Vector3i>& cells) {
    grid.cellIndex.fill(-1);
    for (const Eigen::Vector3i& c : cells) {
        if (c.minCoeff() < 0 || c.x() >= grid.nx || c.y() >= grid.ny || c.z() >= grid.nz) continue;
        grid.cellIndex(c.x(), c.y(), c.z()) = 0;
    }
    grid.voxelCount = 0;
    for (int x = 0; x < grid.nx; ++x)
        for (int y = 0; y < grid.ny; ++y)
            for (int z = 0; z < grid.nz; ++z) {
                int32_t& entry = grid.cellIndex(x, y, z);
                if (entry >= 0) entry = grid.voxelCount++;
            }
}

std::vector<Eigen::Vector3i> boxCells(const Eigen::Vector3i& lo, const Eigen::Vector3i& hi) {
    std::vector<Eigen::Vector3i> cells;
    for (int x = lo.x(); x <= hi.x(); ++x)
        for (int y = lo.y(); y <= hi.y(); ++y)
            for (int z = lo.z(); z <= hi.z(); ++z) cells.emplace_back(x, y, z);
    return cells;
}

void boxMesh(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, VertexMatrix& V, FaceMatrix& F) {
    V.resize(8, 3);
    for (int c = 0; c < 8; ++c)
        V.row(c) << ((c >> 2) ? hi.x() : lo.x()), (((c >> 1) & 1) ? hi.y() : lo.y()),
            ((c & 1) ? hi.z() : lo.z());
    // Corner c = 4 dx + 2 dy + dz; two outward triangles per face.
    F.resize(12, 3);
    F << 0, 1, 3, 3, 2, 0,  // x = lo
        4, 6, 7, 7, 5, 4,   // x = hi
        0, 4, 5, 5, 1, 0,   // y = lo
        2, 3, 7, 7, 6, 2,   // y = hi
        0, 2, 6, 6, 4, 0,   // z = lo
        1, 5, 7, 7, 3, 1;   // z = hi
}

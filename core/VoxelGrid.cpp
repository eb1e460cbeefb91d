/*
 * Turns a cube of cells, some of them numbered as voxels, into grid vertices, corner and neighbour
 * tables and a depth per voxel. Cells are numbered in cellIndex first, a negative entry meaning
 * empty; buildStructure then checks the numbering and builds vertices, tables and depths in that
 * order, since each stage reads what the one before it produced. fillShell works from the finished
 * depths. The location methods need only the bounds, voxelSize and cell numbers, except
 * nearestVertex, which reads the lattice numbers that buildStructure assigns.
 */
#include "VoxelGrid.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "SessionState.h"

// Sections: Array3D | construction | numbering | structure | location | clear

namespace {
constexpr int32_t NO_INDEX = -1;
constexpr int32_t MARKED = -2;  // lattice point found to be a corner, not numbered yet

// Reports a resolution out of range and continues with the nearest bound, so 0 becomes 1 and the
// constructor never divides by zero.
int clampResolution(int n) {
    if (n >= 1 && n <= VoxelGrid::MAX_RESOLUTION) return n;
    std::cout << "Error : voxel resolution must be between 1 and " << VoxelGrid::MAX_RESOLUTION << std::endl;
    return n < 1 ? 1 : VoxelGrid::MAX_RESOLUTION;
}
}  // namespace

// === Array3D

void Array3D::allocate(int sx, int sy, int sz) {
    data.reset();
    sizeX = sx;
    sizeY = sy;
    sizeZ = sz;
    // The elements are uninitialized here; a fill has to follow before anything reads them.
    data.reset(new int32_t[count()]);
}

void Array3D::erase() {
    data.reset();
    sizeX = sizeY = sizeZ = 0;
}

void Array3D::fill(int32_t value) {
    std::fill(data.get(), data.get() + count(), value);
}

// === Construction

VoxelGrid::VoxelGrid(int n) {
    n = clampResolution(n);
    nx = ny = nz = n;
    boundsMin = Eigen::Vector3d::Zero();
    boundsMax = Eigen::Vector3d::Ones();
    // The bounds are the unit cube, so n = 64 gives voxels with an edge of 1/64 = 0.015625.
    voxelSize = (boundsMax - boundsMin) / static_cast<double>(n);
    cellIndex.allocate(n, n, n);
    // n cells in a row have n + 1 lattice points, counting both ends.
    latticeIndex.allocate(n + 1, n + 1, n + 1);
    // Defined contents even if no numbering ever arrives (a failed cache read):
    // an unnumbered grid then builds as an empty one instead of reading garbage.
    cellIndex.fill(NO_INDEX);
    latticeIndex.fill(NO_INDEX);
}

VoxelGrid::~VoxelGrid() {
    clear();
}

// === Numbering

int VoxelGrid::addVertexCells(const VertexMatrix& V) {
    // Gives the next free number to each empty cell that holds a vertex. Three vertices of which
    // two share a cell add 2, and a repeated call with the same vertices adds 0. A vertex that
    // cellOf rejects is reported and skipped.
    int added = 0;
    for (Eigen::Index i = 0; i < V.rows(); ++i) {
        Eigen::Vector3i cell;
        if (!cellOf(V.row(i).transpose(), cell)) {
            std::cout << "Error !" << std::endl;
            continue;
        }
        int32_t& entry = cellIndex(cell.x(), cell.y(), cell.z());
        if (entry < 0) {
            entry = voxelCount++;
            ++added;
        }
    }
    return added;
}

bool VoxelGrid::hasValidNumbering() const {
    // Checked before the count is used as a size, so a corrupt value cannot trigger a huge
    // allocation.
    if (voxelCount < 0 || static_cast<std::size_t>(voxelCount) > cellIndex.count()) return false;
    std::vector<char> seen(static_cast<std::size_t>(voxelCount), 0);
    std::size_t used = 0;
    const std::size_t cells = cellIndex.count();
    // Numbers must be below voxelCount and used once. With voxelCount 3, the numbers 0, 1, 1 fail
    // on the repeat, while 0, 2 pass the loop and fail the final count.
    for (std::size_t c = 0; c < cells; ++c) {
        const int32_t v = cellIndex.data[c];
        if (v < 0) continue;
        if (v >= voxelCount || seen[static_cast<std::size_t>(v)]) return false;
        seen[static_cast<std::size_t>(v)] = 1;
        ++used;
    }
    // With no repeats and nothing out of range, equal counts prove that there is no gap.
    return used == static_cast<std::size_t>(voxelCount);
}

// Keeps which cells are voxels and replaces only their numbers: entries 5, -1, 5 along z become 0,
// -1, 1.
void VoxelGrid::renumberInCellOrder() {
    voxelCount = 0;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
            for (int z = 0; z < nz; ++z) {
                int32_t& entry = cellIndex(x, y, z);
                entry = entry >= 0 ? voxelCount++ : NO_INDEX;
            }
}

// === Structure

void VoxelGrid::buildStructure() {
    if (cellIndex.count() == 0) {
        // Cleared grid: nothing to build on.
        voxelCount = 0;
    } else if (!hasValidNumbering()) {
        std::cout << "Error : the voxel numbering is inconsistent, voxels are renumbered" << std::endl;
        renumberInCellOrder();
    }
    // Carries each vertex's lattice coordinates from buildVertices to buildTables, indexed by
    // vertex number.
    std::vector<Eigen::Vector3i> vertexPoints;
    buildVertices(vertexPoints);
    buildTables(vertexPoints);
    buildDepths();
}

// The cell and lattice arrays store x fastest, while the numbering runs x
// outermost. Passes whose order does not matter therefore walk memory order,
// and the lattice numbering walks a byte mask laid out in numbering order, so
// that no pass strides through the whole array.

void VoxelGrid::buildVertices(std::vector<Eigen::Vector3i>& vertexPoints) {
    vertexCount = 0;
    gridVertices.clear();
    vertexPoints.clear();
    if (latticeIndex.count() == 0 || cellIndex.count() == 0) return;
    // Only corners are written below, so numbers left from an earlier build must go first.
    latticeIndex.fill(NO_INDEX);
    // A lattice point is a grid vertex when one of its eight cells is a voxel.
    const std::size_t ly = static_cast<std::size_t>(ny) + 1, lz = static_cast<std::size_t>(nz) + 1;
    std::vector<char> corner(static_cast<std::size_t>(nx + 1) * ly * lz, 0);  // (i * ly + j) * lz + k
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                if (cellIndex(x, y, z) < 0) continue;
                // The bits of c select the corner offset, x highest: c = 5 is binary 101 and gives
                // (1, 0, 1).
                for (int c = 0; c < 8; ++c)
                    corner[(static_cast<std::size_t>(x + (c >> 2)) * ly +
                            static_cast<std::size_t>(y + ((c >> 1) & 1))) *
                               lz +
                           static_cast<std::size_t>(z + (c & 1))] = 1;
            }
    std::size_t t = 0;
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k) {
                // t must advance for unmarked points too, or the mask and (i, j, k) would drift
                // apart.
                if (!corner[t++]) continue;
                // The number equals the position in gridVertices and vertexPoints, so all three
                // must grow together.
                latticeIndex(i, j, k) = vertexCount++;
                const Eigen::Vector3d p = boundsMin + Eigen::Vector3d(i, j, k).cwiseProduct(voxelSize);
                gridVertices.push_back(std::make_unique<DeformablePoint>(p));
                vertexPoints.emplace_back(i, j, k);
            }
}

namespace {
// Column order of both neighbour tables. Opposite directions lie three apart: s = 1 is -y and s =
// 4 is +y.
const int STEP[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}

void VoxelGrid::buildTables(const std::vector<Eigen::Vector3i>& vertexPoints) {
    // Starting from NO_INDEX lets the loops simply skip neighbours beyond the border.
    vertexNeighbours.setConstant(vertexCount, 6, NO_INDEX);
    corners.setConstant(voxelCount, 8, NO_INDEX);
    voxelNeighbours.setConstant(voxelCount, 6, NO_INDEX);
    if (latticeIndex.count() == 0 || cellIndex.count() == 0) return;

    for (int g = 0; g < vertexCount; ++g) {
        const Eigen::Vector3i& q = vertexPoints[static_cast<std::size_t>(g)];
        for (int s = 0; s < 6; ++s) {
            const int a = q.x() + STEP[s][0], b = q.y() + STEP[s][1], c = q.z() + STEP[s][2];
            // Lattice coordinates run up to and including nx, ny and nz, unlike the cell test
            // further down.
            if (a < 0 || b < 0 || c < 0 || a > nx || b > ny || c > nz) continue;
            // Links vertices that are adjacent in the lattice even when no voxel owns the edge
            // between them, as across a gap one cell wide.
            vertexNeighbours(g, s) = latticeIndex(a, b, c);
        }
    }
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int32_t v = cellIndex(x, y, z);
                if (v < 0) continue;
                // Uses the same bit order as the corner mask, so each lookup finds a point that
                // was numbered.
                for (int c = 0; c < 8; ++c)
                    corners(v, c) = latticeIndex(x + (c >> 2), y + ((c >> 1) & 1), z + (c & 1));
                for (int s = 0; s < 6; ++s) {
                    const int a = x + STEP[s][0], b = y + STEP[s][1], c = z + STEP[s][2];
                    if (a < 0 || b < 0 || c < 0 || a >= nx || b >= ny || c >= nz) continue;
                    voxelNeighbours(v, s) = cellIndex(a, b, c);
                }
            }
}

// Depth counts face steps from the nearest exposed voxel. A solid block filling a grid of 5 cells
// per side has depth 0 in its outer layer, 1 in the next and 2 at the centre, so maxDepth is 2.
void VoxelGrid::buildDepths() {
    depth.assign(static_cast<std::size_t>(voxelCount), NO_INDEX);
    maxDepth = 0;
    if (voxelCount == 0 || cellIndex.count() == 0) return;

    // Seeds: voxels touching empty space or the border, even across an edge or
    // a corner. Breadth-first distances do not depend on the order of the
    // seeds, so they are found in memory order. Each voxel enters the queue
    // once, so a vector serves as the queue.
    std::vector<int32_t> queue;
    queue.reserve(static_cast<std::size_t>(voxelCount));
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int32_t v = cellIndex(x, y, z);
                if (v < 0) continue;
                bool exposed = x == 0 || y == 0 || z == 0 || x == nx - 1 || y == ny - 1 || z == nz - 1;
                // Border voxels are already exposed and skip these loops, which keeps the offsets
                // of one cell inside the array.
                for (int dz = -1; dz <= 1 && !exposed; ++dz)
                    for (int dy = -1; dy <= 1 && !exposed; ++dy)
                        for (int dx = -1; dx <= 1 && !exposed; ++dx)
                            exposed = cellIndex(x + dx, y + dy, z + dz) < 0;
                if (exposed) {
                    depth[static_cast<std::size_t>(v)] = 0;
                    queue.push_back(v);
                }
            }

    // Breadth-first through shared faces.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int32_t u = queue[head];
        for (int s = 0; s < 6; ++s) {
            const int32_t w = voxelNeighbours(u, s);
            // Voxels leave the queue in order of increasing depth, so the first depth assigned is
            // the smallest and is never revised.
            if (w < 0 || depth[static_cast<std::size_t>(w)] != NO_INDEX) continue;
            depth[static_cast<std::size_t>(w)] = depth[static_cast<std::size_t>(u)] + 1;
            queue.push_back(w);
        }
    }

    for (int32_t d : depth) {
        if (d == NO_INDEX)
            std::cout << "Error : there is a voxel with uninitizialized depth, this should not be possible !"
                      << std::endl;
        else
            maxDepth = std::max(maxDepth, d);
    }
}

void VoxelGrid::fillShell() {
    filled.assign(static_cast<std::size_t>(voxelCount), false);
    const std::size_t count = std::min(filled.size(), depth.size());
    // The comparison is inclusive: hullDepth 2 fills depths 0, 1 and 2 and empties everything
    // deeper.
    for (std::size_t v = 0; v < count; ++v) filled[v] = depth[v] <= SessionState::hullDepth;
}

// === Location

bool VoxelGrid::cellCoordinates(const Eigen::Vector3d& p, Eigen::Vector3d& f, Eigen::Vector3i& cell) const {
    for (int c = 0; c < 3; ++c) {
        // Written as negated "inside" tests so that a NaN coordinate is outside.
        if (!(p[c] >= boundsMin[c]) || !(p[c] <= boundsMax[c])) {
            std::cout << "Error : point is outside the voxelgrid" << std::endl;
            return false;
        }
    }
    // Position in units of voxels: the whole part is the cell, the fraction the place within it.
    // With 64 cells, x = 0.4 gives 25.6, hence cell 25.
    f = (p - boundsMin).cwiseQuotient(voxelSize);
    for (int c = 0; c < 3; ++c) cell[c] = static_cast<int>(std::floor(f[c]));
    return true;
}

namespace {
bool cellInRange(const Eigen::Vector3i& cell, int nx, int ny, int nz) {
    // A coordinate exactly on boundsMax passes the bounds test but floors to n, one past the last
    // cell, and is turned away here.
    if (cell.x() >= 0 && cell.y() >= 0 && cell.z() >= 0 && cell.x() < nx && cell.y() < ny && cell.z() < nz)
        return true;
    std::cout << "Error : position in voxelgrid incorrect" << std::endl;
    return false;
}
}  // namespace

int VoxelGrid::locate(const Eigen::Vector3d& p, Eigen::Vector3d& local) const {
    Eigen::Vector3d f;
    Eigen::Vector3i cell;
    // The tests run in this order because cell has a value only after cellCoordinates succeeds.
    // local stays untouched on failure.
    if (cellIndex.count() == 0 || !cellCoordinates(p, f, cell) || !cellInRange(cell, nx, ny, nz))
        return NO_INDEX;
    local = f - cell.cast<double>();
    return cellIndex(cell.x(), cell.y(), cell.z());
}

bool VoxelGrid::cellOf(const Eigen::Vector3d& p, Eigen::Vector3i& cell) const {
    Eigen::Vector3d f;
    if (!cellCoordinates(p, f, cell)) return false;
    return cellInRange(cell, nx, ny, nz);
}

int VoxelGrid::nearestVertex(const Eigen::Vector3d& p) const {
    Eigen::Vector3d f;
    Eigen::Vector3i cell;
    if (latticeIndex.count() == 0 || !cellCoordinates(p, f, cell) || !cellInRange(cell, nx, ny, nz))
        return NO_INDEX;
    // Rounds each axis to the nearer lattice plane: 25.6 goes to 26, while an exact 25.5 stays at
    // 25. The result can reach n, which the lattice has. If that point is no grid vertex, NO_INDEX
    // comes back and no farther vertex is searched for.
    Eigen::Vector3i point = cell;
    for (int c = 0; c < 3; ++c)
        if (f[c] - cell[c] > 0.5) point[c] += 1;
    return latticeIndex(point.x(), point.y(), point.z());
}

// === Clear

void VoxelGrid::clear() {
    // The erased arrays are how other methods recognise a cleared grid; a later buildStructure
    // then sets voxelCount to 0 and produces empty tables.
    latticeIndex.erase();
    cellIndex.erase();
    gridVertices.clear();
    filled.clear();
}

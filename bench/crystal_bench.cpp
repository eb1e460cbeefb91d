// Frame time of the crystal preview at a 720-pixel square (a 1280 x 720
// window) with the cow and with bunny00, split into the clear and pass start,
// the voxelization of the mesh and the compositing, against floors measured
// in the same run: an empty frame (nothing voxelized) and the mesh's frame
// composited with the render program's probe loop cut out; the mesh drawn
// opaque (fixed function) and the voxelization pass with every fragment
// discarded before its insertion are the floors of its voxelization.
//
// The meshes are drawn as the viewer draws into the pass: positions and
// normals (generic attributes 0 and 1) from one vertex buffer, one indexed
// draw. Camera: square frustum of 45 degrees, near 1, far 40; the mesh is
// centred, scaled to radius 1 and seen from distance 3.
// Needs an X display (xvfb-run -s "-screen 0 1920x1080x24").
#include <benchmark/benchmark.h>

#include "DrawingBenchMain.h"

#ifndef UPF_NO_GL
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <Eigen/Geometry>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Crystal.h"
#include "CrystalBenchFloor.h"
#include "MeshIO.h"

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 720;
constexpr uint32_t RES = 720;
constexpr int32_t ORIGIN_X = (WINDOW_WIDTH - WINDOW_HEIGHT - 300) / 2 + 300;
constexpr float Z_NEAR = 1.0f;
constexpr float Z_FAR = 40.0f;

// One mesh in a vertex buffer: position and normal per vertex, indexed triangles.
struct GpuMesh {
    GLuint vertices = 0;
    GLuint indices = 0;
    GLsizei indexCount = 0;
    bool ok = false;
};

GpuMesh upload(const std::string& file) {
    GpuMesh mesh;
    VertexMatrix V;
    FaceMatrix F;
    if (!readOFF(std::string(UPF_TEST_DATA_DIR) + "/" + file, V, F)) return mesh;
    const Eigen::RowVector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
    const Eigen::RowVector3d centre = (lo + hi) / 2;
    const double radius = (V.rowwise() - centre).rowwise().norm().maxCoeff();
    VertexMatrix N = VertexMatrix::Zero(V.rows(), 3);
    for (int f = 0; f < F.rows(); ++f) {
        const Eigen::RowVector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
        const Eigen::RowVector3d n = (b - a).cross(c - a);  // area-weighted
        for (int k = 0; k < 3; ++k) N.row(F(f, k)) += n;
    }
    std::vector<float> data(size_t(V.rows()) * 6);
    for (int i = 0; i < V.rows(); ++i) {
        const Eigen::RowVector3d p = (V.row(i) - centre) / radius;
        const Eigen::RowVector3d n = N.row(i).normalized();
        for (int k = 0; k < 3; ++k) {
            data[size_t(i) * 6 + size_t(k)] = float(p[k]);
            data[size_t(i) * 6 + 3 + size_t(k)] = float(n[k]);
        }
    }
    std::vector<uint32_t> index(F.data(), F.data() + F.size());
    glGenBuffers(1, &mesh.vertices);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &mesh.indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index.size() * 4), index.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    mesh.indexCount = GLsizei(index.size());
    mesh.ok = true;
    return mesh;
}

void draw(const GpuMesh& mesh) {
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
    glDrawElements(GL_TRIANGLES, mesh.indexCount, GL_UNSIGNED_INT, nullptr);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// The window, the renderer at the window height and the floor program;
// an empty string when ready, else the reason.
const std::string& setUp() {
    static const std::string error = []() -> std::string {
        if (std::getenv("DISPLAY") == nullptr) return "no X display: run under xvfb-run";
        int argc = 1;
        char name[] = "crystal_bench";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
        glutCreateWindow(name);
        crystalInit(RES, Z_NEAR, Z_FAR);
        if (!crystalReady()) return "crystalInit failed (see standard error)";
        std::string floorError;
        if (!crystalFloorInit(floorError)) return floorError;
        return std::string();
    }();
    return error;
}

const GpuMesh& mesh(const std::string& file) {
    static std::map<std::string, GpuMesh> meshes;
    auto it = meshes.find(file);
    if (it == meshes.end()) it = meshes.emplace(file, upload(file)).first;
    return it->second;
}

void setCamera() {
    const float t = Z_NEAR * std::tan(45.0f / 360.0f * 3.14159265f);
    // Row-major frustum(-t, t, -t, t, near, far) and a view from distance 3.
    const std::array<float, 16> projection = {Z_NEAR / t,
                                              0,
                                              0,
                                              0,
                                              0,
                                              Z_NEAR / t,
                                              0,
                                              0,
                                              0,
                                              0,
                                              -(Z_FAR + Z_NEAR) / (Z_FAR - Z_NEAR),
                                              -2 * Z_FAR * Z_NEAR / (Z_FAR - Z_NEAR),
                                              0,
                                              0,
                                              -1,
                                              0};
    const float c = std::cos(0.5f), s = std::sin(0.5f);  // a turn about y: not a plain side view
    const std::array<float, 16> view = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, -3, 0, 0, 0, 1};
    const float light[3] = {1.0f, 2.0f, 4.0f};
    glViewport(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    crystalSetViewportOrigin(ORIGIN_X, 0);
    crystalSetProjection(projection.data());
    crystalSetView(view.data());
    crystalSetLightPos(light);
    crystalSetInnerColor(0.2f, 0.4f, 0.9f);
    crystalSetInnerExponent(1.5f);
    crystalSetInnerDensity(1.0f);
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point& t) {
    glFinish();
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
}

// Render: the frame as the viewer makes it. Floor: composited with the probe
// loop cut out. NoInsertion: the voxelizer program discards every fragment
// (set up by the caller), nothing is composited.
enum class Composite { Render, Floor, NoInsertion };

// One crystal frame per iteration; counters give the mean of each stage in ms.
void frame(benchmark::State& state, const std::string& file, Composite composite) {
    if (!setUp().empty()) {
        state.SkipWithError(setUp().c_str());
        return;
    }
    const GpuMesh* m = file.empty() ? nullptr : &mesh(file);
    if (m && !m->ok) {
        state.SkipWithError(("cannot read " + file).c_str());
        return;
    }
    // Untimed first frames: llvmpipe compiles a program's code at its first
    // draws in a new state.
    auto once = [&] {
        setCamera();
        crystalBeginVoxelize(1, 1, 1);
        if (m) {
            if (composite != Composite::NoInsertion) crystalSetSurface(0.9f, 0.8f, 0.3f, 0.3f);
            draw(*m);
        }
        if (composite == Composite::Floor) {
            crystalFloorDraw(ORIGIN_X, 0, RES, Z_NEAR, Z_FAR);
        } else {
            crystalDraw();
        }
        glFinish();
    };
    once();
    once();
    double begin = 0, voxelize = 0, compose = 0;
    for (auto _ : state) {
        setCamera();
        Clock::time_point t = Clock::now();
        msSince(t);
        crystalBeginVoxelize(1, 1, 1);
        begin += msSince(t);
        if (m) {
            if (composite != Composite::NoInsertion) crystalSetSurface(0.9f, 0.8f, 0.3f, 0.3f);
            draw(*m);
        }
        voxelize += msSince(t);
        if (composite == Composite::Floor) {
            crystalFloorDraw(ORIGIN_X, 0, RES, Z_NEAR, Z_FAR);
        } else {
            crystalDraw();
        }
        compose += msSince(t);
        glutSwapBuffers();
    }
    const double n = double(state.iterations());
    state.counters["probes_M"] = double(crystalProbeCount(RES)) / 1e6;
    state.counters["clear_ms"] = begin / n;
    state.counters["voxelize_ms"] = voxelize / n;
    state.counters["composite_ms"] = compose / n;
    state.counters["frame_ms"] = (begin + voxelize + compose) / n;
}

// Peer of the voxelization: the same mesh, camera and square drawn opaque
// with the fixed-function pipeline (what drawing the mesh costs at all).
void opaque(benchmark::State& state, const std::string& file) {
    if (!setUp().empty()) {
        state.SkipWithError(setUp().c_str());
        return;
    }
    const GpuMesh& m = mesh(file);
    if (!m.ok) {
        state.SkipWithError(("cannot read " + file).c_str());
        return;
    }
    const float t = Z_NEAR * std::tan(45.0f / 360.0f * 3.14159265f);
    auto once = [&] {
        glViewport(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glViewport(ORIGIN_X, 0, GLsizei(RES), GLsizei(RES));
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-t, t, -t, t, Z_NEAR, Z_FAR);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -3);
        glRotatef(-0.5f * 180.0f / 3.14159265f, 0, 1, 0);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_NORMALIZE);
        glBindBuffer(GL_ARRAY_BUFFER, m.vertices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.indices);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 24, nullptr);
        glNormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
        glDrawElements(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDisable(GL_LIGHTING);
        glFinish();
    };
    once();
    for (auto _ : state) {
        once();
        glutSwapBuffers();
    }
}

// Runs last: it rebuilds the voxelizer program, and the renderer afterwards.
void noInsertion(benchmark::State& state, const std::string& file) {
    if (!setUp().empty()) {
        state.SkipWithError(setUp().c_str());
        return;
    }
    crystalFloorVoxelizerWithoutInsertion();
    frame(state, file, Composite::NoInsertion);
    crystalInit(RES, Z_NEAR, Z_FAR);
}
void BM_CrystalNoInsertion_Cow(benchmark::State& state) {
    noInsertion(state, "cow.off");
}
void BM_CrystalNoInsertion_Bunny00(benchmark::State& state) {
    noInsertion(state, "bunny00.off");
}

void BM_OpaqueDraw_Cow(benchmark::State& state) {
    opaque(state, "cow.off");
}
void BM_OpaqueDraw_Bunny00(benchmark::State& state) {
    opaque(state, "bunny00.off");
}

void BM_CrystalEmptyFrame(benchmark::State& state) {
    frame(state, "", Composite::Render);
}
void BM_CrystalFrame_Cow(benchmark::State& state) {
    frame(state, "cow.off", Composite::Render);
}
void BM_CrystalFloor_Cow(benchmark::State& state) {
    frame(state, "cow.off", Composite::Floor);
}
void BM_CrystalFrame_Bunny00(benchmark::State& state) {
    frame(state, "bunny00.off", Composite::Render);
}
void BM_CrystalFloor_Bunny00(benchmark::State& state) {
    frame(state, "bunny00.off", Composite::Floor);
}

}  // namespace

BENCHMARK(BM_CrystalEmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CrystalFrame_Cow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CrystalFloor_Cow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CrystalFrame_Bunny00)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CrystalFloor_Bunny00)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpaqueDraw_Cow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OpaqueDraw_Bunny00)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CrystalNoInsertion_Cow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CrystalNoInsertion_Bunny00)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#else
// Without the OpenGL parts there is nothing to measure.
static void BM_CrystalUnavailable(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("built without the OpenGL parts");
}
BENCHMARK(BM_CrystalUnavailable);
#endif

UPF_DRAWING_BENCHMARK_MAIN();

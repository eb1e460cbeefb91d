// Frame time of the viewer's opaque view at 1280 x 720: the model drawn with
// the lighting program after the shadow pass (as the plug-in draws a document
// with the crystal view off), with and without the shadow pass, for the cow
// and for bunny00, against an empty frame (clear and swap) in the same run.
// Every frame ends with glFinish, so the time is the driver's too. Needs an X
// display with a 1920x1080x24 screen:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench/frame_bench
#include <benchmark/benchmark.h>

#include "DrawingBenchMain.h"

#ifndef UPF_NO_GL
// clang-format off
#include <GL/glew.h>
#include <GL/freeglut.h>
// clang-format on

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "DeformableMesh.h"
#include "Glyphs.h"
#include "Lighting.h"
#include "PreviewWindow.h"
#include "SessionState.h"
#endif

namespace {
#ifndef UPF_NO_GL
constexpr int WIDTH = 1280, HEIGHT = 720, BAR_AREA = 300;

// The program's window (multisampled, as the program asks for) and viewer
// with its shaders and shadow map from resources/, and a second window of the
// same size without multisampling, sharing nothing, to show what the
// multisampled visual costs on this driver. False without a display.
int programWindow = 0, plainWindow = 0;
PreviewWindow* programViewer = nullptr;
PreviewWindow* plainViewer = nullptr;

bool windowsReady() {
    static const bool ready = [] {
        if (std::getenv("DISPLAY") == nullptr) return false;
        std::filesystem::current_path(UPF_SOURCE_DIR);
        int argc = 1;
        char name[] = "frame_bench";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitWindowSize(WIDTH, HEIGHT);
        const unsigned int modes[2] = {GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH | GLUT_MULTISAMPLE,
                                       GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH};
        int* windows[2] = {&programWindow, &plainWindow};
        PreviewWindow** viewers[2] = {&programViewer, &plainViewer};
        for (int i = 0; i < 2; ++i) {
            glutInitDisplayMode(modes[i]);
            *windows[i] = glutCreateWindow(i == 0 ? "frame_bench" : "frame_bench without multisampling");
            glewInit();
            *viewers[i] = new PreviewWindow();
            (*viewers[i])->onReshape(WIDTH, HEIGHT);
        }
        return true;
    }();
    return ready;
}

// Makes window "multisampled ? program : plain" current with its viewer.
bool useWindow(bool multisampled) {
    if (!windowsReady()) return false;
    glutSetWindow(multisampled ? programWindow : plainWindow);
    viewer = multisampled ? programViewer : plainViewer;
    return true;
}

DeformableMesh* mesh(const std::string& file) {
    static std::map<std::string, std::unique_ptr<DeformableMesh>> meshes;
    auto& m = meshes[file];
    if (!m) m = std::make_unique<DeformableMesh>(std::string(UPF_TEST_DATA_DIR) + "/" + file);
    return m.get();
}

struct Camera {
    double projection[16], view[16], lightView[16], modelCenter[3];
};

// The plug-in's frame matrices for a model fitted to the view.
Camera camera(const DeformableMesh& m) {
    Camera c;
    const Eigen::RowVector3d lo = m.V.colwise().minCoeff(), hi = m.V.colwise().maxCoeff();
    const Eigen::RowVector3d mean = m.V.colwise().mean();
    const float scale = static_cast<float>(2.7 / (hi - lo).maxCoeff());
    for (int i = 0; i < 3; ++i) c.modelCenter[i] = mean[i];
    const PreviewWindow& w = *viewer;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double t = w.zNear * std::tan(w.fovy / 360.0 * M_PI), xr = (WIDTH - BAR_AREA) * t / HEIGHT;
    glFrustum(-xr, xr, -t, t, w.zNear, w.zFar);
    glGetDoublev(GL_PROJECTION_MATRIX, c.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, 5, 0, 0, 0, 0, 1, 0);
    glScaled(scale, scale, scale);
    glTranslated(0.0, -0.1, 0.0);
    glGetDoublev(GL_MODELVIEW_MATRIX, c.view);
    glLoadIdentity();
    const float* l = w.lightDir;
    gluLookAt(mean[0] - w.lightDistance * l[0], mean[1] - w.lightDistance * l[1],
              mean[2] - w.lightDistance * l[2], mean[0], mean[1], mean[2], 1, 0, 0);
    glGetDoublev(GL_MODELVIEW_MATRIX, c.lightView);
    return c;
}

void modelview(const double view[16], const double centre[3]) {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view);
    glTranslated(-centre[0], -centre[1], -centre[2]);
}

// One opaque frame as the plug-in draws it with the crystal view off.
void opaqueFrame(const Camera& c, bool shadows) {
    const PreviewWindow& w = *viewer;
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float surface[3] = {0.8f, 0.8f, 0.8f};
    if (shadows) {
        beginShadowPass();
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(c.projection);
        modelview(c.lightView, c.modelCenter);
        glColor3fv(surface);
        drawModelMesh(-1);
        setShadowTextureMatrix();
    }
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_MATERIAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_LIGHT0);
    const float m = w.lightMultiplier;
    const float ambient[4] = {0.4f * m, 0.4f * m, 0.4f * m, 1}, diffuse[4] = {m, m, m, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(c.view);
    const float position[4] = {-w.lightDistance * w.lightDir[0], -w.lightDistance * w.lightDir[1],
                               -w.lightDistance * w.lightDir[2], 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glViewport(BAR_AREA, 0, WIDTH - BAR_AREA, HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(c.projection);
    modelview(c.view, c.modelCenter);
    if (shadows)
        endShadowPass();
    else
        glUseProgram(w.lightingProgram.program);
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, w.shininess);
    glColor3f(1, 1, 1);
    const double y = SessionState::mesh->V.col(1).minCoeff() - 0.001;
    glBegin(GL_QUADS);
    glNormal3f(0, 1, 0);
    glVertex3d(100, y, 100);
    glVertex3d(100, y, -100);
    glVertex3d(-100, y, -100);
    glVertex3d(-100, y, 100);
    glEnd();
    glUseProgram(w.lightingProgram.program);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, w.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, w.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, w.specular);
    glColor3fv(surface);
    drawModelMesh(-1);
    glUseProgram(0);
    glutSwapBuffers();
    glFinish();
}

void BM_EmptyFrame(benchmark::State& state, bool multisampled) {
    if (!useWindow(multisampled)) return state.SkipWithError("no X display: run under xvfb-run");
    for (auto _ : state) {
        glClearColor(1, 1, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glutSwapBuffers();
        glFinish();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpaqueFrame(benchmark::State& state, const char* file, bool shadows, bool multisampled) {
    if (!useWindow(multisampled)) return state.SkipWithError("no X display: run under xvfb-run");
    SessionState::mesh = mesh(file);
    const Camera c = camera(*SessionState::mesh);
    for (auto _ : state) opaqueFrame(c, shadows);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["faces"] = SessionState::mesh->faceCount;
    SessionState::mesh = nullptr;
}
#else
void BM_EmptyFrame(benchmark::State& state, bool) {
    state.SkipWithError("built without the viewer");
}
void BM_OpaqueFrame(benchmark::State& state, const char*, bool, bool) {
    state.SkipWithError("built without the viewer");
}
#endif
}  // namespace

// The program's multisampled window first, then the same without multisampling.
BENCHMARK_CAPTURE(BM_EmptyFrame, program, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpaqueFrame, cow_shadows, "cow.off", true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpaqueFrame, cow, "cow.off", false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpaqueFrame, bunny00_shadows, "bunny00.off", true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpaqueFrame, bunny00, "bunny00.off", false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EmptyFrame, no_multisampling, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpaqueFrame, cow_shadows_no_multisampling, "cow.off", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpaqueFrame, bunny00_shadows_no_multisampling, "bunny00.off", true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
UPF_DRAWING_BENCHMARK_MAIN();

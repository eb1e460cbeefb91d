/*
 * Draws glyphs, arrows, a trihedron, the model mesh and the quads of the inner surface with
 * OpenGL. Sphere, cylinder and cone meshes are read from OBJ files during static initialisation,
 * and a transform built on the matrix stack places each one. The fixed-function route leaves that
 * transform on the caller's modelview matrix, while the crystal route reads it back as a separate
 * model matrix for the crystal renderer. Mesh and surface come from SessionState and draw nothing
 * when absent. Normals go out twice, as the fixed-function normal and as generic attribute 1.
 */
#include "Glyphs.h"

#include <GL/glew.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "Crystal.h"
#include "DeformableMesh.h"
#include "InnerSurface.h"
#include "MeshIO.h"
#include "PreviewPlugin.h"
#include "SessionState.h"
#include "VoxelGrid.h"

// Sections: glyph meshes | glyph drawing (fixed-function, crystal) | arrows,
// circles, trihedron | model mesh and inner surface.

// === Glyph meshes

GlyphMesh::GlyphMesh(const char* path) {
    // Reads into locals first, so a failed or rejected file leaves the members unassigned and
    // drawGlyphMesh finds no faces to draw.
    VertexMatrix v, n;
    FaceMatrix f;
    if (!readOBJ(path, v, f, n)) return;
    // Drawing reads row i of N for vertex i: a file that does not list one
    // normal per vertex would make it read past N.
    if (n.rows() != v.rows()) {
        std::fprintf(stderr, "Error: glyph '%s' has %d normals for %d vertices; it is not drawn\n", path,
                     static_cast<int>(n.rows()), static_cast<int>(v.rows()));
        return;
    }
    V = v;
    F = f;
    N = n;
}

// Null by constant initialisation, which precedes all constructors, so the prioritised initialiser
// below is not overwritten later. The draw helpers test for null.
GlyphMesh* sphereGlyph = nullptr;
GlyphMesh* cylinderGlyph = nullptr;
GlyphMesh* coneGlyph = nullptr;

void initSphereGlyph() {
    sphereGlyph = new GlyphMesh("resources/sphere.obj");
}
void initCylinderGlyph() {
    cylinderGlyph = new GlyphMesh("resources/cylinder.obj");
}
void initConeGlyph() {
    coneGlyph = new GlyphMesh("resources/cone.obj");
}

namespace {
struct GlyphInitialiser {
    GlyphInitialiser() {
        initSphereGlyph();
        initCylinderGlyph();
        initConeGlyph();
    }
};
// The priority makes this run before objects without one, even those in other units. The files are
// therefore read before main, with paths relative to the working directory at program start.
GlyphInitialiser s_glyphInitialiser __attribute__((init_priority(UPF_INIT_PRIORITY_GLYPHS)));

void setColor(const double c[4]) {
    glColor4f(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
              static_cast<float>(c[3]));
}

// Steps 2-4 of a segment glyph on the current modelview matrix: the glyph's
// z range -1..1 then covers from..to with the given radius.
void segmentTransform(const double from[3], const double to[3], double radius) {
    // Each GL call multiplies on the right, so a vertex meets these steps in reverse: shift,
    // scale, rotate, translate. With from (0,0,0) and to (0,0,4), glyph z -1..1 becomes 0..2 after
    // the shift and 0..4 after scaling by 4/2.
    glTranslatef(static_cast<float>(from[0]), static_cast<float>(from[1]), static_cast<float>(from[2]));
    const double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Equal end points skip the division by zero; the z scale is then 0 and flattens the glyph
    // into the plane through "from".
    if (length > 0.0) {
        // Angle in degrees between +z and d. The axis (-dy, dx, 0) is the cross product of z and
        // d: for d = (3,0,0) it is 90 degrees about +y, which turns +z onto +x. A d along z would
        // give a zero axis, hence the separate case.
        const double angle = std::acos(d[2] / length) * 57.29577951308232;
        if (d[0] != 0.0 || d[1] != 0.0)
            glRotated(angle, -d[1], d[0], 0.0);
        else if (d[2] < 0.0)
            glRotated(180.0, 1.0, 0.0, 0.0);  // straight down -z: any perpendicular axis turns it
    }
    glScaled(radius, radius, length / 2.0);
    glTranslated(0.0, 0.0, 1.0);
}

void sphereTransform(const double centre[3], double radius) {
    // Translation is issued first so that it applies last; the radius then does not scale the
    // centre.
    glTranslated(centre[0], centre[1], centre[2]);
    glScaled(radius, radius, radius);
}

void fixedGlyph(const GlyphMesh* glyph, const double color[4]) {
    setColor(color);
    if (glyph) drawGlyphMesh(*glyph);
}

// The model matrix of a transform built from the identity, handed to the
// crystal renderer with the colour, then the glyph into its pass.
template <typename Transform>
void crystalGlyph(const GlyphMesh* glyph, const double color[4], Transform transform) {
    // The matrix stack serves as a calculator: loading the identity keeps the caller's view out of
    // the result, and the pop brings it back before the glyph is drawn. The matrix mode stays
    // GL_MODELVIEW on return.
    float m[16];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    transform();
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    glPopMatrix();
    // OpenGL returns the matrix column by column; transposing moves the translation from elements
    // 12, 13, 14 to 3, 7, 11.
    transposeMatrix4f(m);
    crystalSetModel(m);
    crystalSetSurface(static_cast<float>(color[0]), static_cast<float>(color[1]),
                      static_cast<float>(color[2]), static_cast<float>(color[3]));
    if (glyph) drawGlyphMesh(*glyph);
}
}  // namespace

// === Glyph drawing

void drawGlyphMesh(const GlyphMesh& g) {
    if (g.F.rows() == 0) return;
    glBegin(GL_TRIANGLES);
    for (Eigen::Index f = 0; f < g.F.rows(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int i = g.F(f, k);
            glNormal3d(g.N(i, 0), g.N(i, 1), g.N(i, 2));
            glVertexAttrib3d(1, g.N(i, 0), g.N(i, 1), g.N(i, 2));
            // glVertex emits the vertex with the current normal and attribute, so it has to come
            // last.
            glVertex3d(g.V(i, 0), g.V(i, 1), g.V(i, 2));
        }
    }
    glEnd();
}

void transposeMatrix4f(float m[16]) {
    // Visits only the pairs above the diagonal, such as m[3] with m[12]; covering all pairs would
    // swap each one back.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) std::swap(m[r * 4 + c], m[c * 4 + r]);
}

void drawCylinder(const double from[3], const double to[3], double radius, const double color[4]) {
    // Acts on the current matrix stack without selecting it, so the caller must already be in
    // GL_MODELVIEW mode.
    glPushMatrix();
    segmentTransform(from, to, radius);
    fixedGlyph(cylinderGlyph, color);
    glPopMatrix();
}

void drawCone(const double from[3], const double to[3], double radius, const double color[4]) {
    glPushMatrix();
    segmentTransform(from, to, radius);
    fixedGlyph(coneGlyph, color);
    glPopMatrix();
}

void drawCylinderCrystal(const double from[3], const double to[3], double radius, const double color[4]) {
    // The lambda runs inside crystalGlyph, after the identity is loaded, so its captured
    // references are used only during this call.
    crystalGlyph(cylinderGlyph, color, [&] { segmentTransform(from, to, radius); });
}

void drawConeCrystal(const double from[3], const double to[3], double radius, const double color[4]) {
    crystalGlyph(coneGlyph, color, [&] { segmentTransform(from, to, radius); });
}

void drawSphere(const double centre[3], double radius, const double color[4]) {
    glPushMatrix();
    sphereTransform(centre, radius);
    fixedGlyph(sphereGlyph, color);
    glPopMatrix();
}

void drawSphereCrystal(const double centre[3], double radius, const double color[4]) {
    crystalGlyph(sphereGlyph, color, [&] { sphereTransform(centre, radius); });
}

// === Arrows, circles, trihedron

namespace {
constexpr double ARROW_HEAD_LENGTH = 0.03;

// Shaft start S and whether the arrow is long enough to be drawn.
bool arrowShaft(const double tail[3], const double head[3], double s[3]) {
    const double d[3] = {head[0] - tail[0], head[1] - tail[1], head[2] - tail[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negation so that a NaN length is rejected too; s is then left unset and the
    // callers return without using it.
    if (!(length > ARROW_HEAD_LENGTH)) return false;
    // Steps back from the head along the arrow: tail (0,0,0) and head (0,0,0.1) give s =
    // (0,0,0.07).
    for (int i = 0; i < 3; ++i) s[i] = head[i] - ARROW_HEAD_LENGTH * d[i] / length;
    return true;
}
}  // namespace

void drawArrow(const double tail[3], const double head[3], double radius, const double color[4]) {
    double s[3];
    if (!arrowShaft(tail, head, s)) return;
    drawCylinder(s, tail, radius, color);
    // The segment order matters here: the cone's +z end lands on the head, and its base meets the
    // shaft at s.
    drawCone(s, head, 2.0 * radius, color);
}

void drawArrowCrystal(const double tail[3], const double head[3], double radius, const double color[4]) {
    double s[3];
    if (!arrowShaft(tail, head, s)) return;
    drawCylinderCrystal(s, tail, radius, color);
    drawConeCrystal(s, head, 2.0 * radius, color);
}

void drawCircle() {
    constexpr int SEGMENTS = 100;
    glBegin(GL_LINE_LOOP);
    // Stops at 99, since GL_LINE_LOOP joins the last point to the first.
    for (int i = 0; i < SEGMENTS; ++i) {
        const double a = i * 2.0 * M_PI / SEGMENTS;
        glNormal3d(std::cos(a), std::sin(a), 0.0);
        glVertex3d(std::cos(a), std::sin(a), 0.0);
    }
    glEnd();
    // Diamond marker at (1, 1, 0).
    glBegin(GL_LINE_STRIP);
    glVertex3d(1.1, 1.0, 0.0);
    glVertex3d(1.0, 1.1, 0.0);
    glVertex3d(0.9, 1.0, 0.0);
    glVertex3d(1.0, 0.9, 0.0);
    // Repeats the first point because a line strip does not close itself.
    glVertex3d(1.1, 1.0, 0.0);
    glEnd();
}

void drawTrihedron(double radius) {
    const float r = static_cast<float>(radius);
    glPushMatrix();
    glScalef(r, r, r);
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(1.5f);
    glDisable(GL_LIGHTING);
    glColor3f(1.0f, 0.0f, 0.0f);
    drawCircle();
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    drawCircle();
    // Rotations accumulate: the red circle lies in the xy plane, the green one in xz after the
    // first turn, and the blue one in yz after both.
    glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    drawCircle();
    // Sets fixed values instead of restoring the earlier ones: on return lighting is on, smoothing
    // off, the width 1 and the current colour blue.
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1.0f);
    glEnable(GL_LIGHTING);
    glPopMatrix();
}

// === Model mesh and inner surface

namespace {
// Per-corner arrays of the last drawModelMesh, kept to avoid reallocating
// them every frame.
std::vector<float> s_positions, s_normals, s_colors;
}  // namespace

void drawModelMesh(int handle) {
    const DeformableMesh* mesh = SessionState::mesh;
    if (mesh == nullptr || mesh->faceCount == 0) return;
    const int faceCount = mesh->faceCount;
    const size_t corners = static_cast<size_t>(faceCount) * 3;
    // Handle -1 means no weight colouring; the mesh then takes the current colour.
    const bool weighted = SessionState::voxelGrid != nullptr && handle != -1;
    // One array draw with the same per-corner data as one primitive per face:
    // the same picture at a fraction of the cost of immediate mode.
    s_positions.resize(corners * 3);
    s_normals.resize(corners * 3);
    s_colors.resize(weighted ? corners * 3 : 0);
    // Corner normals are used only when there is a row for every corner; otherwise all normals are
    // zero.
    const bool cornerNormalsValid = mesh->cornerNormals.rows() >= static_cast<Eigen::Index>(corners);
    for (int j = 0; j < faceCount; ++j) {
        for (int k = 0; k < 3; ++k) {
            // Corners are numbered face by face: face 2, corner 1 is c = 7 and fills floats 21 to
            // 23 of each array.
            const size_t c = static_cast<size_t>(j) * 3 + static_cast<size_t>(k);
            const DeformablePoint& p = *mesh->points[static_cast<size_t>(mesh->F(j, k))];
            for (int a = 0; a < 3; ++a) {
                s_positions[c * 3 + static_cast<size_t>(a)] = static_cast<float>(p.deformed[a]);
                s_normals[c * 3 + static_cast<size_t>(a)] =
                    cornerNormalsValid
                        ? static_cast<float>(mesh->cornerNormals(static_cast<Eigen::Index>(c), a))
                        : 0.0f;
            }
            if (weighted) {
                const size_t h = static_cast<size_t>(handle);
                // A point without a weight for this handle counts as 0. Colours run from blue at 0
                // to red at 1, so 0.25 gives (0.25, 0, 0.75).
                const float w = h < p.weights.size() ? static_cast<float>(p.weights[h]) : 0.0f;
                s_colors[c * 3 + 0] = w;
                s_colors[c * 3 + 1] = 0.0f;
                s_colors[c * 3 + 2] = 1.0f - w;
            }
        }
    }
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    // This is a client memory address, so no buffer may be bound to GL_ARRAY_BUFFER, or it would
    // be taken as an offset. The vectors must not be resized before glDrawArrays has read them.
    glVertexPointer(3, GL_FLOAT, 0, s_positions.data());
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, s_normals.data());
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, s_normals.data());
    if (weighted) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 0, s_colors.data());
    }
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(corners));
    glDisableVertexAttribArray(1);
    glPopClientAttrib();
    if (weighted) {
        // Immediate mode would leave the last corner's colour current.
        const size_t last = (corners - 1) * 3;
        // Drawing with a colour array leaves the current colour undefined, so it is set
        // explicitly. For 2 faces, "last" is 15, the start of the sixth corner.
        glColor3f(s_colors[last], s_colors[last + 1], s_colors[last + 2]);
    }
}

void drawQuadSurface() {
    const InnerSurface* surface = SessionState::innerSurface;
    // Comes before the early return, so the line width is reset even when there is no surface.
    glLineWidth(1.0f);
    if (surface == nullptr || surface->grid == nullptr) return;
    const PointList& vertices = surface->grid->gridVertices;
    for (int32_t q = 0; q < surface->quadCount && q < surface->quads.rows(); ++q) {
        Eigen::Vector3d v[4];
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            const int index = surface->quads(q, k);
            // One bad index drops the whole quad; the remaining quads are still drawn.
            if (index < 0 || static_cast<size_t>(index) >= vertices.size()) {
                valid = false;
                break;
            }
            v[k] = vertices[static_cast<size_t>(index)]->deformed;
        }
        if (!valid) continue;
        // The cross product of the diagonals gives one normal even for a quad that is not flat.
        // For (0,0,0), (1,0,0), (1,1,0), (0,1,0) it is (0,0,-1), opposite to the right-hand normal
        // of that vertex order.
        const Eigen::Vector3f n = (v[0] - v[2]).cross(v[3] - v[1]).normalized().cast<float>();
        glBegin(GL_QUADS);
        glNormal3f(n.x(), n.y(), n.z());
        glVertexAttrib3f(1, n.x(), n.y(), n.z());
        for (int k = 0; k < 4; ++k) glVertex3d(v[k].x(), v[k].y(), v[k].z());
        glEnd();
    }
}

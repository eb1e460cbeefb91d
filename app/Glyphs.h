#pragma once
// Glyph meshes (sphere, cylinder, cone read from resources/) and the drawing
// helpers the scene drawing composes. Every glyph routine exists twice: a
// fixed-function version (current matrices and colour) and a crystal version
// that hands its model matrix and colour to the crystal renderer and draws
// into its voxelization pass (valid only inside that pass).
// Colours are RGBA doubles. Needs a current OpenGL context; main thread only.
#include "MeshTypes.h"

class GlyphMesh {
  public:
    // readOBJ with normals; a file that cannot be read (or whose normals do not
    // match its vertices one to one) gives an empty glyph that draws nothing.
    explicit GlyphMesh(const char* path);
    VertexMatrix V;
    FaceMatrix F;
    VertexMatrix N;
};

// Built during static initialisation (after the plug-in list), never released.
extern GlyphMesh* sphereGlyph;    // unit sphere around the origin
extern GlyphMesh* cylinderGlyph;  // radius 1 around z, z from -1 to 1
extern GlyphMesh* coneGlyph;      // base radius 1 at z = -1, apex at z = 1
void initSphereGlyph();
void initCylinderGlyph();
void initConeGlyph();

// Triangles with normal and generic attribute 1 = row i of N for vertex i.
void drawGlyphMesh(const GlyphMesh& glyph);
// In place: column-major (OpenGL) to row-major (crystal interface) and back.
void transposeMatrix4f(float m[16]);

void drawCircle();
void drawTrihedron(double radius);

void drawCylinder(const double from[3], const double to[3], double radius, const double color[4]);
void drawCone(const double from[3], const double to[3], double radius, const double color[4]);
void drawCylinderCrystal(const double from[3], const double to[3], double radius, const double color[4]);
void drawConeCrystal(const double from[3], const double to[3], double radius, const double color[4]);
// Nothing for arrows of length 0.03 or less.
void drawArrow(const double tail[3], const double head[3], double radius, const double color[4]);
void drawArrowCrystal(const double tail[3], const double head[3], double radius, const double color[4]);
void drawSphere(const double centre[3], double radius, const double color[4]);
void drawSphereCrystal(const double centre[3], double radius, const double color[4]);

// The session's mesh (SessionState::mesh), deformed positions and corner
// normals; coloured by the weights of "handle" when a voxel grid exists and
// handle is a valid index, else in the caller's colour.
void drawModelMesh(int handle);
// The session's inner surface (SessionState::innerSurface), one flat normal per quad.
void drawQuadSurface();

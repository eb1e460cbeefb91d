/*
 * Keeps one current voxelizer object behind free functions and forwards calls to it. Calls that
 * need the object go through one accessor that throws when there is none, while the shader
 * programs are static and can be reached without it. A pass runs as begin, model matrix and
 * drawing, end, then readback.
 */
#include "ColvoxerInterface.h"

#include "Colvoxer.h"

namespace {

Colvoxer* s_Colvoxer = nullptr;

Colvoxer& current() {
    if (s_Colvoxer == nullptr) throw LibWZ::Errors::Fatal("colvoxer - no voxelizer instance (colvoxerInit has not succeeded)");
    return *s_Colvoxer;
}

LibWZ::Math::Mat4x4f matrixOf(const float* m) {
    LibWZ::Math::Mat4x4f r;
    for (unsigned i = 0; i < 16; ++i) r[i] = m[i];
    return r;
}

}  // namespace

// The old object is deleted after the new one is complete, so both exist for a moment and a failed
// construction leaves the old one current.
void colvoxerInit(uint32_t voxRes, uint32_t hRes, bool instrumentation) {
    Colvoxer::initShaders(instrumentation);
    Colvoxer* next = new Colvoxer(voxRes, hRes);  // on a throw its members are released
    delete s_Colvoxer;
    s_Colvoxer = next;
}

void colvoxerRelease() {
    delete s_Colvoxer;
    s_Colvoxer = nullptr;
    Colvoxer::terminateShaders();
}

bool colvoxerReady() { return s_Colvoxer != nullptr; }

// Clears after the change, so entries inserted at the old resolution do not carry over.
void colvoxerSetResolution(uint32_t res) {
    Colvoxer& c = current();
    c.changeResolution(res);
    c.clear();
}

void colvoxerClear() { current().clear(); }

void colvoxerBegin(const float* view, const float* projection, float zNear, float zFar) {
    Colvoxer& c = current();
    const LibWZ::Math::Mat4x4f v = view ? matrixOf(view) : LibWZ::Math::identityMatrix();
    // The projection alone selects the kind of pass; the view is used in both.
    if (projection == nullptr) {
        c.begin(v);
    } else {
        c.beginPerspective(matrixOf(projection), v, zNear, zFar);
    }
}

// Reaches the static program directly, so a missing object raises no Fatal here.
void colvoxerSetModel(const float* model) { Colvoxer::s_Voxelizer.u_Model.setMatrix(matrixOf(model)); }

void colvoxerEnd() { current().end(); }

void colvoxerReadback(uint8_t* destination) { current().readback(destination); }

LibWZ::GLHelpers::GLBuffer* colvoxerTable(unsigned index) {
    Colvoxer& c = current();
    // These are addresses of members, so they go stale once colvoxerInit replaces the object or
    // colvoxerRelease deletes it.
    switch (index) {
        case 0: return &c.m_HashTable;
        case 1: return &c.m_MaxAgeTable;
        case 2: return &c.m_DepthCullTable;
        case 3: return &c.m_VoxelDataTable;
        case 4: return &c.m_NumIterTable;
        case 5: return &c.m_NumCulledTable;
        default: return nullptr;
    }
}

const LibWZ::Math::Vec2u* colvoxerOffsets(uint32_t& count) {
    Colvoxer& c = current();
    count = 256;
    return c.m_Offsets.raw();
}

void colvoxerSetComputeData(const char* text) { Colvoxer::setComputeData(text); }

hpvx_voxelizer& colvoxerProgram() { return Colvoxer::s_Voxelizer; }

void colvoxerSetInsertMode(int mode) { Colvoxer::setInsertMode(mode); }

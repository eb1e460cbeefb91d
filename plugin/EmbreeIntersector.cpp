#include "EmbreeIntersector.h"

#include <cstdio>
#include <limits>

namespace {

// Triangle record as handed to Embree: three corners, then the triangle's own
// index and a spare zero. The stride skips the last two.
struct TriangleRecord {
    unsigned int v0, v1, v2;
    unsigned int index;
    unsigned int spare;
};

struct VertexRecord {
    float x, y, z, w;
};

void reportError(void*, RTCError code, const char* text) {
    std::printf("Embree error %d: %s\n", static_cast<int>(code), text ? text : "");
}

}  // namespace

RTCDevice EmbreeIntersector::device() {
    // Created once, never released: the worker threads live until the process ends.
    static RTCDevice theDevice = [] {
        RTCDevice d = rtcNewDevice(nullptr);
        if (d) rtcSetDeviceErrorFunction(d, reportError, nullptr);
        return d;
    }();
    return theDevice;
}

EmbreeIntersector::EmbreeIntersector(const FaceMatrix& F, const VertexMatrix& V) {
    RTCDevice dev = device();
    if (!dev || F.rows() == 0 || V.rows() == 0) return;
    // Indices outside the vertex list would make Embree read past its buffer.
    if (F.minCoeff() < 0 || F.maxCoeff() >= V.rows()) return;

    triangleMesh = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_TRIANGLE);
    if (!triangleMesh) return;

    auto* tris = static_cast<TriangleRecord*>(rtcSetNewGeometryBuffer(
        triangleMesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, sizeof(TriangleRecord),
        static_cast<size_t>(F.rows())));
    auto* verts = static_cast<VertexRecord*>(rtcSetNewGeometryBuffer(
        triangleMesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, sizeof(VertexRecord),
        static_cast<size_t>(V.rows())));
    if (!tris || !verts) {
        rtcReleaseGeometry(triangleMesh);
        triangleMesh = nullptr;
        return;
    }
    for (Eigen::Index i = 0; i < F.rows(); ++i) {
        tris[i] = {static_cast<unsigned int>(F(i, 0)), static_cast<unsigned int>(F(i, 1)),
                   static_cast<unsigned int>(F(i, 2)), static_cast<unsigned int>(i), 0u};
    }
    for (Eigen::Index j = 0; j < V.rows(); ++j) {
        verts[j] = {static_cast<float>(V(j, 0)), static_cast<float>(V(j, 1)),
                    static_cast<float>(V(j, 2)), 0.0f};
    }
    rtcCommitGeometry(triangleMesh);

    rayIntersector = rtcNewScene(dev);
    if (!rayIntersector) return;
    // One geometry per scene: the geometry id is 0 and primID is the face index.
    rtcAttachGeometry(rayIntersector, triangleMesh);
    rtcCommitScene(rayIntersector);
}

EmbreeIntersector::~EmbreeIntersector() {
    if (rayIntersector) rtcReleaseScene(rayIntersector);
    // Embree 3 returns a released scene's memory itself; there is no separate
    // cache to flush.
    if (triangleMesh) rtcReleaseGeometry(triangleMesh);
}

int EmbreeIntersector::intersect(const float origin[3], const float direction[3], float& u,
                                 float& v) const {
    u = 0.0f;
    v = 0.0f;
    if (!rayIntersector) return -1;

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = origin[0];
    rh.ray.org_y = origin[1];
    rh.ray.org_z = origin[2];
    rh.ray.dir_x = direction[0];
    rh.ray.dir_y = direction[1];
    rh.ray.dir_z = direction[2];
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.time = 0.0f;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(rayIntersector, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return -1;
    u = rh.hit.u;
    v = rh.hit.v;
    return static_cast<int>(rh.hit.primID);
}

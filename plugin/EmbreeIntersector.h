#pragma once
// Closest-hit ray casting against a model's rest shape, for mouse picking.
// The model is copied into Embree at construction; later deformation of the
// mesh does not reach it. Embree itself (its device and worker threads) is
// initialised by the first wrapper of the process and kept until the process
// ends. Main thread only.
#include <embree3/rtcore.h>

#include "MeshTypes.h"

class EmbreeIntersector {
public:
    // Builds the acceleration structure over the triangles F of the vertices V
    // [O(m log m)]. An index in F outside V's rows, or a model without vertices
    // or triangles, gives an empty wrapper whose every ray misses.
    EmbreeIntersector(const FaceMatrix& F, const VertexMatrix& V);
    virtual ~EmbreeIntersector();
    EmbreeIntersector(const EmbreeIntersector&) = delete;
    EmbreeIntersector& operator=(const EmbreeIntersector&) = delete;

    // Closest hit of the ray origin + t * direction, t in [0, +inf).
    // Returns the index of the first triangle hit, or -1 (then u and v are 0).
    // The hit point is (1 - u - v) * A + u * B + v * C for the face's corners
    // A, B, C in face order.
    int intersect(const float origin[3], const float direction[3], float& u, float& v) const;

    bool isEmpty() const { return rayIntersector == nullptr; }

    // The process-wide Embree device, created on first use.
    static RTCDevice device();

private:
    RTCGeometry triangleMesh = nullptr;  // owned
    RTCScene rayIntersector = nullptr;   // committed scene answering single rays, owned
};

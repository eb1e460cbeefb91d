#pragma once
// GPU query helpers: samples-passed (occlusion) queries.
#include <cstdint>

#include "../GLHelpers/GLHelpers.h"
#include "../Memory/Pointer.h"

namespace LibWZ {
namespace GPUHelpers {

class OcclusionQuery {
public:
    // Throws Fatal "LibWZ::GPUHelpers::OcclusionQuery - hardware does not
    // support queries" when the GL_SAMPLES_PASSED counter has 0 bits.
    OcclusionQuery();
    ~OcclusionQuery();
    OcclusionQuery(const OcclusionQuery&) = delete;
    OcclusionQuery& operator=(const OcclusionQuery&) = delete;

    void begin();
    void end();
    // Busy-waits until the sample count is available and returns it (also kept
    // as lastResult). An OpenGL error while polling (a query never ended)
    // throws GLException instead of waiting forever.
    int32_t waitResult();
    // -1 until a result was read.
    int32_t lastResult() const { return m_Result; }
    GLuint handle() const { return m_Query; }

private:
    GLuint m_Query = 0;
    int32_t m_Result = -1;
};

using OcclusionQuery_Ptr = Memory::CountedPointer<OcclusionQuery>;

}  // namespace GPUHelpers
}  // namespace LibWZ

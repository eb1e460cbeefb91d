/*
 * Counts the samples that pass the depth and stencil tests between begin() and end(), using one
 * OpenGL query owned by the object. After end(), waitResult() polls until the count arrives.
 */
#include "GPUHelpers.h"

GLYM_DECLARE_COMMON_SET()

namespace LibWZ {
namespace GPUHelpers {

OcclusionQuery::OcclusionQuery() {
    GLint bits = 0;
    glGetQueryivARB(GL_SAMPLES_PASSED_ARB, GL_QUERY_COUNTER_BITS_ARB, &bits);
    // Thrown before the query is made, so nothing leaks although the destructor will not run.
    if (bits == 0) throw Errors::Fatal("LibWZ::GPUHelpers::OcclusionQuery - hardware does not support queries");
    glGenQueriesARB(1, &m_Query);
}

OcclusionQuery::~OcclusionQuery() {
    if (m_Query != 0) glDeleteQueriesARB(1, &m_Query);
}

void OcclusionQuery::begin() { glBeginQueryARB(GL_SAMPLES_PASSED_ARB, m_Query); }

void OcclusionQuery::end() { glEndQueryARB(GL_SAMPLES_PASSED_ARB); }

int32_t OcclusionQuery::waitResult() {
    do {
        GLint available = 0;
        glGetQueryObjectivARB(m_Query, GL_QUERY_RESULT_AVAILABLE_ARB, &available);
        // A query that never ran reports an error and never becomes available.
        GLHelpers::checkGLError(__FILE__, __LINE__);
        if (available) {
            GLuint count = 0;
            glGetQueryObjectuivARB(m_Query, GL_QUERY_RESULT_ARB, &count);
            m_Result = int32_t(count);
        } else {
            // -1 keeps the loop going and replaces the count of an earlier run.
            m_Result = -1;
        }
    } while (m_Result < 0);
    return m_Result;
}

}  // namespace GPUHelpers
}  // namespace LibWZ

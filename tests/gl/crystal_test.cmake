target_link_libraries(${exe} PRIVATE wzcrystal glut GL)
# Plain GL 2.0 entry points (glVertexAttrib3f) straight from libGL: the test
# does not include the graphics library's loader.
target_compile_definitions(${exe} PRIVATE GL_GLEXT_PROTOTYPES)

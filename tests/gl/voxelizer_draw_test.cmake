# Transform feedback and shader entry points straight from libGL: the test
# does not include the graphics library's loader.
target_compile_definitions(${exe} PRIVATE GL_GLEXT_PROTOTYPES)
target_link_libraries(${exe} PRIVATE core_gl X11 GL)

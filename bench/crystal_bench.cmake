# The crystal preview renderer's frame on this machine's OpenGL, with the
# floor of its compositing pass (a second unit: it uses the graphics library).
if(TARGET wzcrystal)
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/CrystalBenchFloor.cpp)
  target_link_libraries(${name} PRIVATE wzcrystal geomio glut GL)
  # Plain GL 2.0 prototypes (vertex buffers, generic attributes) from libGL.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/crystal_bench.cpp PROPERTIES COMPILE_DEFINITIONS
                              GL_GLEXT_PROTOTYPES)
else()
  target_compile_definitions(${name} PRIVATE UPF_NO_GL)
endif()

# GPU voxelization against the tests' CPU voxelizer on the same mesh.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/CpuVoxelizer.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
if(TARGET core_gl OR (UPF_BUILD_GL AND EXISTS ${CMAKE_SOURCE_DIR}/LibWZ/CMakeLists.txt))
  target_link_libraries(${name} PRIVATE core_gl glut)
else()
  # Without the OpenGL parts only the CPU peer is measured.
  target_compile_definitions(${name} PRIVATE UPF_NO_GL)
endif()

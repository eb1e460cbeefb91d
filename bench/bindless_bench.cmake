# The storage-buffer stand-in for the NVIDIA 64-bit maximum against the plain
# 32-bit atomic maximum, on this machine's OpenGL (needs an X display).
if(TARGET LibWZ)
  target_link_libraries(${name} PRIVATE LibWZ X11)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/gl)
else()
  target_compile_definitions(${name} PRIVATE UPF_NO_GL)
endif()

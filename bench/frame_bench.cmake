# The viewer's opaque frame: needs the viewer library and a window.
if(TARGET viewer)
  target_link_libraries(${name} PRIVATE viewer)
  target_compile_definitions(${name} PRIVATE UPF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
else()
  target_compile_definitions(${name} PRIVATE UPF_NO_GL)
endif()

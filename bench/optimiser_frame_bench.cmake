# The program's frame while the optimiser runs: the plug-in linked whole (it
# registers itself), the viewer, the GPU voxelization and a window.
if(TARGET plugin)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,plugin>" viewer core_gl)
  target_compile_definitions(${name} PRIVATE UPF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
else()
  target_compile_definitions(${name} PRIVATE UPF_NO_GL)
endif()

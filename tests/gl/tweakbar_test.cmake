target_link_libraries(${exe} PRIVATE tweakbar PkgConfig::IMGUI glut GL)

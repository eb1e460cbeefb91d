target_link_libraries(${exe} PRIVATE tweakbar glut GL)

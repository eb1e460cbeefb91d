target_link_libraries(${exe} PRIVATE core_gl picking glut)

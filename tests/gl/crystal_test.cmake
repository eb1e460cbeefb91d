target_link_libraries(${exe} PRIVATE wzcrystal glut GL)

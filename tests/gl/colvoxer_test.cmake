target_link_libraries(${exe} PRIVATE wzvoxlib glut)

target_link_libraries(${exe} PRIVATE X11)

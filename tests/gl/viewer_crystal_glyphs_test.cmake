target_link_libraries(${exe} PRIVATE viewer)

# Launch to first frame of the program, against a bare GLUT program that opens
# the same window (the floor, built here) in the same run.
find_package(X11)
if(TARGET uprightify AND X11_FOUND)
  add_executable(startup_floor ${CMAKE_SOURCE_DIR}/bench/StartupFloor.cpp)
  target_include_directories(startup_floor PRIVATE ${CMAKE_SOURCE_DIR}/app)
  target_link_libraries(startup_floor PRIVATE glut GL)
  upf_warnings(startup_floor)
  add_dependencies(${name} uprightify startup_floor)
  target_include_directories(${name} PRIVATE ${X11_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${X11_LIBRARIES})
  target_compile_definitions(${name} PRIVATE UPF_PROGRAM="$<TARGET_FILE:uprightify>"
                             UPF_STARTUP_FLOOR="$<TARGET_FILE:startup_floor>" UPF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
else()
  target_compile_definitions(${name} PRIVATE UPF_NO_GL)
endif()

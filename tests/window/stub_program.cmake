# The program with a test-only plug-in instead of the balancing one: the
# viewer's own behaviour (start-up, bars, keys, camera) under window tests,
# independent of the balancing plug-in.
add_executable(uprightify_stub ${CMAKE_SOURCE_DIR}/app/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/window/StubPlugin.cpp)
target_link_libraries(uprightify_stub PRIVATE viewer core_gl)
upf_warnings(uprightify_stub)

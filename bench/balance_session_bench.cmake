# The session benchmark numbers its cells with the CPU voxelizer of the tests
# and opens its configurations with the session tests' helpers (header-only).
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/CpuVoxelizer.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/core)

# The session benchmark numbers its cells with the CPU voxelizer of the tests.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/CpuVoxelizer.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)

# The balancer benchmark numbers its cells with the CPU voxelizer of the tests
# and builds its session with their CPU session helpers.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/CpuVoxelizer.cpp
                               ${CMAKE_SOURCE_DIR}/tests/support/CpuSession.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)

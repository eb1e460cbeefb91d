# The weight benchmark numbers its cells with the CPU voxelizer of the tests
# (through their CPU session helpers) and compares the QP layer with Ipopt
# (Debian coinor-libipopt-dev) and with a bare CHOLMOD factorisation.
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/CpuVoxelizer.cpp
                               ${CMAKE_SOURCE_DIR}/tests/support/CpuSession.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UPF_IPOPT REQUIRED IMPORTED_TARGET ipopt)
target_link_libraries(${name} PRIVATE PkgConfig::UPF_IPOPT upf_cholmod)

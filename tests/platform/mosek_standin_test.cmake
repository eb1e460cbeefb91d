# The memory plan is checked against the resident memory the benchmarks read.
target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/bench)

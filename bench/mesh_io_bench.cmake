# Peer for the OBJ reader: Debian's tinyobjloader (shared library, double-precision build).
find_package(tinyobjloader CONFIG REQUIRED)
target_link_libraries(${name} PRIVATE tinyobjloader::tinyobjloader_double)

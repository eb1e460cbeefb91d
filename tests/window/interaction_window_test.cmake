# The real program (not the stub): picking, keys, drags and the optimiser.
add_dependencies(${exe} uprightify)
target_compile_definitions(${exe} PRIVATE UPF_REAL_PROGRAM="$<TARGET_FILE:uprightify>")
target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/platform/tweakbar)

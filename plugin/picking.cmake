# Ray casting for picking: the model's rest shape held in Embree 3. The wrapper
# lives with the plug-in but forms its own small library, since the core's
# session state owns it (the session driver destroys it). Included by the root
# CMakeLists right after the core, so that it builds without the viewer.
find_package(embree 3 REQUIRED)
add_library(picking STATIC ${CMAKE_CURRENT_LIST_DIR}/EmbreeIntersector.cpp)
target_include_directories(picking PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_features(picking PUBLIC cxx_std_17)
target_link_libraries(picking PUBLIC geomio embree Eigen3::Eigen)
upf_warnings(picking)
target_link_libraries(core PUBLIC picking)

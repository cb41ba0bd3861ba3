# A small program that links the layers that start children, starts one through them and
# waits to be killed: the tests end a real program and look at what becomes of its children.
add_executable(morvane_child_probe ${CMAKE_SOURCE_DIR}/tests/support/child_probe.cpp)
target_include_directories(morvane_child_probe PRIVATE tests)
target_link_libraries(morvane_child_probe PRIVATE morvane_monitor morvane_tools morvane_platform)
add_dependencies(morvane_tests morvane_child_probe)
target_compile_definitions(morvane_tests PRIVATE MRV_CHILD_PROBE="$<TARGET_FILE:morvane_child_probe>")

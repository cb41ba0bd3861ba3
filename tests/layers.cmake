# Every dependency between the folders of src/ points down: a check of the include lines,
# and a check that the check itself catches an upward and a sideways include.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME Layers.NoUpwardIncludes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${CMAKE_SOURCE_DIR}/src)
add_test(NAME Layers.CheckCatchesUpwardAndSidewaysIncludes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${CMAKE_SOURCE_DIR}/tests/fixtures/layers/src)
set_tests_properties(Layers.CheckCatchesUpwardAndSidewaysIncludes PROPERTIES
  PASS_REGULAR_EXPRESSION "tools/locator.cpp: includes monitor/monitor.h from a layer beside tools/\ntools/runner.h: includes bridge/command.h from a layer above tools/\nwebext/extension.cpp: includes bridge/page_channel.h from a layer above webext/\n3 include")

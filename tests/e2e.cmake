# End-to-end tests of the desktop shell: a real window under a virtual X display, pages
# from real HTTP servers on 127.0.0.1, the self-test line as the report.
add_executable(morvane_shell_test_app tests/e2e/shell_test_app.cpp tests/support/fake_camera.cpp)
target_include_directories(morvane_shell_test_app PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# The whole program, and GStreamer for the fake camera device it registers.
target_link_libraries(morvane_shell_test_app PRIVATE morvane_app PkgConfig::GST)
target_compile_definitions(morvane_shell_test_app PRIVATE MRV_BUNDLE_DIR="${MRV_BUNDLE}")
set_target_properties(morvane_shell_test_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
add_dependencies(morvane_shell_test_app morvane_webext morvane_page)

find_program(MRV_XVFB_RUN xvfb-run REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Each scenario starts its search for a free display at its own number, so tests that
# start together do not race for the same one.
set(_display 300)
foreach(scenario bridge kept navigation builtin throwing bundled signal files forward burst handoff)
  add_test(NAME ShellE2E.${scenario}
    COMMAND ${MRV_XVFB_RUN} -a -n ${_display} -s "-screen 0 1400x1000x24 -nolisten tcp"
      ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_shell.py ${scenario}
      --app $<TARGET_FILE:morvane_shell_test_app> --program $<TARGET_FILE:morvane> --bundle ${MRV_BUNDLE})
  set_tests_properties(ShellE2E.${scenario} PROPERTIES TIMEOUT 240)
  math(EXPR _display "${_display} + 10")
endforeach()

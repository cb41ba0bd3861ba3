# The simulated board's tests: its own test program, since the simulator is a program of
# its own that does not link the workshop's library. Firmware is built from C sources in
# tests/fixtures/sim with the AVR compiler while the tests run.
find_program(MRV_AVR_GCC avr-gcc REQUIRED)
find_program(MRV_AVR_OBJCOPY avr-objcopy REQUIRED)
file(GLOB MRV_SIM_TEST_SOURCES CONFIGURE_DEPENDS tests/sim/*_test.cpp)
add_executable(morvane_sim_tests ${MRV_SIM_TEST_SOURCES} tests/unit/test_main.cpp)
target_include_directories(morvane_sim_tests PRIVATE tests)
target_link_libraries(morvane_sim_tests PRIVATE morvane_sim_engine PkgConfig::GLIB GTest::gtest)
target_compile_definitions(morvane_sim_tests PRIVATE
  MRV_SIM_EXE="$<TARGET_FILE:morvane-sim>"
  MRV_SIM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sim"
  MRV_AVR_GCC="${MRV_AVR_GCC}"
  MRV_AVR_OBJCOPY="${MRV_AVR_OBJCOPY}")
add_dependencies(morvane_sim_tests morvane-sim)
if(MRV_SANITIZE OR MRV_TSAN)
  # The sanitizers' shadow memory is no measure of the simulator's own.
  target_compile_definitions(morvane_sim_tests PRIVATE MRV_SANITIZED=1)
endif()
gtest_discover_tests(morvane_sim_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The bridge's simulator commands run the real simulator with firmware built the same way.
target_compile_definitions(morvane_tests PRIVATE
  MRV_SIM_EXE="$<TARGET_FILE:morvane-sim>"
  MRV_SIM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sim"
  MRV_AVR_GCC="${MRV_AVR_GCC}"
  MRV_AVR_OBJCOPY="${MRV_AVR_OBJCOPY}")
add_dependencies(morvane_tests morvane-sim)

# The workshop with the simulated board, in the real window.
add_test(NAME WorkshopE2E.sim
  COMMAND ${MRV_XVFB_RUN} -a -n 600 -s "-screen 0 1400x1000x24 -nolisten tcp"
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_workshop.py sim
    --app $<TARGET_FILE:morvane_shell_test_app>)
set_tests_properties(WorkshopE2E.sim PROPERTIES TIMEOUT 240)

# The workshop page's own checks: its pure logic under Node's test runner, and its types.
add_test(NAME PageUnit
  COMMAND ${MRV_NODE} "${MRV_WEB_SRC}/build.mjs" --tests --run --out "${MRV_WEB_BUILD}/test-out"
    --modules "${MRV_WEB_MODULES}")
set_tests_properties(PageUnit PROPERTIES TIMEOUT 120)
add_test(NAME PageTypes
  COMMAND ${MRV_NODE} "${MRV_WEB_SRC}/build.mjs" --typecheck --out "${MRV_WEB_BUILD}/types"
    --modules "${MRV_WEB_MODULES}")
set_tests_properties(PageTypes PROPERTIES TIMEOUT 180)

# The workshop in the real window, driven through its controls.
set(_display 400)
foreach(scenario main firstrun upload stop draft doctor monitor libs examples camera sketchbook bigsearch keys ports code follow)
  add_test(NAME WorkshopE2E.${scenario}
    COMMAND ${MRV_XVFB_RUN} -a -n ${_display} -s "-screen 0 1400x1000x24 -nolisten tcp"
      ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_workshop.py ${scenario}
      --app $<TARGET_FILE:morvane_shell_test_app>)
  set_tests_properties(WorkshopE2E.${scenario} PROPERTIES TIMEOUT 180)
  math(EXPR _display "${_display} + 10")
endforeach()

# The layout at three window sizes needs a screen larger than the largest.
add_test(NAME WorkshopE2E.layout
  COMMAND ${MRV_XVFB_RUN} -a -n ${_display} -s "-screen 0 2100x1300x24 -nolisten tcp"
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_workshop.py layout
    --app $<TARGET_FILE:morvane_shell_test_app>)
set_tests_properties(WorkshopE2E.layout PROPERTIES TIMEOUT 180)

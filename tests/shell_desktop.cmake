# The program as the desktop meets it, on a private session bus: the colour scheme and text
# scale told by a stand-in Settings portal, and files handed over by D-Bus activation.
set(_display 480)
foreach(scenario portal textscale activation)
  add_test(NAME DesktopE2E.${scenario}
    COMMAND ${MRV_XVFB_RUN} -a -n ${_display} -s "-screen 0 1280x900x24 -nolisten tcp"
      ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_desktop.py ${scenario}
      --app $<TARGET_FILE:morvane_shell_test_app> --program $<TARGET_FILE:morvane>)
  set_tests_properties(DesktopE2E.${scenario} PROPERTIES TIMEOUT 180)
  math(EXPR _display "${_display} + 10")
endforeach()

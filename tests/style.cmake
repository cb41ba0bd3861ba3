# The window follows the desktop's colour scheme, told by a stand-in Settings portal on a
# private session bus.
add_test(NAME DesktopStyleE2E.portal
  COMMAND ${MRV_XVFB_RUN} -a -n 480 -s "-screen 0 1280x900x24 -nolisten tcp"
    ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_desktop_style.py --program $<TARGET_FILE:morvane>)
set_tests_properties(DesktopStyleE2E.portal PROPERTIES TIMEOUT 180)

# The installed program: the layout `cmake --install` makes, checked by the desktop's own
# validators, and the Debian package, unpacked and started under a virtual display.
add_test(NAME Install.layout
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/check_install.py layout
    --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --sign $<TARGET_FILE:morvane-sign>)
set_tests_properties(Install.layout PROPERTIES TIMEOUT 120)
# The package is built from a plain build only: a sanitizer build's program is not what
# users install, and the e2e tests already start it.
if(NOT MRV_SANITIZE AND NOT MRV_TSAN)
  add_test(NAME Install.package
    COMMAND ${MRV_XVFB_RUN} -a -n 400 -s "-screen 0 1280x900x24 -nolisten tcp"
      ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/check_install.py package
      --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --sign $<TARGET_FILE:morvane-sign>)
  # A release build of the whole program from a clean copy: minutes, more on a busy machine.
  set_tests_properties(Install.package PROPERTIES TIMEOUT 1800)
endif()

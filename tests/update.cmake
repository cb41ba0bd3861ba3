# The self-update tests run the signing tool as a user would.
add_dependencies(morvane_tests morvane-sign)
target_compile_definitions(morvane_tests PRIVATE MRV_SIGN_TOOL="$<TARGET_FILE:morvane-sign>")

# The GTK dialogs need a display: the same test again under a virtual X server.
find_program(MRV_XVFB_RUN xvfb-run)
if(MRV_XVFB_RUN)
  add_test(NAME GtkUpdateUi.UnderXvfb
    COMMAND ${MRV_XVFB_RUN} -a -n 700 $<TARGET_FILE:morvane_window_tests> --gtest_filter=GtkUpdateUi.*)
  set_tests_properties(GtkUpdateUi.UnderXvfb PROPERTIES TIMEOUT 180)
endif()

# Drawing in memory needs a window: the frame buffer test again under a virtual X server,
# in a process of its own because it changes the allocator's settings.
find_program(MRV_XVFB_RUN xvfb-run)
if(MRV_XVFB_RUN)
  add_test(NAME FrameBuffers.UnderXvfb
    COMMAND ${MRV_XVFB_RUN} -a -n 720 $<TARGET_FILE:morvane_window_tests> --gtest_filter=FrameBuffers*)
  set_tests_properties(FrameBuffers.UnderXvfb PROPERTIES TIMEOUT 120)
endif()

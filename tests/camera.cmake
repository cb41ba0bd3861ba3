# The fake camera provider the camera and device-command tests register in-process.
target_sources(morvane_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fake_camera.cpp)

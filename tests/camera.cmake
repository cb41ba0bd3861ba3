# The fake camera provider the camera and device-command tests register in-process: a
# GStreamer device, so these tests see GStreamer themselves. The photo checks decode what
# the camera wrote with GdkPixbuf, a decoder of its own.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_sources(morvane_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fake_camera.cpp)
target_link_libraries(morvane_tests PRIVATE PkgConfig::GST PkgConfig::PIXBUF)

# The web-process extension: a module loaded into every web process, which gives each
# frame the bridge entry point and tags messages with the frame's origin. It lives in
# the bundle's lib/webext/ folder, where the program points the web context at it. It
# stands on the platform layer's header-only parts (the channel's frame format, the GLib
# and descriptor owners) and links none of the program's libraries: they are built for
# the program (sanitizers, no position-independent code), not for the web process.
set(MRV_WEBEXT_DIR "${MRV_BUNDLE}/lib/webext")
file(MAKE_DIRECTORY "${MRV_WEBEXT_DIR}")

add_library(morvane_webext MODULE src/webext/bridge_extension.cpp)
target_include_directories(morvane_webext PRIVATE src)
target_link_libraries(morvane_webext PRIVATE PkgConfig::WEBEXT)
set_target_properties(morvane_webext PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY "${MRV_WEBEXT_DIR}"
  CXX_VISIBILITY_PRESET hidden)
# The web process is not built with sanitizers, so a sanitized module could not load
# into it: this one target opts out of the sanitizer flags of the rest of the build.
if(MRV_SANITIZE OR MRV_TSAN)
  target_compile_options(morvane_webext PRIVATE -fno-sanitize=all)
  target_link_options(morvane_webext PRIVATE -fno-sanitize=all)
endif()
add_dependencies(morvane morvane_webext)

# The benchmarks' reference window: WebKitGTK with nothing of Morvane in it.
if(MRV_BENCHMARKS)
  add_executable(morvane_minimal_window bench/minimal_window.cpp)
  target_link_libraries(morvane_minimal_window PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
endif()

# The photo reduction's pixel loops run about twice as fast at -O3 as at -O2.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set_source_files_properties(src/camera/photo.cpp PROPERTIES COMPILE_OPTIONS "-O3")
endif()

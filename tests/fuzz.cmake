# A bounded fuzzing run of the path confinement: new inputs go to a corpus in the build
# folder; the seeds in the source tree are only read.
if(MRV_CLANGXX)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz-corpus/safe_path")
  add_test(NAME SafePathFuzz
    COMMAND "${MRV_SAFE_PATH_FUZZ}" -max_total_time=20 -max_len=512 -timeout=5
            "-dict=${CMAKE_SOURCE_DIR}/fuzz/safe_path.dict"
            "${CMAKE_BINARY_DIR}/fuzz-corpus/safe_path" "${CMAKE_SOURCE_DIR}/fuzz/seeds")
  set_tests_properties(SafePathFuzz PROPERTIES TIMEOUT 120 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

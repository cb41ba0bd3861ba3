# libFuzzer target for the path confinement. It is built with clang whatever the main
# compiler is, from the few sources it needs, and only where clang is installed.
find_program(MRV_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(MRV_CLANGXX)
  set(MRV_SAFE_PATH_FUZZ "${CMAKE_BINARY_DIR}/fuzz/safe_path_fuzzer")
  add_custom_command(
    OUTPUT "${MRV_SAFE_PATH_FUZZ}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/fuzz"
    COMMAND "${MRV_CLANGXX}" -std=c++20 -g -O1 -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I "${CMAKE_SOURCE_DIR}/src"
            "${CMAKE_SOURCE_DIR}/fuzz/safe_path_fuzz.cpp" "${CMAKE_SOURCE_DIR}/src/tools/safe_path.cpp"
            -o "${MRV_SAFE_PATH_FUZZ}"
    DEPENDS fuzz/safe_path_fuzz.cpp src/tools/safe_path.cpp src/tools/safe_path.h
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    COMMENT "Building the path confinement fuzzer with clang"
    VERBATIM)
  add_custom_target(safe_path_fuzz ALL DEPENDS "${MRV_SAFE_PATH_FUZZ}")
endif()

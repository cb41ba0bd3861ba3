# The self-update tests run the signing tool as a user would.
add_dependencies(morvane_tests morvane-sign)
target_compile_definitions(morvane_tests PRIVATE MRV_SIGN_TOOL="$<TARGET_FILE:morvane-sign>")

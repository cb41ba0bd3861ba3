# Code help: every example of the AVR core's libraries through the tool's compilation
# database and clangd, with no error diagnostics.
add_test(NAME CodeHelp.examplesHaveNoFalseErrors
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/lsp/examples_check.py)
set_tests_properties(CodeHelp.examplesHaveNoFalseErrors PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "^SKIP:")

# The bundled start page, served on the in-app scheme when no site is configured.
file(GLOB_RECURSE MRV_PAGE_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/page/*")
set(MRV_PAGE_STAMP "${CMAKE_BINARY_DIR}/page.stamp")
add_custom_command(OUTPUT "${MRV_PAGE_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${MRV_BUNDLE}/Resources/page"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/resources/page" "${MRV_BUNDLE}/Resources/page"
  COMMAND ${CMAKE_COMMAND} -E touch "${MRV_PAGE_STAMP}"
  DEPENDS ${MRV_PAGE_FILES}
  COMMENT "Copying the bundled start page")
add_custom_target(morvane_page DEPENDS "${MRV_PAGE_STAMP}")
add_dependencies(morvane morvane_page)

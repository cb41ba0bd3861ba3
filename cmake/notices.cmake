# The notices of the third-party code Morvane ships (the page's packages from the lockfile,
# the JSON library compiled in), beside the page in the bundle's Resources where the About
# window reads them with Morvane's own licence, and the Debian copyright file made from the
# same list.
find_program(MRV_NODE node REQUIRED)
set(MRV_NOTICES "${MRV_BUNDLE}/Resources/third-party-notices.txt")
set(MRV_COPYRIGHT "${CMAKE_BINARY_DIR}/desktop/copyright")
set(MRV_OWN_LICENSE "${MRV_BUNDLE}/Resources/LICENSE")
get_target_property(_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(MRV_JSON_HEADER nlohmann/json.hpp PATHS ${_json_includes} NO_DEFAULT_PATH)
if(NOT MRV_JSON_HEADER)
  find_file(MRV_JSON_HEADER nlohmann/json.hpp REQUIRED)
endif()
add_custom_command(OUTPUT "${MRV_NOTICES}" "${MRV_COPYRIGHT}" "${MRV_OWN_LICENSE}"
  COMMAND ${MRV_NODE} "${CMAKE_SOURCE_DIR}/web/notices.mjs"
    --lock "${CMAKE_SOURCE_DIR}/web/package-lock.json" --modules "${CMAKE_BINARY_DIR}/web/node_modules"
    --json-header "${MRV_JSON_HEADER}" --own "${CMAKE_SOURCE_DIR}/LICENSE"
    --out "${MRV_NOTICES}" --copyright "${MRV_COPYRIGHT}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/LICENSE" "${MRV_OWN_LICENSE}"
  COMMAND ${CMAKE_COMMAND} -E touch "${MRV_NOTICES}" "${MRV_COPYRIGHT}"
  DEPENDS "${CMAKE_SOURCE_DIR}/web/notices.mjs" "${CMAKE_SOURCE_DIR}/web/package-lock.json"
    "${CMAKE_SOURCE_DIR}/LICENSE" "${MRV_JSON_HEADER}"
  COMMENT "Writing the third-party notices"
  VERBATIM)
add_custom_target(morvane_notices ALL DEPENDS "${MRV_NOTICES}" "${MRV_COPYRIGHT}" "${MRV_OWN_LICENSE}")
# The page's packages are installed into the build folder by the page's target.
add_dependencies(morvane_notices morvane_page)
add_dependencies(morvane morvane_notices)
install(FILES "${MRV_COPYRIGHT}" DESTINATION share/doc/morvane)

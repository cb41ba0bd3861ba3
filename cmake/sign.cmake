# The signing tool, and the ad-hoc seal of the build's own bundle.
add_executable(morvane-sign src/update/sign_main.cpp)
target_link_libraries(morvane-sign PRIVATE morvane_update)
set_target_properties(morvane-sign PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# A development build carries an ad-hoc seal, so the updater knows the code identifier
# it may accept. Re-sealed whenever the program or Info.json changes; the updater reads
# only the identifier (and key, if any) of its own seal, so a seal older than a later
# resource change does no harm. Release bundles are sealed again with a key.
set(MRV_SEAL "${MRV_BUNDLE}/signature/manifest.json")
add_custom_command(OUTPUT "${MRV_SEAL}"
  COMMAND morvane-sign sign "${MRV_BUNDLE}"
  DEPENDS morvane morvane-sign "${MRV_BUNDLE}/Info.json"
  COMMENT "Sealing the build bundle (ad-hoc)"
  VERBATIM)
add_custom_target(morvane_seal ALL DEPENDS "${MRV_SEAL}")

# Installing: the bundle goes to <prefix>/lib/morvane/Morvane.app, laid out as in the build
# tree (the program finds its bundle from its own executable), with <prefix>/bin/morvane a
# relative link to its program. The desktop entry, icons, sketch file type and AppStream
# metainfo go to <prefix>/share, where desktops look for them.
set(MRV_APP_ID "app.morvane.workshop")
set(MRV_INSTALL_BUNDLE "lib/morvane/Morvane.app")
set(MRV_DESKTOP_SRC "${CMAKE_SOURCE_DIR}/resources/desktop")
set(MRV_DESKTOP_OUT "${CMAKE_BINARY_DIR}/desktop")
# Icon sizes of the hicolor theme that are rendered from the SVG.
set(MRV_ICON_SIZES 16 24 32 48 64 128 256 512)

# The release date of the metainfo: today, or the date of SOURCE_DATE_EPOCH when set, so a
# rebuild of the same sources gives the same package.
if(NOT DEFINED MRV_RELEASE_DATE)
  string(TIMESTAMP MRV_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
set(SITE "${MRV_SITE}")
set(VERSION "${MRV_VERSION}")
set(DATE "${MRV_RELEASE_DATE}")
set(IN "${MRV_DESKTOP_SRC}/${MRV_APP_ID}.metainfo.xml.in")
set(OUT "${MRV_DESKTOP_OUT}/${MRV_APP_ID}.metainfo.xml")
include("${CMAKE_CURRENT_LIST_DIR}/scripts/render_metainfo.cmake")
unset(SITE)
unset(VERSION)
unset(DATE)
unset(IN)
unset(OUT)

# PNG icons are drawn from the SVG at build time, so the two never disagree.
find_program(MRV_RSVG_CONVERT rsvg-convert)
set(MRV_ICON_PNGS "")
if(MRV_RSVG_CONVERT)
  foreach(size ${MRV_ICON_SIZES})
    set(png "${MRV_DESKTOP_OUT}/icons/${size}x${size}/${MRV_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${MRV_DESKTOP_OUT}/icons/${size}x${size}"
      COMMAND "${MRV_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${MRV_DESKTOP_SRC}/${MRV_APP_ID}.svg"
      DEPENDS "${MRV_DESKTOP_SRC}/${MRV_APP_ID}.svg"
      VERBATIM)
    list(APPEND MRV_ICON_PNGS "${png}")
  endforeach()
  add_custom_target(morvane_icons ALL DEPENDS ${MRV_ICON_PNGS})
else()
  message(WARNING "rsvg-convert not found (scripts/setup.sh installs it): only the SVG icon is installed")
endif()

install(FILES "${MRV_DESKTOP_SRC}/${MRV_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${MRV_DESKTOP_OUT}/${MRV_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${MRV_DESKTOP_SRC}/${MRV_APP_ID}.mime.xml" DESTINATION share/mime/packages
  RENAME "${MRV_APP_ID}.xml")
install(FILES "${MRV_DESKTOP_SRC}/${MRV_APP_ID}.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${MRV_DESKTOP_SRC}/${MRV_APP_ID}-symbolic.svg" DESTINATION share/icons/hicolor/symbolic/apps)
# The desktop starts the program over the session bus (the entry is D-Bus activatable): the
# service names the command where this installation puts it.
install(CODE "
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/dbus-1/services/${MRV_APP_ID}.service\"
    \"[D-BUS Service]\\nName=${MRV_APP_ID}\\nExec=\${CMAKE_INSTALL_PREFIX}/bin/morvane --gapplication-service\\n\")
")
install(FILES "${MRV_DESKTOP_SRC}/morvane.1" DESTINATION share/man/man1)
foreach(png ${MRV_ICON_PNGS})
  get_filename_component(dir "${png}" DIRECTORY)
  get_filename_component(size "${dir}" NAME)
  install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}/apps")
endforeach()

# The bundle's targets are defined by other files of this folder; their rules are added
# once every file has been read.
function(mrv_install_bundle)
  install(TARGETS morvane RUNTIME DESTINATION "${MRV_INSTALL_BUNDLE}/bin")
  install(TARGETS morvane_webext LIBRARY DESTINATION "${MRV_INSTALL_BUNDLE}/lib/webext")
  install(FILES "${MRV_BUNDLE}/Info.json" DESTINATION "${MRV_INSTALL_BUNDLE}")
  # Everything the build put in Resources (the bundled page, and whatever later parts add).
  install(DIRECTORY "${MRV_BUNDLE}/Resources/" DESTINATION "${MRV_INSTALL_BUNDLE}/Resources")
  install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${_root}/bin\")
    file(REMOVE \"\${_root}/bin/morvane\")
    file(CREATE_LINK \"../${MRV_INSTALL_BUNDLE}/bin/morvane\" \"\${_root}/bin/morvane\" SYMBOLIC)
    # Sealed again as installed: stripping changed the program, and the build's own seal
    # may be older than its resources.
    file(REMOVE_RECURSE \"\${_root}/${MRV_INSTALL_BUNDLE}/signature\")
    execute_process(COMMAND \"$<TARGET_FILE:morvane-sign>\" sign \"\${_root}/${MRV_INSTALL_BUNDLE}\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"sealing the installed bundle failed\")
    endif()
  ")
endfunction()
cmake_language(DEFER CALL mrv_install_bundle)

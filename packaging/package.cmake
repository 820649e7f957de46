# The Debian package, laid out as Debian lays out games: the program in /usr/games, its
# data in /usr/share/games/ktorv, a menu entry with icons, AppStream metadata and a manual
# page. scripts/build-package builds what it holds and runs CPack; nothing here is part of
# the default build.

set(KTORV_APP_ID io.github.ktorv.ktorv)
set(KTORV_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KTORV_PACKAGE_MAINTAINER "K-TORV developers <ktorv@example.org>" CACHE STRING
  "The package's Maintainer field")

# The version is the newest entry of the package's changelog.
set(KTORV_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KTORV_CHANGELOG})
file(STRINGS ${KTORV_CHANGELOG} KTORV_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT KTORV_CHANGELOG_HEAD MATCHES "^ktorv \\(([0-9][0-9A-Za-z.+~]*)\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry of ktorv: ${KTORV_CHANGELOG_HEAD}")
endif()
set(KTORV_VERSION ${CMAKE_MATCH_1})

# The installed program: the build's program with the data directory compiled in, so that
# it runs from any directory. The program of the build itself reads only the current one.
set(KTORV_PACKAGE_PREFIX /usr)
set(KTORV_PACKAGE_DATA_DIR share/games/ktorv)
add_executable(ktorv_installed EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/src/control/main.cpp
  ${CMAKE_SOURCE_DIR}/platform/installed/data_directory.cpp)
target_link_libraries(ktorv_installed PRIVATE ktorv_core)
target_include_directories(ktorv_installed PRIVATE ${CMAKE_SOURCE_DIR})
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/installed/data_directory.cpp PROPERTIES
  COMPILE_DEFINITIONS "KTORV_INSTALLED_DATA_DIR=\"${KTORV_PACKAGE_PREFIX}/${KTORV_PACKAGE_DATA_DIR}\"")
# Every symbol bound at start, so that all of the relocations can be made read-only, as
# Debian links its programs.
target_link_options(ktorv_installed PRIVATE -Wl,-z,now)
set_target_properties(ktorv_installed PROPERTIES OUTPUT_NAME ktorv
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed)

# The icons, drawn from a picture of the show by tools/icons; the manual page and the
# changelog compressed as Debian keeps them (gzip -9, no name or time stamp inside).
set(KTORV_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/packaging)
set(KTORV_ICON_FILES)
foreach(size ${KTORV_ICON_SIZES})
  list(APPEND KTORV_ICON_FILES ${KTORV_PACKAGE_BUILD}/icons/${size}x${size}/apps/${KTORV_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${KTORV_ICON_FILES}
  COMMAND ktorv-gen-icons ${KTORV_DATA_DIR} ${KTORV_PACKAGE_BUILD}/icons ${KTORV_APP_ID} ${KTORV_ICON_SIZES}
  DEPENDS ktorv-gen-icons data ${KTORV_DATA_DIR}/.images.stamp ${KTORV_DATA_DIR}/.music.stamp
  COMMENT "Drawing the icons")
set(KTORV_COMPRESSED)
foreach(file ktorv.6 changelog)
  add_custom_command(OUTPUT ${KTORV_PACKAGE_BUILD}/${file}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${file} ${KTORV_PACKAGE_BUILD}/${file}
    COMMAND gzip -9nf ${KTORV_PACKAGE_BUILD}/${file}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${file}
    VERBATIM)
  list(APPEND KTORV_COMPRESSED ${KTORV_PACKAGE_BUILD}/${file}.gz)
endforeach()
add_custom_target(package_contents DEPENDS ktorv_installed data ${KTORV_ICON_FILES} ${KTORV_COMPRESSED})

# What the package holds. cpack builds nothing itself (scripts/build-package builds
# package_contents first), so that making the package never builds the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS ktorv_installed RUNTIME DESTINATION games)
set(KTORV_DATA_FILES demo.uni indval.kwi mur.kwi)
foreach(frame RANGE 45)
  list(APPEND KTORV_DATA_FILES ${frame}.kwi)
endforeach()
list(TRANSFORM KTORV_DATA_FILES PREPEND ${KTORV_DATA_DIR}/)
install(FILES ${KTORV_DATA_FILES} DESTINATION ${KTORV_PACKAGE_DATA_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${KTORV_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${KTORV_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${KTORV_PACKAGE_BUILD}/icons/ DESTINATION share/icons/hicolor)
install(FILES ${KTORV_PACKAGE_BUILD}/ktorv.6.gz DESTINATION share/man/man6)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${KTORV_PACKAGE_BUILD}/changelog.gz DESTINATION share/doc/ktorv)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ktorv)
set(CPACK_PACKAGE_VERSION ${KTORV_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${KTORV_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_CONTACT ${KTORV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-running intro in the style of the early-90s PC demo scene")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[K-TORV is a fixed sequence of full-screen effects in 320 x 200 with 256
colours: burnt title words over a spinning figure, sparks and plasma under a
moving lens, a textured tunnel, an animated backdrop behind a turning name,
flying rings, a zooming logo with a white flash, and scrolling credits, over
tracker music played by libmikmod.

It is written as the DOS program it describes, on a VGA card, an interval
timer and a sound card that a small platform layer provides. It plays in a
window or full screen with sound, or renders itself frame for frame as a
video, a sound file or pictures.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg makes the recordings (--record) and nothing else.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

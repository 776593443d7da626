# What an installed k3edit brings beside the program, and the packages made
# from it: on Linux a Debian package (cpack -G DEB); in a Windows build a zip
# of the program, its README and its licence (cmake --build DIR --target zip).
# scripts/package.sh makes them all.

if(WIN32)
  # The file's version resource, compiled by windres. Its own object library,
  # so the compiler's warning flags of k3edit do not reach windres.
  enable_language(RC)
  configure_file(packaging/windows/k3edit.rc.in "${CMAKE_CURRENT_BINARY_DIR}/k3edit.rc" @ONLY)
  add_library(k3version OBJECT "${CMAKE_CURRENT_BINARY_DIR}/k3edit.rc")
  target_sources(k3edit PRIVATE $<TARGET_OBJECTS:k3version>)

  # Players on Windows open these in Notepad, so they get CRLF line ends.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(K3_ZIP_FLAVOUR win64)
  else()
    set(K3_ZIP_FLAVOUR win32)
  endif()
  set(K3_ZIP_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${K3_ZIP_FLAVOUR}.zip")
  set(K3_ZIP_DIR "${CMAKE_CURRENT_BINARY_DIR}/zip")
  # The members' modes are the umask's, not those of the clone's files.
  configure_file(packaging/windows/README.txt "${K3_ZIP_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF
                 NO_SOURCE_PERMISSIONS)
  configure_file(LICENSE "${K3_ZIP_DIR}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF NO_SOURCE_PERMISSIONS)
  set(K3_ZIP_STRIP)
  if(CMAKE_STRIP)
    set(K3_ZIP_STRIP COMMAND "${CMAKE_STRIP}" k3edit.exe)
  endif()
  # The same sources give the same zip when Info-ZIP's zip is there (as
  # scripts/package.sh has it): the members in the order listed, each dated
  # SOURCE_DATE_EPOCH (string(TIMESTAMP) reads it; without it, the time of
  # the configure), in UTC, and without the extra fields that would carry
  # each file's access and change times and its owner. CMake's own zip
  # writes those, so elsewhere the zip differs from one build to the next.
  string(TIMESTAMP K3_ZIP_EPOCH "%s" UTC)
  set(K3_ZIP_MEMBERS k3edit.exe README.txt LICENSE.txt)
  find_program(K3_ZIP_PROGRAM zip)
  if(K3_ZIP_PROGRAM AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    set(K3_ZIP_COMMAND
        COMMAND touch -d "@${K3_ZIP_EPOCH}" ${K3_ZIP_MEMBERS}
        COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${K3_ZIP_PROGRAM}" -q -X -9 "../${K3_ZIP_NAME}" ${K3_ZIP_MEMBERS})
  else()
    set(K3_ZIP_COMMAND COMMAND "${CMAKE_COMMAND}" -E tar cf "../${K3_ZIP_NAME}" --format=zip ${K3_ZIP_MEMBERS})
  endif()
  add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${K3_ZIP_NAME}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:k3edit>" k3edit.exe
    ${K3_ZIP_STRIP}
    COMMAND "${CMAKE_COMMAND}" -E rm -f "../${K3_ZIP_NAME}"
    ${K3_ZIP_COMMAND}
    DEPENDS k3edit "${K3_ZIP_DIR}/README.txt" "${K3_ZIP_DIR}/LICENSE.txt"
    WORKING_DIRECTORY "${K3_ZIP_DIR}"
    VERBATIM)
  add_custom_target(zip DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/${K3_ZIP_NAME}")
  return()
endif()

# Debian wants man pages and changelogs compressed, without a time stamp in
# the gzip header so that the same sources give the same package.
find_program(K3_GZIP gzip REQUIRED)

foreach(k3_doc IN ITEMS man/k3edit.6 packaging/debian/changelog)
  get_filename_component(k3_name "${k3_doc}" NAME)
  add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${k3_name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${k3_doc}" "${k3_name}"
    COMMAND "${K3_GZIP}" -9nf "${k3_name}"
    DEPENDS "${k3_doc}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    VERBATIM)
endforeach()
add_custom_target(docs ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/k3edit.6.gz" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")

# Section 6, the games', as the program is in /usr/games.
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/k3edit.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES README.md LICENSE packaging/debian/copyright "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The player's documents, where the README's links lead.
install(FILES docs/terminals.md docs/running.md DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "the k3edit developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gold editor for Kelvaran 3 saved games")
set(CPACK_PACKAGE_DESCRIPTION
"k3edit is a small interactive terminal program for players of Kelvaran 3.
Started in the game's home folder, it lists the saved games in its saves
folder; the player presses the digit of one, and k3edit sets the gold in
that saved game to 32000, reports the outcome and ends.

It changes only the two bytes of the gold field, in place: a saved game is
never created, truncated or rewritten. The terminal must be at least 80
columns by 25 rows.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the k3edit developers <k3edit@k3edit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Whatever the umask of whoever builds it, the package's folders are 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
include(CPack)

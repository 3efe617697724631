# sorvel.exe on Windows carries a manifest that asks for administrator rights (raw disks
# and volumes open only for them) and a version record with the version the window shows.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/shell/version.hpp _version_line REGEX "VERSION = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
if(NOT _version_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
  message(FATAL_ERROR "No version found in app/shell/version.hpp")
endif()
set(SORVEL_APP_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
set(SORVEL_VERSION_COMMAS ${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0)
set(SORVEL_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/sorvel.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/sorvel.rc.in ${CMAKE_BINARY_DIR}/sorvel.rc @ONLY)
target_sources(sorvel PRIVATE ${CMAKE_BINARY_DIR}/sorvel.rc)
set_property(SOURCE ${CMAKE_BINARY_DIR}/sorvel.rc APPEND PROPERTY OBJECT_DEPENDS ${SORVEL_MANIFEST})
file(WRITE ${CMAKE_BINARY_DIR}/windows-version.txt "${SORVEL_APP_VERSION}\n")

# Third-party libraries. Native builds take Debian's packages as installed; the
# mingw-w64 cross build cannot see the host's include tree, so header-only and
# source-shipped libraries are brought in from their Debian locations explicitly.

if(CMAKE_CROSSCOMPILING)
  # nlohmann-json is header-only: stage just its headers so the cross build does not
  # pick up the host's /usr/include.
  set(_nlohmann_src /usr/include/nlohmann)
  if(NOT EXISTS ${_nlohmann_src}/json.hpp)
    message(FATAL_ERROR "nlohmann-json headers not found (Debian package nlohmann-json3-dev)")
  endif()
  file(COPY ${_nlohmann_src} DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()

# CLI11 parses sorvel-cli's arguments; header-only, so the cross build stages its headers
# the same way.
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS /usr/include/CLI/CLI.hpp)
    message(FATAL_ERROR "CLI11 headers not found (Debian package libcli11-dev)")
  endif()
  file(COPY /usr/include/CLI DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(CLI11 INTERFACE)
  target_include_directories(CLI11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(CLI11::CLI11 ALIAS CLI11)
else()
  find_package(CLI11 2.1 REQUIRED)
endif()

# Vectorscan gives the deep scan one multi-literal pass per block; builds without it
# (the Windows cross build) use the portable matcher in engine/.
set(SORVEL_HAVE_VECTORSCAN OFF)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBHS QUIET IMPORTED_TARGET libhs)
    if(LIBHS_FOUND)
      set(SORVEL_HAVE_VECTORSCAN ON)
    endif()
  endif()
endif()

if(SORVEL_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian's googletest package ships the sources; build them with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# zlib inflates gzip members to learn where a carved gzip file ends. The Windows build
# links the static library of Debian's libz-mingw-w64-dev, as it links everything else.
if(CMAKE_CROSSCOMPILING)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

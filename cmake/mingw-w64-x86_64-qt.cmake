# Cross build of the desktop application for 64-bit Windows: the mingw-w64 toolchain of the
# `mingw` preset, with Qt, libheif, exiv2 and libspng from the folder scripts/build-windows-deps
# fills (~/.cache/sorvel-windows-deps/HASH, HASH of that script, so a changed script is never
# met with libraries it did not build). -DSORVEL_WINDOWS_DEPS=DIR names another folder.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT SORVEL_WINDOWS_DEPS)
  file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps" _sorvel_deps_hash)
  string(SUBSTRING "${_sorvel_deps_hash}" 0 16 _sorvel_deps_hash)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_sorvel_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(_sorvel_cache "$ENV{HOME}/.cache")
  endif()
  set(SORVEL_WINDOWS_DEPS "${_sorvel_cache}/sorvel-windows-deps/${_sorvel_deps_hash}")
endif()
if(NOT EXISTS "${SORVEL_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "The Windows libraries are not built at ${SORVEL_WINDOWS_DEPS}: run scripts/build-windows-deps")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVEL_WINDOWS_DEPS)

list(PREPEND CMAKE_FIND_ROOT_PATH "${SORVEL_WINDOWS_DEPS}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# Qt's moc, rcc and uic are the host's (qt6-base-dev-tools), of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# pkg-config sees only the Windows libraries' .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${SORVEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt and libheif are DLLs, so the C++ runtime is too: one copy that every module shares
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1 ship beside the program).
set(CMAKE_EXE_LINKER_FLAGS_INIT "")

# GCC 12 reports string code inlined from libstdc++ as overlapping (-Wrestrict: a literal
# put before a std::string, GCC's bug 105329) and the engaged flag of a
# std::optional<std::string> in a table of cases as uninitialised (-Wmaybe-uninitialized)
# where neither is so; with warnings as errors the build would stop there, so those two
# are off for this build. At -O3 it reports more of the kind (-Wstringop-overread): -O2,
# as Qt and Debian build. The sanitizer builds find real overlaps and uninitialised reads.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
set(CMAKE_CXX_FLAGS_INIT "-Wno-maybe-uninitialized -Wno-restrict")

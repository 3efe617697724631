# Libraries of the desktop application, all from Debian (or MSYS2's mingw-w64 packages
# on Windows): Qt 6 Widgets for the window, exiv2 for photo dates, EXIF thumbnails and
# raw-photo previews, libspng for PNGs cut short, libheif for HEIC photos.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
find_package(exiv2 REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif>=1.13)

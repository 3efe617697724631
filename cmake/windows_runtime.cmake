# The cross-built desktop application runs from the folder of its executables
# (CMAKE_RUNTIME_OUTPUT_DIRECTORY): the DLLs it loads are copied there before it is linked,
# Qt's plugins into the folders beside the executable where Qt looks for them. The files
# that ship are written to windows-files.txt, which scripts/package-windows packs.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  message(FATAL_ERROR "The Windows GUI build puts every executable in one folder: set CMAKE_RUNTIME_OUTPUT_DIRECTORY")
endif()
set(_out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(_deps ${SORVEL_WINDOWS_DEPS})

# Qt (LGPL, replaceable DLLs), libheif and libde265 (LGPL too), and the C++ runtime the
# program and these share.
set(_dlls ${_deps}/bin/Qt6Core.dll ${_deps}/bin/Qt6Gui.dll ${_deps}/bin/Qt6Widgets.dll ${_deps}/bin/libheif.dll
  ${_deps}/bin/libde265.dll)
foreach(_runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime} OUTPUT_VARIABLE _path
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "${_runtime} not found beside ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  list(APPEND _dlls ${_path})
endforeach()
# The windows platform for users; offscreen for the tests and for starting the installed
# program where there is no display. JPEG, GIF and TIFF pictures; BMP is in Qt6Gui itself.
set(_platforms ${_deps}/plugins/platforms/qwindows.dll ${_deps}/plugins/platforms/qoffscreen.dll)
set(_imageformats ${_deps}/plugins/imageformats/qjpeg.dll ${_deps}/plugins/imageformats/qgif.dll
  ${_deps}/plugins/imageformats/qtiff.dll)
# Only the test program needs Qt Test.
set(_test_dlls ${_deps}/bin/Qt6Test.dll)

foreach(_f IN LISTS _dlls _platforms _imageformats _test_dlls)
  if(NOT EXISTS ${_f})
    message(FATAL_ERROR "${_f} is missing: rebuild the Windows libraries (scripts/build-windows-deps)")
  endif()
endforeach()

add_custom_target(windows_runtime
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/platforms ${_out}/imageformats
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_dlls} ${_test_dlls} ${_out}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_platforms} ${_out}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_imageformats} ${_out}/imageformats
  COMMENT "Copying the Qt and runtime DLLs beside the Windows executables"
  VERBATIM)
foreach(_target sorvel app_tests page_showcase results_showcase)
  if(TARGET ${_target})
    add_dependencies(${_target} windows_runtime)
  endif()
endforeach()

# What the installer and the portable archive hold, relative to the executables' folder.
set(_ship sorvel.exe)
foreach(_f IN LISTS _dlls)
  get_filename_component(_name ${_f} NAME)
  list(APPEND _ship ${_name})
endforeach()
foreach(_f IN LISTS _platforms)
  get_filename_component(_name ${_f} NAME)
  list(APPEND _ship platforms/${_name})
endforeach()
foreach(_f IN LISTS _imageformats)
  get_filename_component(_name ${_f} NAME)
  list(APPEND _ship imageformats/${_name})
endforeach()
list(JOIN _ship "\n" _ship)
file(WRITE ${CMAKE_BINARY_DIR}/windows-files.txt "${_ship}\n")

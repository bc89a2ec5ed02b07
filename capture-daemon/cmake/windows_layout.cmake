# tirncap-daemon.exe laid out as a Windows install ships it:
#   bin/                   the executable, GStreamer's and its dependencies'
#                          DLLs, the MinGW thread library, GLib's spawn
#                          helpers (GLib starts processes through them)
#   lib/gstreamer-1.0/     the plugins
#   libexec/gstreamer-1.0/ the plugin scanner
# GStreamer finds its plugins relative to its own DLL (bin/../lib), so the
# tree runs wherever it is copied to; `cmake --install` writes the same tree.
#
# Also the test encoder (tirnstandin_hw: nvd3d11h264enc around libx264),
# built into its own folder and never part of the layout.
set(TIRNCAP_WIN_LAYOUT ${CMAKE_CURRENT_BINARY_DIR}/layout CACHE INTERNAL
    "The Windows install tree of tirncap-daemon in the build folder")

set_target_properties(tirncap-daemon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TIRNCAP_WIN_LAYOUT}/bin)

file(GLOB _dlls ${TIRNCAP_GST_PREFIX}/bin/*.dll ${TIRNCAP_GST_PREFIX}/bin/gspawn-win64-helper*.exe)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${_winpthread}" OR NOT EXISTS "${_winpthread}")
  message(FATAL_ERROR "tirncap: libwinpthread-1.dll of the MinGW toolchain not found")
endif()
list(APPEND _dlls ${_winpthread})
file(GLOB _plugins ${TIRNCAP_GST_PREFIX}/lib/gstreamer-1.0/*.dll)
set(_scanner ${TIRNCAP_GST_PREFIX}/libexec/gstreamer-1.0/gst-plugin-scanner.exe)

set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/layout.stamp)
add_custom_command(OUTPUT ${_stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TIRNCAP_WIN_LAYOUT}/bin
          ${TIRNCAP_WIN_LAYOUT}/lib/gstreamer-1.0 ${TIRNCAP_WIN_LAYOUT}/libexec/gstreamer-1.0
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_dlls} ${TIRNCAP_WIN_LAYOUT}/bin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_plugins} ${TIRNCAP_WIN_LAYOUT}/lib/gstreamer-1.0
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_scanner} ${TIRNCAP_WIN_LAYOUT}/libexec/gstreamer-1.0
  COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
  DEPENDS ${_dlls} ${_plugins} ${_scanner}
  COMMENT "Laying out tirncap-daemon's DLLs and GStreamer plugins")
add_custom_target(tirncap_windows_layout DEPENDS ${_stamp})
add_dependencies(tirncap-daemon tirncap_windows_layout)

install(TARGETS tirncap-daemon RUNTIME DESTINATION bin)
install(FILES ${_dlls} DESTINATION bin)
install(FILES ${_plugins} DESTINATION lib/gstreamer-1.0)
install(PROGRAMS ${_scanner} DESTINATION libexec/gstreamer-1.0)

# The test encoder. libx264 is linked in whole, so the plugin is one DLL.
set(TIRNCAP_WIN_STANDIN ${CMAKE_CURRENT_BINARY_DIR}/standin/hw CACHE INTERNAL
    "Folder of the Windows stand-in encoder plugin")
unset(__pkg_config_checked_GSTVIDEO CACHE)
pkg_check_modules(GSTVIDEO REQUIRED IMPORTED_TARGET gstreamer-video-1.0)
set(_x264 ${TIRNCAP_GST_PREFIX}/lib/libx264.a)
if(NOT EXISTS ${_x264})
  message(FATAL_ERROR "tirncap: ${_x264} is missing from the GStreamer stack")
endif()
add_library(tirnstandin_win_hw MODULE tests/standin/standin.c tests/standin/x264_element.c)
target_compile_definitions(tirnstandin_win_hw PRIVATE
  TIRN_STANDIN_NAME=tirnstandin_hw TIRN_STANDIN_SET_hw=1 TIRN_STANDIN_OWN_X264=1)
target_include_directories(tirnstandin_win_hw PRIVATE ${TIRNCAP_GST_PREFIX}/include)
target_link_libraries(tirnstandin_win_hw PRIVATE PkgConfig::GST PkgConfig::GSTVIDEO
                                                 ${_x264})
target_link_options(tirnstandin_win_hw PRIVATE -static-libgcc)
set_target_properties(tirnstandin_win_hw PROPERTIES
  PREFIX "" OUTPUT_NAME gsttirnstandin_hw LIBRARY_OUTPUT_DIRECTORY ${TIRNCAP_WIN_STANDIN})

# A screen source as GStreamer registers it without Windows Graphics Capture
# (tests/standin/screen_standin.c), for the window capture the daemon must
# refuse. A plugin folder of its own: only the tests that want it see it.
set(TIRNCAP_WIN_SCREEN_STANDIN ${CMAKE_CURRENT_BINARY_DIR}/standin/screen CACHE INTERNAL
    "Folder of the Windows stand-in screen source plugin")
add_library(tirnstandin_win_screen MODULE tests/standin/screen_standin.c)
target_link_libraries(tirnstandin_win_screen PRIVATE PkgConfig::GST)
target_link_options(tirnstandin_win_screen PRIVATE -static-libgcc)
set_target_properties(tirnstandin_win_screen PROPERTIES
  PREFIX "" OUTPUT_NAME gsttirnstandin_screen
  LIBRARY_OUTPUT_DIRECTORY ${TIRNCAP_WIN_SCREEN_STANDIN})

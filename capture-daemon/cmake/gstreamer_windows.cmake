# GStreamer for the Windows build: the stack scripts/build-gstreamer-windows.sh
# cross-builds into the machine-wide cache. The script names the prefix that
# matches its recipes; TIRN_GSTREAMER_WINDOWS_PREFIX overrides it.
#
# Defines: PkgConfig::GST and PkgConfig::CURL (found
# by the parts' own pkg_check_modules), TIRNCAP_GST_PREFIX.
option(TIRNCAP_WINDOWS_DAEMON "Build tirncap-daemon.exe (needs the cross-built GStreamer stack)" ON)
if(NOT TIRNCAP_WINDOWS_DAEMON)
  return()
endif()
set(TIRN_GSTREAMER_WINDOWS_PREFIX "" CACHE PATH
    "Prefix of the cross-built GStreamer stack (empty: the one the build script names)")
set(_script ${TIRN_ROOT}/scripts/build-gstreamer-windows.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_script})

set(TIRNCAP_GST_PREFIX ${TIRN_GSTREAMER_WINDOWS_PREFIX})
if(NOT TIRNCAP_GST_PREFIX)
  execute_process(COMMAND ${_script} --prefix
                  OUTPUT_VARIABLE _prefix RESULT_VARIABLE _missing
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_missing)
    # A stack that is not there is a set-up fault, not a smaller build:
    # scripts/setup.sh builds it. Configure with -DTIRNCAP_WINDOWS_DAEMON=OFF
    # to build only the platform layer on purpose.
    message(FATAL_ERROR "tirncap: the GStreamer stack for Windows is not built (${_prefix}); "
                        "run scripts/build-gstreamer-windows.sh, or configure with "
                        "-DTIRNCAP_WINDOWS_DAEMON=OFF for the platform layer alone.")
  endif()
  set(TIRNCAP_GST_PREFIX ${_prefix})
endif()
message(STATUS "tirncap: GStreamer for Windows from ${TIRNCAP_GST_PREFIX}")

# pkg-config answers from the prefix alone, never from the host; CMake's
# find_library accepts the prefix as a root of its own.
list(APPEND CMAKE_FIND_ROOT_PATH ${TIRNCAP_GST_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${TIRNCAP_GST_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
# The prefix moves whenever the stack is rebuilt: ask again every time.
unset(__pkg_config_checked_GST CACHE)
unset(__pkg_config_checked_CURL CACHE)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-base-1.0 gstreamer-video-1.0 gstreamer-app-1.0
  gstreamer-sdp-1.0 gstreamer-webrtc-1.0)

# fmt from the shared header folder, compiled into each user.
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY
                                            INTERFACE_LINK_LIBRARIES tirn_headeronly)
endif()

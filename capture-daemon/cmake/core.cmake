# The daemon's foundation: command line, records, log, sources, adapters,
# encoder selection, the `sources`/`probe` subcommands and the executable.
#
# Targets:
#   tirncap_core    static library every other part of the daemon links
#                   (log.hpp, records.hpp, config.hpp, run.hpp, capture/,
#                   pipeline/encoder.hpp; includes are relative to src/)
#   tirncap-daemon  the executable; the capture run (src/run.cpp) is linked
#                   into it from pipeline.cmake
find_package(X11 REQUIRED)
find_package(fmt REQUIRED)

add_library(tirncap_core STATIC
  src/log.cpp
  src/records.cpp
  src/cli.cpp
  src/config.cpp
  src/commands.cpp
  src/capture/sources.cpp
  src/capture/sources_x11.cpp
  src/capture/adapters.cpp
  src/capture/adapters_drm.cpp
  src/pipeline/encoder.cpp)
target_include_directories(tirncap_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tirncap_core
  PUBLIC tirn_common tirn_headeronly PkgConfig::GST fmt::fmt
  PRIVATE tirn_x11 X11::Xrandr)
tirn_warnings(tirncap_core)

add_executable(tirncap-daemon src/main.cpp)
target_link_libraries(tirncap-daemon PRIVATE tirncap_core)
tirn_warnings(tirncap-daemon)
include(cmake/standin.cmake)
include(cmake/core_tests.cmake)

# Host side of tirnhud: start-up, log, IPC pump and page bridge, the image
# cache scheme, the embedded page and the tirnhud executable.

if(WIN32)
  # The Windows window shell (WebView2) cannot be built on these machines.
  return()
endif()

set(HUD_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The pieces without a window: log, start-up rules, backlog, state report,
# the cache scheme's logic and file access.
add_library(tirnhud_host_core STATIC
  ${HUD_SRC}/log.cpp
  ${HUD_SRC}/startup_options.cpp
  ${HUD_SRC}/backlog.cpp
  ${HUD_SRC}/state_report.cpp
  ${HUD_SRC}/mime_sniff.cpp
  ${HUD_SRC}/cache_protocol.cpp
  ${HUD_SRC}/cache_file_posix.cpp)
target_include_directories(tirnhud_host_core PUBLIC ${HUD_SRC})
target_link_libraries(tirnhud_host_core PUBLIC tirn_common tirn_headeronly)
tirn_warnings(tirnhud_host_core)

set(HUD_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
tirn_add_test(NAME cache_protocol_test SOURCES ${HUD_TESTS}/cache_protocol_test.cpp
              LIBS tirnhud_host_core)
tirn_add_test(NAME pump_backlog_test SOURCES ${HUD_TESTS}/pump_backlog_test.cpp
              LIBS tirnhud_host_core)
tirn_add_test(NAME startup_options_test SOURCES ${HUD_TESTS}/startup_options_test.cpp
              LIBS tirnhud_host_core)

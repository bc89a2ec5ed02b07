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

# The page, built by its own tool chain and compiled into the executable.
set(HUD_WEB ${CMAKE_CURRENT_SOURCE_DIR}/web)
file(GLOB_RECURSE HUD_PAGE_SOURCES CONFIGURE_DEPENDS
     ${HUD_WEB}/src/* ${HUD_WEB}/public/* ${HUD_WEB}/bench/*.html)
list(APPEND HUD_PAGE_SOURCES ${HUD_WEB}/index.html ${HUD_WEB}/package.json
     ${HUD_WEB}/package-lock.json ${HUD_WEB}/vite.config.ts ${HUD_WEB}/tsconfig.json
     ${HUD_WEB}/tailwind.config.js ${HUD_WEB}/postcss.config.js)
list(FILTER HUD_PAGE_SOURCES EXCLUDE REGEX "/node_modules/")
set(HUD_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
find_program(NPM npm REQUIRED)
add_custom_command(
  OUTPUT ${HUD_PAGE_CPP}
  COMMAND ${NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -DDIST=${HUD_WEB}/dist -DOUT=${HUD_PAGE_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed-page.cmake
  WORKING_DIRECTORY ${HUD_WEB}
  DEPENDS ${HUD_PAGE_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed-page.cmake
  COMMENT "Building the HUD page and embedding it"
  VERBATIM)

# The version label shown at start-up, in the snapshot and in the handshake.
set(TIRNHUD_VERSION_LABEL "B2.6.51" CACHE STRING "tirnhud's version label")

# The link to tirnApp as the host sees it: IPC state, forwarder, event pump.
if(TARGET tirn_hud_ipc)
  add_library(tirnhud_bridge STATIC
    ${HUD_SRC}/ipc_state.cpp
    ${HUD_SRC}/forwarder.cpp
    ${HUD_SRC}/ipc_pump.cpp
    ${HUD_SRC}/attach_state.cpp)
  target_link_libraries(tirnhud_bridge PUBLIC tirnhud_host_core tirn_hud_ipc tirnhud_attach_core)
  tirn_warnings(tirnhud_bridge)

  tirn_add_test(NAME pump_events_test SOURCES ${HUD_TESTS}/pump_events_test.cpp
                LIBS tirnhud_bridge)
endif()

# Needs the window shell and the overlay in tirnhud_shell.
if(TARGET tirnhud_shell AND TARGET tirnhud_bridge AND EXISTS ${HUD_SRC}/overlay.cpp
   AND EXISTS ${HUD_SRC}/shell/gtk_shell.cpp)
  add_library(tirnhud_host STATIC
    ${HUD_SRC}/page_commands.cpp
    ${HUD_SRC}/host.cpp
    ${HUD_PAGE_CPP})
  target_link_libraries(tirnhud_host PUBLIC tirnhud_bridge tirnhud_shell tirnhud_attach)
  target_compile_definitions(tirnhud_host PRIVATE
                             TIRNHUD_VERSION_LABEL="${TIRNHUD_VERSION_LABEL}")
  tirn_warnings(tirnhud_host)

  add_executable(tirnhud ${HUD_SRC}/main.cpp)
  target_link_libraries(tirnhud PRIVATE tirnhud_host)
  tirn_warnings(tirnhud)

  tirn_add_test(NAME host_commands_test SOURCES ${HUD_TESTS}/host_commands_test.cpp
                LIBS tirnhud_host)
endif()

# End to end: tirnhud with its real webview and page under Xvfb + openbox +
# xcompmgr, against the fake tirnApp over a real socket. One test per group
# so each gets an X server of its own. Screenshots go to e2e-artifacts/.
if(TARGET tirnhud AND TARGET fake-tirnapp)
  foreach(group SpawnMode AttachMode BenchMode StageMode Hotkey)
    string(TOLOWER ${group} lower)
    add_test(NAME hud_e2e_${lower}
             COMMAND ${TIRN_ROOT}/tests/tools/with-xvfb.sh --wm --compositor --
                     /usr/bin/python3 ${TIRN_ROOT}/tests/e2e/hud_e2e.py
                     --tirnhud $<TARGET_FILE:tirnhud> --fake $<TARGET_FILE:fake-tirnapp> ${group})
    set_tests_properties(hud_e2e_${lower} PROPERTIES
      TIMEOUT 400 LABELS "e2e;x11"
      ENVIRONMENT "TIRN_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
  endforeach()
endif()

# Benchmark (prints figures; run by scripts/bench-hud.sh).
add_executable(cache_bench ${HUD_TESTS}/cache_bench.cpp)
target_link_libraries(cache_bench PRIVATE tirnhud_host_core)
tirn_warnings(cache_bench)

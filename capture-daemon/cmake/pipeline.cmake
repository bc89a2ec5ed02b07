# Capture pipeline, WebRTC negotiation and WHIP publish, and the capture run's
# lifecycle; their pure tests and the end-to-end suite.
#
# Targets:
#   tirncap_whip      WHIP HTTP client and caps arithmetic (pure, no GStreamer)
#   tirncap_pipeline  CapturePipeline, webrtcbin negotiation handlers, the WHIP
#                     publish rules, the capture run
#                     (linked into tirncap-daemon)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

set(_dir ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(tirncap_whip STATIC
  ${_dir}/src/whip.cpp
  ${_dir}/src/pipeline/video_caps.cpp)
target_include_directories(tirncap_whip PUBLIC ${_dir}/src)
include(${CMAKE_CURRENT_LIST_DIR}/trust_roots.cmake)
tirncap_trust_roots(tirncap_whip)
target_link_libraries(tirncap_whip PUBLIC PkgConfig::CURL tirn_common tirn_headeronly)
tirn_warnings(tirncap_whip)

if(NOT WIN32) # the Windows build's WHIP client is tested end to end under Wine
  tirn_add_test(NAME tirncap_whip_test SOURCES ${_dir}/tests/whip_test.cpp LIBS tirncap_whip)
endif()
# TLS and HTTP/2 against nghttpd, on each platform's TLS backend (Schannel
# under Wine, its DLLs from the stack's bin folder; curl offers ALPN, and so
# HTTP/2, from Windows 8.1 on: the test prefix says Windows 7, so this
# program is told Windows 10).
add_executable(tirncap_whip_tls_test ${_dir}/tests/whip_tls_test.cpp)
target_link_libraries(tirncap_whip_tls_test PRIVATE tirncap_whip GTest::gtest_main)
tirn_warnings(tirncap_whip_tls_test)
if(WIN32)
  set(_runner ${TIRN_ROOT}/tests/tools/wine-app-version.sh win10)
endif()
add_test(NAME tirncap_whip_tls_test
         COMMAND ${TIRN_ROOT}/tests/tools/with-h2-server.sh ${_runner}
                 $<TARGET_FILE:tirncap_whip_tls_test>)
set_tests_properties(tirncap_whip_tls_test PROPERTIES TIMEOUT 300)
if(WIN32)
  set_tests_properties(tirncap_whip_tls_test PROPERTIES LABELS wine
                       ENVIRONMENT "WINEPATH=${TIRNCAP_GST_PREFIX}/bin")
endif()
tirn_add_test(NAME tirncap_video_caps_test SOURCES ${_dir}/tests/video_caps_test.cpp LIBS tirncap_whip)

# The rest needs the foundation, the frame-repeat element and the audio branch.
add_library(tirncap_pipeline STATIC
  ${_dir}/src/pipeline/capture_pipeline.cpp
  ${_dir}/src/pipeline/gst_build.cpp
  ${_dir}/src/pipeline/video_source.cpp
  ${_dir}/src/pipeline/whip_session.cpp
  ${_dir}/src/pipeline/whip_verdict.cpp
  ${_dir}/src/pipeline/offer_media.cpp
  ${_dir}/src/pipeline/warmup.cpp
  ${_dir}/src/run.cpp)
target_link_libraries(tirncap_pipeline
  PUBLIC tirncap_whip tirncap_core tirncap_control tirncap_framerepeat tirncap_audio PkgConfig::GST)
# One screen source per platform: Direct3D 11 screen capture on Windows, our
# own X11 source (MIT-SHM, Composite, XDamage, XFixes) on Linux.
if(WIN32)
  target_sources(tirncap_pipeline PRIVATE ${_dir}/src/pipeline/video_source_d3d11.cpp)
else()
  pkg_check_modules(TIRNCAP_XCAPTURE REQUIRED IMPORTED_TARGET x11 xext xcomposite xdamage xfixes)
  target_sources(tirncap_pipeline PRIVATE
    ${_dir}/src/pipeline/video_source_x11.cpp
    ${_dir}/src/pipeline/x11src.cpp)
  target_link_libraries(tirncap_pipeline PUBLIC PkgConfig::TIRNCAP_XCAPTURE)
  # The window with a known moving picture that the capture tests, the
  # benchmark and the demo share.
  add_executable(tirncap_test_window ${_dir}/tests/x11_test_window.cpp)
  target_link_libraries(tirncap_test_window PRIVATE PkgConfig::TIRNCAP_XCAPTURE)
  tirn_warnings(tirncap_test_window)
endif()
tirn_warnings(tirncap_pipeline)
target_link_libraries(tirncap-daemon PRIVATE tirncap_pipeline)

if(NOT WIN32) # POSIX pipes and the host's GStreamer; Windows runs the daemon end to end
  tirn_add_test(NAME tirncap_whip_verdict_test SOURCES ${_dir}/tests/whip_verdict_test.cpp
                LIBS tirncap_pipeline)
  tirn_add_test(NAME tirncap_warmup_test SOURCES ${_dir}/tests/warmup_test.cpp
                LIBS tirncap_pipeline LABELS gstreamer ENVIRONMENT TIRNCAP_LOG=off)
endif()

if(COMMAND tirncap_standin_env)
  tirncap_standin_env(_env tirncap_capture_pipeline_test hw)
  tirn_add_test(NAME tirncap_capture_pipeline_test SOURCES ${_dir}/tests/capture_pipeline_test.cpp
    LIBS tirncap_pipeline LABELS gstreamer ENVIRONMENT ${_env} TIRNCAP_LOG=off)
  add_dependencies(tirncap_capture_pipeline_test tirncap_standin)
endif()

# End to end: the daemon with the stand-in encoder against the aiortc WHIP
# ingest and the headless-Chromium one, inside a private network namespace
# (needs root). One CTest test per group of the suite (its classes).
if(TARGET tirncap_standin)
  set(_e2e ${TIRN_ROOT}/tests/e2e/capture_e2e.py)
  tirn_python_test_groups(_e2e_groups ${_e2e} WITHOUT x11 wayland)
  tirn_python_test_groups(_e2e_x11_groups ${_e2e} WITH x11)
  tirn_python_test_groups(_e2e_wayland_groups ${_e2e} WITH wayland)
  foreach(suite IN LISTS _e2e_groups)
    add_test(NAME tirncap_capture_e2e_${suite}
      COMMAND ${TIRN_ROOT}/tests/tools/netns-run.sh /usr/bin/python3 ${_e2e}
              --daemon $<TARGET_FILE:tirncap-daemon> --standin ${TIRNCAP_STANDIN_ROOT}/hw ${suite})
    set_tests_properties(tirncap_capture_e2e_${suite} PROPERTIES LABELS "e2e;netns" TIMEOUT 1500)
  endforeach()
  # Real captures of X11 windows and monitors, on a private Xvfb server with
  # a window manager, inside the same kind of namespace.
  if(TARGET tirncap_test_window)
    foreach(suite IN LISTS _e2e_x11_groups)
      add_test(NAME tirncap_capture_e2e_${suite}
        COMMAND ${TIRN_ROOT}/tests/tools/netns-run.sh ${TIRN_ROOT}/tests/tools/with-xvfb.sh --wm --
                /usr/bin/python3 ${_e2e}
                --daemon $<TARGET_FILE:tirncap-daemon> --standin ${TIRNCAP_STANDIN_ROOT}/hw
                --test-window $<TARGET_FILE:tirncap_test_window> ${suite})
      set_tests_properties(tirncap_capture_e2e_${suite} PROPERTIES LABELS "e2e;netns;x11" TIMEOUT 900)
    endforeach()
    # Windows of X11 programs in a Wayland desktop: Xwayland under a headless
    # sway, the same kind of namespace around it.
    foreach(suite IN LISTS _e2e_wayland_groups)
      add_test(NAME tirncap_capture_e2e_${suite}
        COMMAND ${TIRN_ROOT}/tests/tools/netns-run.sh ${TIRN_ROOT}/tests/tools/with-sway.sh --
                /usr/bin/python3 ${_e2e}
                --daemon $<TARGET_FILE:tirncap-daemon> --standin ${TIRNCAP_STANDIN_ROOT}/hw
                --test-window $<TARGET_FILE:tirncap_test_window> ${suite})
      set_tests_properties(tirncap_capture_e2e_${suite} PROPERTIES LABELS "e2e;netns;x11;wayland"
                           TIMEOUT 600)
    endforeach()
  endif()
endif()

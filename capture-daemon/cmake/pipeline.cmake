# Capture pipeline, WebRTC negotiation and WHIP publish, and the capture run's
# lifecycle; their pure tests and the end-to-end suite.

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

set(_dir ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(tirncap_pipeline STATIC
  ${_dir}/src/whip.cpp
  ${_dir}/src/pipeline/video_caps.cpp)
target_include_directories(tirncap_pipeline PUBLIC ${_dir}/src)
target_link_libraries(tirncap_pipeline PUBLIC PkgConfig::GST PkgConfig::CURL tirn_headeronly tirn_common)
tirn_warnings(tirncap_pipeline)

tirn_add_test(NAME tirncap_whip_test SOURCES ${_dir}/tests/whip_test.cpp LIBS tirncap_pipeline)
tirn_add_test(NAME tirncap_video_caps_test SOURCES ${_dir}/tests/video_caps_test.cpp LIBS tirncap_pipeline)

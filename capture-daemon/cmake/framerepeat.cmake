# The frame-repeat element: a static library, its tests and its benchmark.
add_library(tirncap_framerepeat STATIC src/pipeline/framerepeat.cpp)
target_include_directories(tirncap_framerepeat PUBLIC src)
target_link_libraries(tirncap_framerepeat PUBLIC PkgConfig::GST tirn_common)
tirn_warnings(tirncap_framerepeat)

if(WIN32) # tested with the host's GStreamer; Windows runs it inside the daemon
  return()
endif()

tirn_add_test(NAME tirncap_framerepeat_test
  SOURCES tests/framerepeat_test.cpp tests/framerepeat_rig.cpp
  LIBS tirncap_framerepeat
  LABELS gstreamer)

# Prints the repeat cadence and CPU time over an idle source; asserts nothing.
add_executable(tirncap_framerepeat_bench tests/framerepeat_bench.cpp tests/framerepeat_rig.cpp)
target_link_libraries(tirncap_framerepeat_bench PRIVATE tirncap_framerepeat)
tirn_warnings(tirncap_framerepeat_bench)

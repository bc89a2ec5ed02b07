# The Direct3D 11 screen source (src/pipeline/video_source_d3d11.cpp) built
# against stand-in d3d11screencapturesrc elements registered in the test
# process: what it sets on each kind of GStreamer build, and what it refuses.
# The source file is compiled into the test itself, so the test does not
# depend on which screen source the native daemon links.
tirn_add_test(NAME tirncap_screen_source_d3d11_test
  SOURCES tests/screen_source_d3d11_test.cpp src/pipeline/video_source_d3d11.cpp
          src/pipeline/video_source.cpp src/pipeline/gst_build.cpp
  LIBS tirncap_whip tirncap_core tirn_test_support
  LABELS gstreamer)

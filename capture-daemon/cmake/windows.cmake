# Cross build (mingw-w64): the Windows platform layer of the capture daemon
# (user32 monitors and windows, DXGI adapters) with the portable code it
# serves, and its tests, which CTest runs under Wine.
add_library(tirncap_platform STATIC
  src/capture/sources.cpp
  src/capture/sources_win.cpp
  src/capture/adapters.cpp
  src/capture/adapters_dxgi.cpp
  src/capture/utf16.cpp)
target_include_directories(tirncap_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tirncap_platform PUBLIC tirn_common tirn_headeronly PRIVATE user32 dxgi)
tirn_warnings(tirncap_platform)

tirn_add_test(NAME tirncap_win_platform_test SOURCES tests/win/platform_test.cpp
              LIBS tirncap_platform user32 TIMEOUT 300)

# The audio branch's Windows window lookup and its test.
include(cmake/audio.cmake)

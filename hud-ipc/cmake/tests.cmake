# Tests of the pipe protocol library.
tirn_add_test(NAME hud_ipc_frame_tests SOURCES tests/frame_test.cpp LIBS tirn_hud_ipc)
if(NOT WIN32)
  tirn_add_test(NAME hud_ipc_client_tests
    SOURCES tests/client_test.cpp tests/session_test.cpp
    LIBS tirn_hud_ipc tirn_fake_tirnapp tirn_test_support)
endif()
if(WIN32)
  tirn_add_test(NAME hud_ipc_pipe_win_tests SOURCES tests/pipe_win_test.cpp LIBS tirn_hud_ipc
                TIMEOUT 240)
endif()

# The fuzz target: replayed over its seed corpus in every build; built for
# libFuzzer only with clang (scripts/fuzz.sh does that on its own).
if(NOT WIN32)
  tirn_add_test(NAME hud_ipc_fuzz_corpus_tests
    SOURCES tests/fuzz_corpus_test.cpp fuzz/frame_fuzzer.cpp
    LIBS tirn_hud_ipc)
  target_compile_definitions(hud_ipc_fuzz_corpus_tests PRIVATE
    TIRN_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus")
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT WIN32)
  add_executable(hud_ipc_frame_fuzzer fuzz/frame_fuzzer.cpp src/frame.cpp)
  target_include_directories(hud_ipc_frame_fuzzer PRIVATE include)
  target_link_libraries(hud_ipc_frame_fuzzer PRIVATE tirn_headeronly)
  target_compile_options(hud_ipc_frame_fuzzer PRIVATE -fsanitize=fuzzer,address)
  target_link_options(hud_ipc_frame_fuzzer PRIVATE -fsanitize=fuzzer,address)
endif()

# Benchmark program (prints figures; not a test).
if(NOT WIN32)
  add_executable(hud_ipc_bench bench/ipc_bench.cpp)
  target_link_libraries(hud_ipc_bench PRIVATE tirn_hud_ipc tirn_fake_tirnapp)
  tirn_warnings(hud_ipc_bench)
endif()

if(NOT WIN32)
  tirn_add_test(NAME hud_ipc_fake_program_tests SOURCES tests/fake_program_test.cpp
                LIBS tirn_hud_ipc tirn_fake_tirnapp tirn_test_support)
  target_compile_definitions(hud_ipc_fake_program_tests PRIVATE
    TIRN_FAKE_TIRNAPP="$<TARGET_FILE:fake-tirnapp>")
  add_dependencies(hud_ipc_fake_program_tests fake-tirnapp)
endif()

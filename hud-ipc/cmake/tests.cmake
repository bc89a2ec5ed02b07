# Tests of the pipe protocol library.
tirn_add_test(NAME hud_ipc_frame_tests SOURCES tests/frame_test.cpp LIBS tirn_hud_ipc)
if(NOT WIN32)
  tirn_add_test(NAME hud_ipc_client_tests
    SOURCES tests/client_test.cpp tests/session_test.cpp
    LIBS tirn_hud_ipc tirn_fake_tirnapp)
endif()
if(WIN32)
  tirn_add_test(NAME hud_ipc_pipe_win_tests SOURCES tests/pipe_win_test.cpp LIBS tirn_hud_ipc
                TIMEOUT 240)
endif()

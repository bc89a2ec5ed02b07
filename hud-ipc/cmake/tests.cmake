# Tests of the pipe protocol library.
tirn_add_test(NAME hud_ipc_frame_tests SOURCES tests/frame_test.cpp LIBS tirn_hud_ipc)

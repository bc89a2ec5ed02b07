# Tests of the daemon's foundation.
tirn_add_test(NAME tirncap_log_test SOURCES tests/log_test.cpp LIBS tirncap_core)
tirn_add_test(NAME tirncap_records_test SOURCES tests/records_test.cpp LIBS tirncap_core)

# Tests of the daemon's foundation.
tirn_add_test(NAME tirncap_log_test SOURCES tests/log_test.cpp LIBS tirncap_core)
tirn_add_test(NAME tirncap_records_test SOURCES tests/records_test.cpp LIBS tirncap_core)

tirncap_standin_env(encoder_env tirncap_encoder_test softmf hang hw)
tirn_add_test(NAME tirncap_encoder_test SOURCES tests/encoder_test.cpp LIBS tirncap_core
              ENVIRONMENT ${encoder_env})
add_dependencies(tirncap_encoder_test tirncap_standin)

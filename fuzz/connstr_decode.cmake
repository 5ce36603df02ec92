qv_fuzz_target(connstr_decode DEPS connection)

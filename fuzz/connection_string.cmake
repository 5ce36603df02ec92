qv_fuzz_target(connection_string DEPS kit_ado)

qv_fuzz_target(data_block DEPS connection)

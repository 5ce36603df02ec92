qv_fuzz_target(scanner DEPS data)

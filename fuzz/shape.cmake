qv_fuzz_target(shape DEPS data)

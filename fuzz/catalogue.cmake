qv_fuzz_target(catalogue DEPS errors)

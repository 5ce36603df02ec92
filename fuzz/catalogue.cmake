qv_fuzz_target(catalogue DEPS errors kit_os_testing)

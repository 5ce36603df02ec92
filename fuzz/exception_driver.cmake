qv_fuzz_target(exception_driver DEPS errors)

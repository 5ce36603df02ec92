qv_fuzz_target(variant_stream DEPS connection)

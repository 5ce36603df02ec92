qv_fuzz_target(sealed_call DEPS kit_remote)

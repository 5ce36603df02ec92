qv_fuzz_target(ado_filter DEPS kit_ado)

qv_fuzz_target(ado_adtg DEPS kit_ado)

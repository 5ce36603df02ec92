qv_fuzz_target(ado_xml DEPS kit_ado)

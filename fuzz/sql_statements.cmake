qv_fuzz_target(sql_statements DEPS kit_ado)

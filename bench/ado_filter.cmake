qv_bench(ado_filter DEPS kit_ado)

qv_bench(ado_adtg DEPS kit_ado)

qv_bench(log DEPS log)

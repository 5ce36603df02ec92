qv_bench(shape DEPS data)

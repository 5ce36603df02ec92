qv_bench(catalogue DEPS errors)

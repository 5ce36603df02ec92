qv_bench(catalogue DEPS errors kit_os_testing)

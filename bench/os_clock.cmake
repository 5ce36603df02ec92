qv_bench(os_clock DEPS kit_os)

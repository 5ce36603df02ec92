qv_bench(sysinfo DEPS host platform)

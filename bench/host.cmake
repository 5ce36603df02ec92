qv_bench(host DEPS host)

qv_fuzz_target(mem_ini_file DEPS kit_os)

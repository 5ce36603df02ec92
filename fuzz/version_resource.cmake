qv_fuzz_target(version_resource DEPS kit_os)

qv_fuzz_target(platform_token DEPS platform)

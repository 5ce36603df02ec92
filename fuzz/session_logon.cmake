qv_fuzz_target(session_logon DEPS platform)

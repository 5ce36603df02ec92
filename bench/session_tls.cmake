qv_bench(session_tls DEPS platform connection)
target_compile_definitions(bench_session_tls PRIVATE QV_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")

qv_bench(session_roundtrip DEPS platform connection)
target_compile_definitions(bench_session_roundtrip PRIVATE QV_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")

qv_bench(ado_query DEPS kit_ado)
target_compile_definitions(bench_ado_query PRIVATE QV_DEMO_SQL="${PROJECT_SOURCE_DIR}/demo/company.sql")

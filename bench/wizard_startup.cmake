qv_bench(wizard_startup DEPS app platform platform_ui)
target_compile_definitions(bench_wizard_startup PRIVATE QV_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")

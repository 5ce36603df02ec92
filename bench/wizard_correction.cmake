qv_bench(wizard_correction DEPS app platform platform_ui)
target_compile_definitions(bench_wizard_correction PRIVATE QV_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")

# The project's two commands: `make test` and `make run`.
# SANITIZE=1: everything built with ASan and UBSan, in a folder of its own unless BUILD is given.
SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD   ?= build-sanitize
endif
BUILD   ?= build
JOBS    ?= $(shell nproc)
SECONDS ?= 60
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON

.PHONY: all deps configure build test run bench fuzz format clean package

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DQV_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Sanitized runs skip the leaks of system libraries listed in cmake/lsan-suppressions.txt and
# print the stack of any undefined behaviour.
SANITIZE_ENV := $(if $(filter 1,$(SANITIZE)),LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan-suppressions.txt UBSAN_OPTIONS=print_stacktrace=1)

test: build
	@cd $(BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j$(JOBS) --timeout 600

# The wizard on the local platform and the demo database, logged on through sirto-server on
# loopback (TRANSPORT=socket|http, TLS=1, DIALOG=1, UPDATE=1: see scripts/run-demo). Settings,
# database and log stay in $(BUILD)/demo-run. The script checks the packages and configures
# only when needed, so a built tree starts at once.
run:
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" UPDATE="$(UPDATE)" bash scripts/run-demo $(BUILD)

# Debian packages quvix-server and quvix-workstation (cpack), left in $(BUILD).
package: configure
	@cmake --build $(BUILD) -j$(JOBS) --target qv_packaged
	@cd $(BUILD) && cpack

# Every benchmark runs and prints its ratios with their goals; the target fails when any
# benchmark misses a goal, measures nothing or fails.
bench: build
	@missed=""; for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] || continue; \
	  "$$b" || missed="$$missed $$(basename $$b)"; done; \
	if [ -n "$$missed" ]; then echo "goals missed:$$missed" >&2; exit 1; fi

# Coverage-guided fuzzing with libFuzzer: every target runs SECONDS seconds from its seed corpus.
fuzz: deps
	@cmake -S . -B $(BUILD)-fuzz -DQV_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)-fuzz -j$(JOBS)
	@bash fuzz/run-all $(BUILD)-fuzz $(SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(BUILD)-fuzz build-sanitize

# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
# Both install what is missing first (scripts/setup).
SHELL := /bin/bash
# Compiles of the larger test files take over a gigabyte each: more than 8 at once can exhaust memory.
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

.PHONY: setup configure build run check test asan-test fuzz bench format tagdb clean

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# `make run [paths…]`: the words after `run` are the paths to open, not targets.
ifeq (run,$(firstword $(MAKECMDGOALS)))
RUN_ARGS := $(wordlist 2,$(words $(MAKECMDGOALS)),$(MAKECMDGOALS))
$(eval $(RUN_ARGS):;@:)
endif

run: build
	@exec $(BUILD)/app/shell/quarlo $(RUN_ARGS)

# The fast loop: the plain build and its tests, without the sanitizer and fuzz passes.
check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test: check
	@$(MAKE) --no-print-directory asan-test
	@$(MAKE) --no-print-directory fuzz

# Each fuzz target runs for a bounded time; a crash or sanitizer report fails the run.
FUZZ_SECONDS ?= 20
FUZZ_BUILD ?= build-fuzz
fuzz: setup
	@CC=clang-14 CXX=clang++-14 cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for f in $(FUZZ_BUILD)/fuzz_*; do \
	  name=$$(basename $$f); corpus=fuzz/corpus/$${name#fuzz_}; mkdir -p $(FUZZ_BUILD)/work/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS)s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 -artifact_prefix=$(FUZZ_BUILD)/work/$$name- $(FUZZ_BUILD)/work/$$name $$( [ -d $$corpus ] && echo $$corpus ) \
	    >$(FUZZ_BUILD)/work/$$name.log 2>&1 || { tail -50 $(FUZZ_BUILD)/work/$$name.log; exit 1; }; \
	done

# The libraries parse untrusted file bytes: their unit tests run once more under ASan and UBSan.
asan-test: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARLO_WERROR=ON \
	  -DQUARLO_SANITIZE=ON -DQUARLO_UNIT_ONLY=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@for b in bench/*.mjs; do [ -f "$$b" ] && QUARLO_BIN=$(BUILD)/app/shell/quarlo \
	  xvfb-run -a dbus-run-session -- node "$$b" 2>/dev/null; done; true

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs -r clang-format -i

tagdb:
	@python3 exif-core/tools/gen_tagdb.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

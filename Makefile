# Set-up, build and tests. `make test` and `make example` install what is missing first.
BUILD_DIR ?= build/release
BUILD_TYPE ?= Release
PYTHON := $(CURDIR)/.venv/bin/python
JOBS ?= $(shell nproc)

.PHONY: setup configure build test test-cpp test-python build-sanitize test-sanitize build-clang fuzz example bench bench-serde clean

setup:
	@scripts/setup

configure: setup
	@mkdir -p $(dir $(BUILD_DIR))
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython3_EXECUTABLE=$(PYTHON) > $(BUILD_DIR).configure.log 2>&1 || \
	  (cat $(BUILD_DIR).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The tests that need database servers find them through the ORV_TEST_* variables that
# scripts/test-servers sets; it starts throw-away servers for the run and stops them after it.
# The Python tests run in PYTEST_WORKERS processes (pytest-xdist): most of a test's time goes to
# starting a child interpreter, a service or a server and waiting for them, so two workers a core
# (at most eight) keep the cores busy.
SERVERS := scripts/test-servers run --
CTEST := ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
PYTEST_WORKERS ?= $(shell n=$$((2 * $(JOBS))); [ $$n -gt 8 ] && n=8; echo $$n)
PYTEST := env ORV_SDK_MODULE_DIR=$(CURDIR)/$(BUILD_DIR)/python $(PYTHON) -m pytest -q -n $(PYTEST_WORKERS) tests/python

test-cpp: build
	@$(SERVERS) $(CTEST)

test-python: build
	@$(SERVERS) $(PYTEST)

test: build
	@$(SERVERS) sh -c '$(CTEST) && $(PYTEST)'

# Every C++ and Python test again on a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (any finding fails the run), with the database servers as in `make test`. It is made by clang with
# warnings as errors: the tree's one clang build, which so also checks that clang builds it without
# a warning. Unoptimised, with line tables only (stack traces still give files and lines): clang
# builds it in about half the time gcc takes for the same sanitized Debug build, and the tests run
# about as fast. Unoptimised code under AddressSanitizer takes large stack frames: the deepest
# documents the readers and writers take (MessagePack's 1023 levels) need a 16 MB stack. The module
# is loaded by the project's ordinary interpreter, so clang's sanitizer runtime is preloaded for it,
# with the C++ runtime whose exceptions it intercepts; CPython keeps its start-up allocations until
# exit, so leaks are looked for in the C++ tests only.
SANITIZE_DIR ?= build/sanitize
SANITIZE_CXX ?= clang++
SANITIZE_FLAGS := -Werror -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZE_ENV := UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
SANITIZE_PRELOAD = $$($(SANITIZE_CXX) -print-file-name=libclang_rt.asan-$$(uname -m).so) \
  $$($(SANITIZE_CXX) -print-file-name=libstdc++.so)

build-sanitize: setup
	@mkdir -p $(dir $(SANITIZE_DIR))
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DPython3_EXECUTABLE=$(PYTHON) \
	  > $(SANITIZE_DIR).configure.log 2>&1 || (cat $(SANITIZE_DIR).configure.log; exit 1)
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)

test-sanitize: build-sanitize
	@ulimit -s 16384; $(SERVERS) sh -c '$(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) && \
	  $(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc LD_PRELOAD="$(SANITIZE_PRELOAD)" \
	  ORV_SDK_MODULE_DIR=$(CURDIR)/$(SANITIZE_DIR)/python $(PYTHON) -m pytest -q -n $(PYTEST_WORKERS) tests/python'

# The clang build alone (the tree of test-sanitize, warnings as errors), without running it.
build-clang: build-sanitize

# The example programs, run on the module as `pip install .` builds it (no test entry points),
# offline: each replays the market data shipped in examples/market_data/.
EXAMPLE_PROGRAMS := run_simulation.py recentring_lp.py run_backtest.py

# The fuzz targets (tests/fuzz) as libFuzzer binaries, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, each then run for FUZZ_SECONDS from its seed corpus
# (tests/fixtures/fuzz/<name>, left unchanged: new inputs go to build/fuzz/corpus/<name>, findings
# to build/fuzz/findings). FUZZ_TARGETS narrows the run, FUZZ_ARGS adds libFuzzer options.
# Not part of `make test`: the seed corpora are replayed there (ctest label "fuzz"). The binaries
# get a 16 MB stack: under the sanitizers the deepest MessagePack the format allows (1023 levels)
# takes about 10 MB (1.5 MB in a release build), and an unbounded recursion still overflows it.
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 20
FUZZ_TARGETS ?= $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))
FUZZ_ARGS ?=

fuzz: setup
	@mkdir -p $(FUZZ_DIR)/findings
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DORV_BUILD_FUZZ=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_PYTHON=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
	  -DPython3_EXECUTABLE=$(PYTHON) > $(FUZZ_DIR).configure.log 2>&1 || (cat $(FUZZ_DIR).configure.log; exit 1)
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@ulimit -s 16384; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  dict=; [ -f tests/fuzz/$$t.dict ] && dict=-dict=tests/fuzz/$$t.dict; \
	  $(SANITIZE_ENV) $(FUZZ_DIR)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/findings/$$t- $$dict $(FUZZ_ARGS) \
	    $(FUZZ_DIR)/corpus/$$t tests/fixtures/fuzz/$$t 2>$(FUZZ_DIR)/$$t.log || \
	    { tail -n 40 $(FUZZ_DIR)/$$t.log; exit 1; }; \
	  grep -E "^stat::number_of_executed_units|^stat::new_units_added" $(FUZZ_DIR)/$$t.log | tr '\n' ' '; echo; \
	done

example: build
	@for program in $(EXAMPLE_PROGRAMS); do \
	  echo "== examples/$$program"; \
	  PYTHONPATH=$(CURDIR)/$(BUILD_DIR)/python-plain $(PYTHON) examples/$$program || exit 1; echo; \
	done

bench: setup
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON \
	  -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@$(SERVERS) sh -c 'for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done'
	@$(PYTHON) bench/uniswap_v3/pool_math_python.py build/bench/bench_uniswap_v3

# JSON and MessagePack throughput against the Python libraries, on the same documents.
bench-serde: setup
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON \
	  -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	@cmake --build build/bench -j $(JOBS) --target bench_serde
	@$(PYTHON) bench/serde/throughput.py build/bench/bench_serde

clean:
	rm -rf build

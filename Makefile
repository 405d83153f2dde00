# Set-up, build and tests. `make test` and `make example` install what is missing first.
BUILD_DIR ?= build/release
BUILD_TYPE ?= Release
PYTHON := $(CURDIR)/.venv/bin/python
JOBS ?= $(shell nproc)

.PHONY: setup configure build test test-cpp test-python example bench clean

setup:
	@scripts/setup

configure: setup
	@mkdir -p $(dir $(BUILD_DIR))
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython3_EXECUTABLE=$(PYTHON) > $(BUILD_DIR).configure.log 2>&1 || \
	  (cat $(BUILD_DIR).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test-cpp: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-python: build
	@ORV_SDK_MODULE_DIR=$(CURDIR)/$(BUILD_DIR)/python $(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

example: build
	@PYTHONPATH=$(CURDIR)/$(BUILD_DIR)/python $(PYTHON) examples/hello.py

bench: setup
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON \
	  -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	@$(PYTHON) bench/uniswap_v3/pool_math_python.py build/bench/bench_uniswap_v3

clean:
	rm -rf build

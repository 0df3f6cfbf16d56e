# make test: install what is missing, configure, build, run every test.
# make demo: the same set-up, then builds only the program (no tests, no benchmarks) and runs it
# on a bundled example.
# make bench: a Release build, then the peer table (BENCH_ARGS="--quick" for a shorter run,
# BENCH_ARGS="--all" to run every Google Benchmark program after it).
# make fuzz: a clang build of the libFuzzer targets in fuzz/, then each target for FUZZ_SECONDS
# (default 60) from its committed seeds; new inputs go to build-fuzz/corpus/, findings to
# build-fuzz/findings/.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test demo bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DRUX_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target rux-align
	@scripts/demo $(BUILD)/rux-align

bench: CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release
bench:
	@scripts/install-deps --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUX_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench build-bench $(BENCH_ARGS)

fuzz:
	@scripts/install-deps --fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++-16 -DRUX_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz build-release

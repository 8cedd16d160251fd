# The two commands a user needs: `make demo` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
WERROR ?= OFF
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps configure build test test-sanitize demo bench fuzz install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B build -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DNIMBOR_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B build-sanitize -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBOR_SANITIZE=ON \
	  -DNIMBOR_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Only what the demo runs: the tool with its short names, and the test peer it probes.
demo: configure
	@cmake --build build -j $(JOBS) --target dravelin mesh-peer
	@scripts/demo build

bench: deps
	@cmake -S . -B build -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DNIMBOR_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)
	@scripts/bench build

# libFuzzer binaries (clang); run one with e.g. build-fuzz/fuzz/fuzz-NAME fuzz/corpus/NAME
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNIMBOR_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz-all

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-sanitize build-fuzz

# The two commands that do everything, each installing what is missing first:
#   make run    builds the images and socsim, then runs every firmware's main job at once
#   make test   checks the formatting, builds everything, and runs every test through ctest
# Also: make build, make bench, make profile, make fuzz, make format, make tidy, make coverage.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PROFILE_FIRMWARE ?= lumen

.PHONY: all build deps native aarch64 tools fuzz-build run test check-format format bench profile \
	fuzz tidy coverage clean

all: build

build: native aarch64 tools

deps:
	@tools/install-deps.sh

# Under AddressSanitizer and UndefinedBehaviorSanitizer: the tests.
native: deps
	@tools/configure.sh native
	cmake --build --preset native -j $(JOBS)

# The images, in build/images.
aarch64: deps
	@tools/configure.sh aarch64
	cmake --build --preset aarch64 -j $(JOBS)

# Without sanitizers: build/bin/socsim and the benchmarks.
tools: deps
	@tools/configure.sh tools
	cmake --build --preset tools -j $(JOBS) --target socsim benches

fuzz-build: deps
	@tools/configure.sh fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers

run: aarch64 tools
	build/bin/socsim all

test: check-format native aarch64 tools fuzz-build
	ctest --preset native

check-format: deps
	@tools/format.sh --check

format: deps
	@tools/format.sh

bench: aarch64 tools
	@tools/bench.sh

# Where the instructions go, by function: the kit's round trips and interrupt, Lumen's kernel's
# round trips, then one firmware's job (PROFILE_FIRMWARE, lumen by default) and one of its frames.
profile: aarch64 tools
	build/tools/bench/kit_bench --profile
	build/tools/bench/lumen_bench --profile
	build/bin/socsim $(PROFILE_FIRMWARE) --profile

fuzz: fuzz-build
	@tools/fuzz.sh $(FUZZ_SECONDS)

tidy: native
	@tools/tidy.sh

# The native cases with source-based coverage: a report by folder, and what no case runs.
coverage: deps
	@tools/coverage.sh

clean:
	rm -rf build/native build/aarch64 build/tools build/fuzz build/coverage build/images build/bin

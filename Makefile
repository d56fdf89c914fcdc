# The two commands that do everything: `make test` builds both targets and runs every test;
# `make bench` prints the benchmark figures. Both install what they need first.
JOBS ?= $(shell nproc)

.PHONY: all deps native aarch64 test bench fuzz format tidy clean

all: native aarch64

deps:
	tools/install-deps.sh

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

aarch64: deps
	cmake --preset aarch64 >/dev/null
	cmake --build --preset aarch64 -j $(JOBS)

test: native aarch64
	ctest --preset native

bench: native aarch64
	tools/bench.sh

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tools/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build/native build/aarch64 build/fuzz

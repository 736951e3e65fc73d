# Two commands for a fresh machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all build run test test-plain test-asan test-tsan bench soak clean deps

all: build

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build -j $(JOBS)

# The simulated PC with the demo motion, in a working folder that holds the help text.
run: build
	mkdir -p run
	cp -f quad.hlp run/quad.hlp 2>/dev/null || true
	cd run && ../build/dro-sim

test: test-plain test-asan test-tsan

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) -LE terminal

test-tsan:
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DDRO_TSAN_ONLY=ON >/dev/null
	$(CMAKE) --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS)

# Long runs under AddressSanitizer: SOAK_MINUTES of random keys and jogging per reading
# mode, then the counts against the machine and the memory at the start and end. A small
# quarantine keeps the sanitizer's hold on freed blocks from reading as growth.
SOAK_MINUTES ?= 10
soak:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && DRO_SOAK_SECONDS=$$(awk 'BEGIN { print $(SOAK_MINUTES) * 60 }') \
		ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=16 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		./dro_concurrency_tests --gtest_filter='soak.*'

bench:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDRO_BENCH=ON >/dev/null
	$(CMAKE) --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

clean:
	rm -rf build build-asan build-tsan build-bench

# For developers (a fresh machine starts with ./run.sh and ./test.sh, which install what is
# missing and then call this file).
JOBS ?= $(shell nproc)
CMAKE ?= cmake
# Ninja where it is installed (it builds the programs about twice as fast); a build folder
# keeps the generator it was made with.
GENERATOR = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(shell command -v ninja 2>/dev/null),-G Ninja,))

PREFIX ?= /usr/local
DESTDIR ?=
PROGRAMS = dro dro-sim dro-jog

.PHONY: all build programs install uninstall deb deb-check test-fresh run test test-all test-plain test-asan test-tsan test-fuzz test-thread-safety fuzz fuzz-build bench soak clean deps firmware flash-avr

all: build

build:
	$(CMAKE) -S . -B build $(call GENERATOR,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRO_TESTS=ON >/dev/null
	$(CMAKE) --build build -j $(JOBS)

# Only the three programs: no GoogleTest, no test binaries.
programs:
	$(CMAKE) -S . -B build $(call GENERATOR,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build -j $(JOBS) --target $(PROGRAMS)

# The prefix is compiled in (where help finds the installed quad.hlp), so it is configured.
install:
	$(CMAKE) -S . -B build $(call GENERATOR,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	$(CMAKE) --build build -j $(JOBS) --target $(PROGRAMS)
	DESTDIR=$(DESTDIR) $(CMAKE) --install build

# Removes what the last `make install` put in place (the list it wrote in build/).
uninstall:
	DESTDIR=$(DESTDIR) $(CMAKE) -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake

# The Debian packages in this folder, dro_VERSION_ARCH.deb and dro-firmware_VERSION_all.deb
# (apt install ./dro_*.deb): dpkg-buildpackage -us -uc -b on a copy of the sources in
# build-deb/, the tests included (DEB_BUILD_OPTIONS=nocheck leaves them out). The Maintainer
# comes from DEBFULLNAME and DEBEMAIL.
deb:
	JOBS=$(JOBS) bash scripts/build_deb.sh build-deb
	rm -f dro_*.deb dro-firmware_*.deb
	cp build-deb/dro_*.deb build-deb/dro-firmware_*.deb .

# The package installed with apt on this machine, tried and removed again (as root; changes
# the system, so no test runs it): scripts/deb_check.sh.
deb-check: deb
	bash scripts/deb_check.sh $(if $(DRO_FRESH),--fresh) dro_$$(dpkg-parsechangelog -S Version)_$$(dpkg --print-architecture).deb \
		dro-firmware_$$(dpkg-parsechangelog -S Version)_all.deb

# ./test.sh on a fresh Debian 12 made by debootstrap, with nothing but the committed
# repository (as root; Debian's mirror must be reachable): scripts/fresh_test.sh.
test-fresh:
	bash scripts/fresh_test.sh

# The simulated PC with the demo motion, in a working folder that holds the help text.
run: programs
	mkdir -p run
	cp -f quad.hlp run/quad.hlp 2>/dev/null || true
	cd run && ../build/dro-sim

# Every run below, then one line over all of them (a fuzz target counts as one test). Each
# step says its name as it starts, so the line counts a step that never ran as failed.
TEST_STEPS = plain asan tsan fuzz thread_safety
test:
	@log=$$(mktemp) && trap 'rm -f "$$log" "$$log.rc"' EXIT && \
	{ $(MAKE) --no-print-directory test-all 2>&1; echo $$? >"$$log.rc"; } | tee "$$log" && \
	awk -v rc=$$(cat "$$log.rc") -v steps="$(TEST_STEPS)" -f .ci/summary.awk "$$log" && exit $$(cat "$$log.rc")

test-all: test-plain test-asan test-tsan test-fuzz test-thread-safety

# The build inside the step, so a build that fails counts against this step.
test-plain:
	@echo "== test step: plain"
	@$(MAKE) --no-print-directory build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan:
	@echo "== test step: asan"
	$(CMAKE) -S . -B build-asan $(call GENERATOR,build-asan) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DDRO_TESTS=ON >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) -LE 'terminal|package'

test-tsan:
	@echo "== test step: tsan"
	$(CMAKE) -S . -B build-tsan $(call GENERATOR,build-tsan) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DDRO_TSAN_ONLY=ON >/dev/null
	$(CMAKE) --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS)

# Every room's sources through clang's thread-safety analysis, warnings as errors: a field the
# interrupt handler writes (GUARDED_BY in state/state.h) touched without the interrupt held
# off does not compile. One line per file, then one line that counts as one test.
TSA_CXX ?= clang++
TSA_SOURCES = $(sort $(wildcard src/*/*.cpp src/platform/*/*.cpp))
# (The quotes are escaped for the shell each file is compiled in.)
TSA_FLAGS = -std=c++20 -fsyntax-only -Wthread-safety -Werror -Isrc -Ifirmware -DDRO_VERSION=\"0\" -DDRO_INSTALLED_HELP=\"\"

test-thread-safety:
	@echo "== test step: thread_safety"
	@if ! command -v $(TSA_CXX) >/dev/null; then echo "thread_safety: SKIPPED, $(TSA_CXX) not found"; exit 0; fi; \
	tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	printf '%s\n' $(TSA_SOURCES) | xargs -P $(JOBS) -I{} sh -c \
		'$(TSA_CXX) $(TSA_FLAGS) "$$1" >"$$2/$$(echo "$$1" | tr / _).log" 2>&1 || touch "$$2/$$(echo "$$1" | tr / _).failed"' \
		sh {} "$$tmp"; \
	failed=0; \
	for f in $(TSA_SOURCES); do \
		k=$$(echo "$$f" | tr / _); \
		if [ -e "$$tmp/$$k.failed" ]; then echo "  $$f: REFUSED"; cat "$$tmp/$$k.log"; failed=$$((failed + 1)); \
		else echo "  $$f: clean"; fi; \
	done; \
	if [ $$failed -gt 0 ]; then echo "test-thread-safety: FAILED, $$failed of $(words $(TSA_SOURCES)) files"; exit 1; fi; \
	echo "thread_safety: passed, $(words $(TSA_SOURCES)) files"

# Long runs under AddressSanitizer: SOAK_MINUTES of random keys and jogging per reading
# mode, then the counts against the machine and the memory at the start and end. A small
# quarantine keeps the sanitizer's hold on freed blocks from reading as growth.
SOAK_MINUTES ?= 10
soak:
	$(CMAKE) -S . -B build-asan $(call GENERATOR,build-asan) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DDRO_TESTS=ON >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && DRO_SOAK_SECONDS=$$(awk 'BEGIN { print $(SOAK_MINUTES) * 60 }') \
		ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=16 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		./dro_concurrency_tests --gtest_filter='soak.*'

# Every benchmark, one after the other (about 14 minutes, half of it the tracking benchmark
# and its self-test); the status is 1 when any of them printed a verdict NOT MET or failed,
# and the failing ones are named at the end. DRO_BENCH_QUICK=1 make bench takes a few
# minutes, with rougher verdicts. One alone: make bench-NAME (make bench-tracking runs
# bench_tracking and then its self-test, bench_tracking_planted).
BENCH_BUILD = $(CMAKE) -S . -B build-bench $(call GENERATOR,build-bench) -DCMAKE_BUILD_TYPE=Release -DDRO_BENCH=ON >/dev/null && \
	$(CMAKE) --build build-bench -j $(JOBS)
BENCH_RUN = tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && failed= && \
	for b in $(1); do \
		echo "== $$b"; \
		{ $$b --benchmark_min_time=0.2; echo $$? >"$$tmp/rc"; } | tee "$$tmp/out"; \
		if [ "$$(cat "$$tmp/rc")" != 0 ] || grep -q 'NOT MET$$' "$$tmp/out"; then failed="$$failed $${b\#\#*/}"; fi; \
	done; \
	if [ -n "$$failed" ]; then echo "bench: NOT MET or failed:$$failed"; exit 1; fi; echo "bench: every verdict MET"

bench:
	$(BENCH_BUILD)
	@$(call BENCH_RUN,build-bench/bench_*)

bench-%:
	$(BENCH_BUILD) --target bench_$(subst -,_,$*) $(if $(filter tracking,$*),bench_tracking_planted)
	@$(call BENCH_RUN,build-bench/bench_$(subst -,_,$*) $(if $(filter tracking,$*),build-bench/bench_tracking_planted))

# Fuzz targets (libFuzzer, clang). `make fuzz` runs each for FUZZ_SECONDS on a corpus kept in
# build-fuzz/corpus; `make test` runs each briefly on a fresh copy of the seeds in
# tests/fuzz/corpus. Crashing inputs go to build-fuzz/crashes/: keep each one as a seed there.
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 5
FUZZ_TEST_RUNS ?= 2000000
FUZZ_TARGETS = $(patsubst fuzz/fuzz_%.cpp,%,$(wildcard fuzz/fuzz_*.cpp))
FUZZ_OPTIONS = -timeout=10 -rss_limit_mb=2048 -print_final_stats=1

fuzz-build:
	$(CMAKE) -S . -B build-fuzz $(call GENERATOR,build-fuzz) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DDRO_FUZZ=ON >/dev/null
	$(CMAKE) --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	@mkdir -p build-fuzz/crashes
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t; \
		echo "== fuzz_$$t, $(FUZZ_SECONDS) s"; \
		if ! build-fuzz/fuzz/fuzz_$$t $(FUZZ_OPTIONS) -max_total_time=$(FUZZ_SECONDS) \
			-artifact_prefix=build-fuzz/crashes/$$t- build-fuzz/corpus/$$t tests/fuzz/corpus/$$t \
			>build-fuzz/fuzz_$$t.log 2>&1; then \
			tail -n 60 build-fuzz/fuzz_$$t.log; echo "fuzz: fuzz_$$t FAILED"; exit 1; \
		fi; \
		grep -h -E '^(Done|stat::peak_rss_mb)|corp:.*DONE' build-fuzz/fuzz_$$t.log; \
	done

# The brief runs side by side, each on its own copy of the seeds and its own log; the lines
# come out in the targets' order once all have ended.
test-fuzz:
	@echo "== test step: fuzz"
	@if ! command -v $(FUZZ_CXX) >/dev/null; then \
		for t in $(FUZZ_TARGETS); do echo "fuzz_$$t: SKIPPED, $(FUZZ_CXX) not found"; done; exit 0; fi; \
	$(MAKE) --no-print-directory fuzz-build && \
	mkdir -p build-fuzz/crashes && tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	for t in $(FUZZ_TARGETS); do \
		mkdir -p $$tmp/$$t; \
		{ build-fuzz/fuzz/fuzz_$$t $(FUZZ_OPTIONS) -max_total_time=$(FUZZ_TEST_SECONDS) -runs=$(FUZZ_TEST_RUNS) \
			-artifact_prefix=build-fuzz/crashes/$$t- $$tmp/$$t tests/fuzz/corpus/$$t >$$tmp/$$t.log 2>&1; \
			echo $$? >$$tmp/$$t.rc; } & \
	done; \
	wait; failed=0; \
	for t in $(FUZZ_TARGETS); do \
		if [ "$$(cat $$tmp/$$t.rc)" != 0 ] || ! grep -q '^Done' $$tmp/$$t.log; then \
			tail -n 60 $$tmp/$$t.log; echo "test-fuzz: fuzz_$$t FAILED"; failed=1; \
		else echo "fuzz_$$t: $$(grep -h '^Done' $$tmp/$$t.log)"; fi; \
	done; \
	exit $$failed

# The counter adapter's two images into build-firmware/, with their sizes against their chips.
firmware:
	$(MAKE) --no-print-directory -C firmware BUILD=$(CURDIR)/build-firmware all

# Flashes the AVR image through the board's bootloader: PORT=/dev/ttyUSB0, and
# AVR_BOOT_BAUD=57600 for a Nano's old bootloader, 115200 for an Uno or the new one.
flash-avr:
	$(MAKE) --no-print-directory -C firmware BUILD=$(CURDIR)/build-firmware flash-avr

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-firmware build-deb build-fresh

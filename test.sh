#!/usr/bin/env bash
# Installs what the tests need that is missing, then runs make test (every test, plain,
# under ASan+UBSan and TSan, and each fuzz target briefly); its last line counts them all.
set -euo pipefail
cd "$(dirname "$0")"
script_name=test.sh
. scripts/packages.bash

# build-essential cmake libncurses-dev: the programs; libgtest-dev: the tests;
# libbenchmark-dev: the benchmarks; tmux: the tests in a real terminal; clang and
# libclang-rt-14-dev: the fuzz targets; man-db and groff-base: the manual page checks;
# python3, locales: the test scripts and a UTF-8 locale; file, dpkg-dev, debhelper,
# ninja-build and lintian: the Debian packages' build and their check (dpkg-shlibdeps works
# out the libraries with file; ninja also builds everything else faster); mandoc: the
# manual pages' lint.
# gcc-avr avr-libc binutils-avr, gcc-arm-none-eabi libnewlib-arm-none-eabi: the counter
# adapter's two images; simavr libsimavr-dev: the AVR image run under its test harness.
# libqrencode-dev: the web readout's QR code; chromium chromium-driver python3-selenium: the
# web page's tests in a real browser.
need_packages "running the tests" build-essential cmake libncurses-dev libqrencode-dev libgtest-dev \
    libbenchmark-dev tmux clang libclang-rt-14-dev python3 locales man-db groff-base \
    file dpkg-dev debhelper ninja-build lintian mandoc \
    gcc-avr avr-libc binutils-avr simavr libsimavr-dev gcc-arm-none-eabi libnewlib-arm-none-eabi \
    chromium chromium-driver python3-selenium
export TERM=${TERM:-xterm-256color}
exec make --no-print-directory test JOBS="${JOBS:-$(nproc)}"

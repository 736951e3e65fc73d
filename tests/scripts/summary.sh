#!/usr/bin/env bash
# make test's closing line (.ci/summary.awk) over logs of runs that passed, failed, or
# stopped before some steps ran. Usage: summary.sh SOURCE_DIR
set -uo pipefail
src=$1
fails=0
all="plain asan tsan fuzz thread_safety"

# case NAME RC STEPS EXPECTED_LAST_LINE EXPECTED_OTHER_LINE(or "") : the log on stdin
case_() {
    local name=$1 rc=$2 steps=$3 want=$4 also=$5 got
    got=$(awk -v rc="$rc" -v steps="$steps" -f "$src/.ci/summary.awk")
    if [[ $(tail -n 1 <<<"$got") != "$want" ]] || [[ -n $also && $got != *"$also"* ]]; then
        echo "FAIL: $name"
        echo "  wanted: $want${also:+ / and: $also}"
        sed 's/^/  got: /' <<<"$got"
        fails=$((fails + 1))
    fi
}

case_ "every step passed, one skipped" 0 "$all" "tests: 615 passed, 0 failed, 1 skipped" "" <<'LOG'
== test step: plain
597/598 Test #12: terminal.flow_control ...........***Skipped   0.01 sec
100% tests passed, 0 tests failed out of 598
== test step: asan
100% tests passed, 0 tests failed out of 10
== test step: tsan
100% tests passed, 0 tests failed out of 5
== test step: fuzz
fuzz_config: Done 2000000 runs in 4 second(s)
fuzz_dms: Done 1500000 runs in 5 second(s)
== test step: thread_safety
thread_safety: passed, 60 files
LOG

# The count of failures is the fourth word, not the word "tests"; gtest's own lines that
# --output-on-failure prints are inside the ctest count already.
case_ "ctest's line alone, as the issue had it" 2 "" "tests: 115 passed, 1 failed, 0 skipped" "" <<'LOG'
99% tests passed, 1 tests failed out of 116
LOG
case_ "a plain failure stops make: the later steps count as failed" 2 "$all" \
    "tests: 584 passed, 16 failed, 0 skipped" "did not run (an earlier step failed): asan, tsan, fuzz, thread_safety" <<'LOG'
== test step: plain
[  PASSED  ] 0 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] count_source_test.back_with_a_new_boot_id
97% tests passed, 12 tests failed out of 596
The following tests FAILED:
LOG
case_ "a step whose build failed before its tests" 2 "$all" \
    "tests: 598 passed, 4 failed, 0 skipped" "failed before its tests ran: asan" <<'LOG'
== test step: plain
100% tests passed, 0 tests failed out of 598
== test step: asan
src/shell/shell.cpp:10:5: error: 'x' was not declared in this scope
make[1]: *** [Makefile:71: test-asan] Error 1
LOG
case_ "the last steps' own failures" 2 "$all" "tests: 14 passed, 2 failed, 1 skipped" "" <<'LOG'
== test step: plain
100% tests passed, 0 tests failed out of 10
== test step: asan
100% tests passed, 0 tests failed out of 3
== test step: tsan
100% tests passed, 0 tests failed out of 1
== test step: fuzz
test-fuzz: fuzz_config FAILED
fuzz_dms: SKIPPED, clang++ not found
== test step: thread_safety
test-thread-safety: FAILED, 1 of 60 files
LOG
case_ "a failing status with nothing else to show" 2 "plain" "tests: 10 passed, 1 failed, 0 skipped" \
    "ended with status 2" <<'LOG'
== test step: plain
100% tests passed, 0 tests failed out of 10
LOG
case_ "a ctest step that found no tests" 0 "plain" "tests: 0 passed, 1 failed, 0 skipped" \
    "found no tests: plain" <<'LOG'
== test step: plain
No tests were found!!!
LOG
# A test's output that quotes a summary line is not one.
case_ "summary lines quoted inside a test's output" 0 "plain" "tests: 3 passed, 0 failed, 0 skipped" "" <<'LOG'
== test step: plain
  got: 99% tests passed, 1 tests failed out of 116
  got: thread_safety: passed, 60 files
100% tests passed, 0 tests failed out of 3
LOG

[ "$fails" = 0 ] && echo "test summary: all cases pass"
exit $((fails > 0))

# One line over all the runs of `make test`: the ctest summaries (plain, ASan+UBSan, TSan)
# the fuzz targets, each of which counts as one test, and the thread-safety check over all the
# sources, which counts as one. rc: make's exit status.
/tests passed, [0-9]+ tests failed out of [0-9]+/ { failed += $(NF-4); total += $NF }
/\*\*\*Skipped/ { skipped++ }
/^fuzz_[a-z_]+: Done [0-9]+ runs/ { total++ }
/^test-fuzz: fuzz_[a-z_]+ FAILED/ { total++; failed++ }
/^fuzz_[a-z_]+: SKIPPED/ { total++; skipped++ }
/^thread_safety: passed, [0-9]+ files/ { total++ }
/^test-thread-safety: FAILED/ { total++; failed++ }
/^thread_safety: SKIPPED/ { total++; skipped++ }
END {
    if (rc != "" && rc != 0 && failed == 0) print "make test: a step failed before its tests ran (see above)"
    printf "tests: %d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped
}

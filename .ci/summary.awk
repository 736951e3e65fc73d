# One line over all the runs of `make test`:
#   tests: P passed, F failed, S skipped
# Each step of make test prints "== test step: NAME" as its recipe starts. A ctest step
# (plain, asan, tsan) counts its summary line; each gtest case is one ctest test, so the
# gtest lines that --output-on-failure prints are not counted again. A fuzz target counts
# as one test, the thread-safety check over all the sources as one.
# A step named in `steps` that never started (an earlier step failed and make stopped) or
# started but gave no result (its build failed) counts as one failed test, and so does a
# failing exit status (rc) that nothing above explains: the line never says "0 failed"
# when something failed or did not run.
# Usage: awk -v rc=STATUS -v steps="plain asan tsan fuzz thread_safety" -f summary.awk LOG
/^== test step: [a-z_-]+$/ { step = $4; started[step] = 1 }
/^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ {
    failed += $4; total += $NF; done[step] = 1
}
/^No tests were found!!!/ { done[step] = 1; empty[step] = 1 }
/\*\*\*Skipped/ { skipped++ }
/\*\*\*Not Run \(Disabled\)/ { skipped++; total++ }
/^fuzz_[a-z_0-9]+: Done [0-9]+ runs/ { total++; done[step] = 1 }
/^test-fuzz: fuzz_[a-z_0-9]+ FAILED/ { total++; failed++; done[step] = 1 }
/^fuzz_[a-z_0-9]+: SKIPPED/ { total++; skipped++; done[step] = 1 }
/^thread_safety: passed, [0-9]+ files/ { total++; done[step] = 1 }
/^test-thread-safety: FAILED/ { total++; failed++; done[step] = 1 }
/^thread_safety: SKIPPED/ { total++; skipped++; done[step] = 1 }
END {
    n = split(steps, want, " ")
    for (i = 1; i <= n; i++) {
        s = want[i]
        if (!started[s]) { unrun = unrun sep s; sep = ", "; total++; failed++ }
        else if (!done[s]) { broken = broken sep2 s; sep2 = ", "; total++; failed++ }
        else if (empty[s]) { hollow = hollow sep3 s; sep3 = ", "; total++; failed++ }
    }
    if (broken != "") print "make test: failed before its tests ran: " broken
    if (unrun != "") print "make test: did not run (an earlier step failed): " unrun
    if (hollow != "") print "make test: found no tests: " hollow
    if (rc != "" && rc != 0 && failed == 0) {
        print "make test: ended with status " rc " and no failed test to show for it (see above)"
        total++; failed++
    }
    printf "tests: %d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped
}

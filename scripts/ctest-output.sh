# What scripts/test.sh reads from a CTest output (sourced, not run); each function takes
# the file that holds the output. scripts/check-ctest-output.sh checks them on the output
# of real CTest runs.

# The tests that failed a run and passed the next one, one a line: every failed run
# counts, whatever its kind ("***Failed", "***Timeout", "***Exception: SegFault",
# "Subprocess aborted***Exception: ..."), but a skipped test did not fail.
retried_tests() {
    local failed_once failed_at_end
    failed_once=$(sed -nE '/\*\*\*Skipped/d; s/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: ([^ ]+) \.+[^*]*\*\*\*.*/\2/p' "$1" | sort -u)
    failed_at_end=$(sed -nE '/^The following tests FAILED:/,$ s/^[[:space:]]+[0-9]+ - ([^ ]+) \(.*/\1/p' "$1" | sort -u)
    comm -23 <(printf '%s\n' "$failed_once" | sed '/^$/d') <(printf '%s\n' "$failed_at_end" | sed '/^$/d')
}

# Whether CTest found a test to run.
ctest_matched() {
    ! grep -q '^No tests were found' "$1"
}

# "passed/total passed", with the skipped ones counted.
ctest_counts() {
    local failed total skipped
    read -r failed total < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$1" | tail -n 1) || true
    if [ -z "${total:-}" ]; then
        ctest_matched "$1" && echo "did not finish" || echo "no test matched"
        return
    fi
    skipped=$(grep -c '(Skipped)$' "$1" || true)
    echo "$((total - failed))/$total passed$([ "$skipped" -gt 0 ] && echo " ($skipped skipped)")"
}

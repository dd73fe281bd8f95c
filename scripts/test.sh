#!/usr/bin/env bash
# Builds everything and runs all tests under Wine, with a private Xvfb display for the
# tests that open windows, in the C locale whatever the host's (tests about another
# locale set their own). Extra arguments go to ctest (for example -R Log).
#
# The shipped 32-bit build is checked natively where Wine runs 32-bit programs (the
# i686 tree's tests), else under qemu-user's i386 emulation (the 64-bit tree's tests,
# then tests/e2e/emulated-i686.sh). The choice is made once and printed with its reason.
# VISTREL_EMULATED=force takes the emulated path on any host (what a host that runs
# 64-bit code only does); VISTREL_EMULATED=0 never takes it.
#
# The run ends with a summary: a line per part, and the tests that passed only when run
# a second time. The exit status is non-zero when a test failed or when a part could not
# be checked (unless VISTREL_EMULATED=0 asked to skip it).
set -euo pipefail
source "$(dirname "$0")/env.sh"
pin_test_locale

# MiB free on the file system that holds $1 (or the nearest folder above it that exists).
free_mib() {
    local dir=$1
    while [ ! -d "$dir" ]; do dir=$(dirname "$dir"); done
    df -Pk "$dir" | awk 'NR == 2 { print int($4 / 1024) }'
}
# The two trees, Wine's prefixes and the tests' files take about 6 GiB; a disk that fills
# during the run fails tests with "No space left on device" far from the cause.
free=$(free_mib "$root")
if [ "${free:-0}" -lt 8192 ]; then
    echo "test: only $free MiB free where the build goes ($root); a full build and test run takes about 6 GiB" >&2
fi
"$here/scripts/build.sh"

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

run_tests() {
    source "$here/scripts/env.sh"
    source "$here/scripts/ctest-output.sh"
    decide_32bit_path
    echo "== 32-bit build: $VISTREL_32BIT: $VISTREL_32BIT_WHY"
    local rc=0 trees=("$root/x86_64") tree started summary=() retried=() line matched=0
    [ "$VISTREL_32BIT" = native ] && trees=("$root/i686" "$root/x86_64")
    for tree in "${trees[@]}"; do
        echo "== tests: $(basename "$tree")"
        started=$SECONDS
        # A test whose Wine process fails to start under load gets one more run; its first
        # failure stays in the output, and the summary names such tests. A selection (-R)
        # may match the tests of one tree only; it must match some test of some tree.
        (cd "$tree" && set -o pipefail &&
            ctest --output-on-failure --repeat until-pass:2 -j "$(nproc)" "$@" 2>&1 | tee "$tree/ctest-output.txt") || rc=1
        ctest_matched "$tree/ctest-output.txt" && matched=1
        summary+=("tests $(basename "$tree"): $(ctest_counts "$tree/ctest-output.txt") in $(minutes $((SECONDS - started)))")
        while IFS= read -r line; do
            [ -n "$line" ] && retried+=("$(basename "$tree"): $line")
        done < <(retried_tests "$tree/ctest-output.txt")
    done
    if [ $matched = 0 ]; then
        summary+=("tests: NO TEST MATCHED in $(echo "${trees[@]##*/}")")
        rc=1
    fi
    case "$VISTREL_32BIT" in
        native)
            summary+=("32-bit build: native (the i686 tests above)") ;;
        emulated)
            started=$SECONDS
            local report="$root/i686-emulated/summary.txt"
            rm -f "$report"
            "$here/tests/e2e/emulated-i686.sh" || rc=1
            if [ -s "$report" ]; then
                while IFS= read -r line; do
                    case "$line" in
                        retried:*) retried+=("${line#retried: }") ;;
                        *) summary+=("$line in $(minutes $((SECONDS - started)))") ;;
                    esac
                done <"$report"
            else
                summary+=("32-bit build, emulated: NOT CHECKED (the emulated check ended without a summary)")
                rc=1
            fi ;;
        *)
            if [ "${VISTREL_EMULATED:-}" = 0 ]; then
                summary+=("32-bit build: not checked, as VISTREL_EMULATED=0 asks ($VISTREL_32BIT_WHY)")
            else
                summary+=("32-bit build: NOT CHECKED: $VISTREL_32BIT_WHY")
                rc=1
            fi ;;
    esac
    local free
    free=$(free_mib "$root")
    [ "${free:-0}" -lt 256 ] &&
        summary+=("disk: FULL where the build goes ($free MiB free in $root): failures above may come from it")
    echo "== summary"
    for line in "${summary[@]}"; do echo "   $line"; done
    if [ ${#retried[@]} -eq 0 ]; then
        echo "   retried: none"
    else
        echo "   retried (passed only on a second run):"
        for line in "${retried[@]}"; do echo "     $line"; done
    fi
    echo "== $([ $rc = 0 ] && echo "all checked, all passed" || echo "FAILED")"
    return $rc
}
export -f run_tests minutes free_mib
export here
"$here/scripts/with-xvfb.sh" "$here/scripts/wine-session.sh" bash -c 'run_tests "$@"' run_tests "$@"

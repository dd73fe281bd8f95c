#!/usr/bin/env bash
# Checks what scripts/test.sh reads from CTest's output (scripts/ctest-output.sh) on the
# output of real CTest runs, made here with small shell tests that each fail their first
# run in one way (a failure, an abort, a segmentation fault, an illegal instruction, a
# time-out) and pass the second, beside one that always fails, one that passes and one
# that skips; CTest runs them as test.sh runs the project's tests, in a tree configured
# with Ninja, on a PATH without make (set-up installs none). Then a selection that
# matches no test. Changes nothing outside a temporary folder; needs cmake (ctest) and
# ninja, and says so when one is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/ctest-output.sh"
source "$here/scripts/hide-tools.sh"
for entry in cmake/cmake ctest/cmake ninja/ninja-build; do
    if ! command -v "${entry%/*}" >/dev/null 2>&1; then
        echo "check-ctest-output: FAILED: cannot run: ${entry%/*} is not on PATH (package ${entry#*/}; 'sudo scripts/setup.sh' installs it)"
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
link_commands_but "$work/bin" make gmake
export PATH=$work/bin
cat >"$work/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(ctest_output_check NONE)
enable_testing()
foreach(kind failed aborted segfault illegal timeout always passes skips)
  add_test(NAME Once.${kind} COMMAND bash ${CMAKE_SOURCE_DIR}/once.sh ${kind} ${CMAKE_BINARY_DIR}/ran)
endforeach()
set_tests_properties(Once.timeout PROPERTIES TIMEOUT 3)
set_tests_properties(Once.skips PROPERTIES SKIP_RETURN_CODE 77)
EOF
# Each kind but "always" fails only on its first run; "passes" and "skips" never fail.
cat >"$work/once.sh" <<'EOF'
kind=$1 ran=$2/$1
mkdir -p "$2"
case $kind in passes) exit 0 ;; skips) exit 77 ;; esac
[ "$kind" != always ] && [ -e "$ran" ] && exit 0
touch "$ran"
case $kind in
    failed | always) exit 1 ;;
    aborted) kill -ABRT $$ ;;
    segfault) kill -SEGV $$ ;;
    illegal) kill -ILL $$ ;;
    timeout) sleep 30 ;;
esac
EOF
if ! cmake -S "$work" -B "$work/build" -G Ninja >"$work/configure.txt" 2>&1; then
    echo "check-ctest-output: FAILED: the test project does not configure:"
    sed 's/^/    /' "$work/configure.txt"
    exit 1
fi

failed=0
expect() {   # what, expected text, actual text
    if [ "$2" = "$3" ]; then
        echo "check-ctest-output: ok: $1"
    else
        echo "check-ctest-output: FAILED: $1: expected \"$2\", got \"$3\""
        failed=1
    fi
}

output=$work/ctest-output.txt
(cd "$work/build" && ctest --output-on-failure --repeat until-pass:2 -j 4) >"$output" 2>&1 || true
expect "the tests that passed on their second run, of every kind of failure" \
    "Once.aborted Once.failed Once.illegal Once.segfault Once.timeout" "$(retried_tests "$output" | sort | xargs)"
expect "the counts, with the one that failed twice and the skipped one" \
    "7/8 passed (1 skipped)" "$(ctest_counts "$output")"
ctest_matched "$output" && matched=yes || matched=no
expect "a run with tests matched some" yes "$matched"

none=$work/ctest-none.txt
(cd "$work/build" && ctest --output-on-failure --repeat until-pass:2 -R NoSuchTest) >"$none" 2>&1 || true
ctest_matched "$none" && matched=yes || matched=no
expect "a selection that matches no test matched none" no "$matched"
expect "its counts" "no test matched" "$(ctest_counts "$none")"
expect "its retried tests" "" "$(retried_tests "$none" | xargs)"

if [ $failed != 0 ]; then
    echo "check-ctest-output: the CTest output read:"
    sed 's/^/    /' "$output"
fi
exit $failed

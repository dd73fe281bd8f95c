#!/usr/bin/env bash
# Checks that scripts/run.sh fails, saying why, when the program it runs in Vistrel.exe's
# place (VISTREL_RUN_EXE) crashes at start, or runs without logging its start. Each
# case runs run.sh headless, as CI runs it, and must end with a non-zero status and a line
# that names the reason. Uses the project's Wine prefix: not while scripts/test.sh or
# scripts/run.sh runs in the same checkout.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$here/scripts/build.sh" --quiet

#   program in Vistrel.exe's place | what the run must say
cases=(
    "$root/x86_64/crash_fixture.exe|run: FAILED: Vistrel.exe ended before the screenshot, within * s, by a crash: wine: Unhandled page fault"
    "$root/x86_64/desktop_keeper.exe|run: FAILED: Vistrel.exe did not log its start within * s"
)
failed=0
for entry in "${cases[@]}"; do
    exe=${entry%%|*} words=${entry#*|}
    rc=0
    # A folder of its own: build/run keeps the screenshot of the last true run.
    output=$(env -u DISPLAY VISTREL_RUN_EXE="$exe" VISTREL_RUN_FOLDER="$root/run-checks" \
        "$here/scripts/run.sh" 2>&1) || rc=$?
    # The line run.sh says it in, matched as a pattern (the seconds vary).
    line=$(grep -m 1 '^run: FAILED: ' <<<"$output" || true)
    if [ $rc != 0 ] && [[ "$line" == $words* ]]; then
        echo "check-run-failures: ok: with $(basename "$exe") run.sh failed (status $rc): $line"
    else
        echo "check-run-failures: FAILED: with $(basename "$exe") run.sh ended with status $rc and did not say \"$words...\"; it said:"
        sed 's/^/    /' <<<"$output"
        failed=1
    fi
done
exit $failed

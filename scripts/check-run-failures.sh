#!/usr/bin/env bash
# Checks that scripts/run.sh fails, saying why, when the program it runs in Vistrel.exe's
# place (VISTREL_RUN_EXE) crashes at start, or runs without logging its start: headless,
# as CI runs it, and on a display (an Xvfb of its own), where run.sh waits for the
# program's end. Each case must end with a non-zero status and a line that names the
# reason, and the program must be of the kind run.sh runs Vistrel.exe as on this host
# (32-bit where Wine runs 32-bit programs). Uses the project's Wine prefix: not while
# scripts/test.sh or scripts/run.sh runs in the same checkout.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$here/scripts/build.sh" --quiet

#   where run.sh shows it | program in Vistrel.exe's place, from the tree run.sh runs |
#   what the run must say
cases=(
    "headless|crash_fixture.exe|run: FAILED: Vistrel.exe ended before the screenshot, within * s, by a crash: wine: Unhandled page fault"
    "headless|desktop_keeper.exe|run: FAILED: Vistrel.exe did not log its start within * s"
    "display|crash_fixture.exe|run: FAILED: Vistrel.exe did not log its start (no line \"Vistrel version\" in *); it ended by a crash: wine: Unhandled page fault"
)
failed=0
for entry in "${cases[@]}"; do
    IFS='|' read -r where exe words <<<"$entry"
    # A folder of its own: build/run keeps the screenshot of the last true run.
    run=(env VISTREL_RUN_EXE="$exe" VISTREL_RUN_FOLDER="$root/run-checks" "$here/scripts/run.sh")
    if [ "$where" = display ]; then
        run=("$here/scripts/with-xvfb.sh" "${run[@]}")
    else
        run=(env -u DISPLAY "${run[@]}")
    fi
    rc=0
    output=$("${run[@]}" </dev/null 2>&1) || rc=$?
    # The line run.sh says it in, matched as a pattern (the seconds vary).
    line=$(grep -m 1 '^run: FAILED: ' <<<"$output" || true)
    # The program run.sh ran, and whether it runs 32-bit programs natively.
    ran=$(sed -n 's/^run: \(.*\) (32-bit build: \([a-z]*\):.*/\2|\1/p' <<<"$output" | head -n 1)
    mode=${ran%%|*} program=${ran#*|}
    kind=$(file -b "$program" 2>&1 || true)
    case "$mode|$kind" in
        "native|PE32 executable"* | emulated\|PE32+* | unchecked\|PE32+*) kind_ok=1 ;;
        *) kind_ok=0 ;;
    esac
    if [ $rc != 0 ] && [[ "$line" == $words* ]] && [ $kind_ok = 1 ]; then
        echo "check-run-failures: ok: $where, with $exe (${kind%%,*}) run.sh failed (status $rc): $line"
    else
        echo "check-run-failures: FAILED: $where, with $exe run.sh ended with status $rc, ran \"$program\" ($kind) with the 32-bit build $mode, and did not say \"$words...\"; it said:"
        sed 's/^/    /' <<<"$output"
        failed=1
    fi
done
exit $failed

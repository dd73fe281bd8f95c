#!/usr/bin/env bash
# The release ZIP as a Windows user takes it: unpacked into an empty folder, Vistrel.exe
# started there with no argument but the debug log, as a double-click starts it (the
# current folder is the program's). It must make vistrel.ini from the sample beside
# itself, load the sample's items, collect them, and end with exit code 0 when its
# window is asked to close. Needs an X display and the Wine session of the tests.
#   release-zip-start.sh <zip> <close_window.exe> [starter...]
# The starter runs Vistrel.exe (default: Wine); the emulated check of the 32-bit build
# passes its emulator here. VISTREL_ZIP_START_SECONDS bounds the wait for the first
# collection (default 90). Exit status: 0 all checks passed; 1 a check failed; 3 the
# program stalled before it collected anything (the caller may try again).
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/env.sh"
zip=$1
closer=$2
shift 2
starter=("$@")
[ ${#starter[@]} = 0 ] && starter=("$WINE")
bound=${VISTREL_ZIP_START_SECONDS:-90}

if [ ! -f "$zip" ]; then
    echo "FAILED: $zip is missing (scripts/build.sh makes it)"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/Vistrel
mkdir -p "$dir"
if ! (cd "$dir" && cmake -E tar xf "$zip"); then
    echo "FAILED: $zip cannot be unpacked"
    exit 1
fi

(cd "$dir" && exec "${starter[@]}" Vistrel.exe /debug=log.txt) </dev/null >"$work/output.txt" 2>&1 &
pid=$!
log_text() { iconv -f UTF-16LE -t UTF-8 "$dir/log.txt" 2>/dev/null | tr -d '\r'; }
collected=0
for _ in $(seq "$bound"); do
    log=$(log_text)
    if grep -q 'DATA  Host: ' <<<"$log" && grep -q 'DATA  GetUpTime: ' <<<"$log"; then
        collected=1
        break
    fi
    kill -0 $pid 2>/dev/null || break
    sleep 1
done
ended="ended on the close request"
if ! kill -0 $pid 2>/dev/null; then
    ended="ended before the close request"
elif ! "$WINE" "$closer" TVistrelMainForm </dev/null >/dev/null 2>&1; then
    ended="had no window to close"
fi
for _ in $(seq 60); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
done
if kill -0 $pid 2>/dev/null; then
    kill $pid 2>/dev/null
    ended="did not end within 30 s of the close request"
fi
wait $pid
rc=$?
log=$(log_text)

failed=0
check() {  # what, then a command whose success is the check
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failed=1
    fi
}
check "vistrel.ini was made beside the program from the sample" cmp -s "$dir/vistrel.ini" "$dir/vistrel-sample.ini"
check "the log says the sample's items were loaded" grep -qE 'Items Loaded: [1-9]' <<<"$log"
check "the host and up-time items were collected within $bound s" [ $collected = 1 ]
check "it $ended, with exit code $rc (expected: ended on the close request, exit code 0)" \
    [ "$ended" = "ended on the close request" -a $rc = 0 ]
if [ $failed != 0 ]; then
    echo "the log:"
    grep -v ' DEBUG ' <<<"$log" | head -n 30 | sed 's/^/    /'
    echo "the output:"
    head -n 10 "$work/output.txt" | sed 's/^/    /'
    # Nothing collected and no end of its own: a stalled start, which the caller may retry.
    [ $collected = 0 ] && [ "$ended" != "ended before the close request" ] && exit 3
fi
exit $failed

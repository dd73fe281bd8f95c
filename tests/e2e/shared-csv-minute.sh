#!/usr/bin/env bash
# Two Vistrel.exe programs on one configuration (the desktop program and a second one, as
# the screen saver beside the desktop runs), each with lines that append to one csv file
# every second, for a minute, beside a program that holds the file without sharing it for
# 20 ms every 200 ms (tests/fixtures/file_holder.c): the rows each program collected against
# the rows in the file, and the ERROR lines about the file. Writers in two programs share no
# lock: an open refused for sharing is tried again for a short while.
# Run under the tests' X display and Wine session:
#   scripts/with-xvfb.sh scripts/wine-session.sh tests/e2e/shared-csv-minute.sh [<Vistrel.exe>]
# Exit status 0 when no row was lost.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/env.sh"
exe=${1:-$root/release/Vistrel.exe}
closer=$root/x86_64/close_window.exe
seconds=${VISTREL_MINUTE_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$exe" "$work/Vistrel.exe"
{
    printf '%s\r\n' '[options]' 'nav=0' '[items]'
    for n in 1 2 3 4 5 6 7 8; do printf '%s\r\n' "uptime=active:1,lid:u$n,interval:1,csv:shared.csv"; done
} >"$work/test.ini"
pids=()
for program in desktop window; do
    switch=
    [ $program = window ] && switch=/f
    (cd "$work" && exec "$WINE" Vistrel.exe $switch /ini=test.ini /debug=$program.txt) </dev/null >"$work/$program.out" 2>&1 &
    pids+=($!)
done
(cd "$work" && exec "$WINE" "$root/x86_64/file_holder.exe" shared.csv 20 200 "$seconds") </dev/null >/dev/null 2>&1 &
holder=$!
sleep "$seconds"
wait $holder 2>/dev/null
for _ in 1 2; do "$WINE" "$closer" TVistrelMainForm </dev/null >/dev/null 2>&1; sleep 1; done
for pid in "${pids[@]}"; do
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
collected=0 errors=0
for program in desktop window; do
    log=$(iconv -f UTF-16LE -t UTF-8 "$work/$program.txt" 2>/dev/null | tr -d '\r')
    n=$(grep -c 'DATA  UPTIME (u[0-9]) True' <<<"$log")
    e=$(grep -c 'ERROR WriteCsv: ' <<<"$log")
    echo "$program: $n collections, $e ERROR lines about the csv file"
    grep 'ERROR WriteCsv: ' <<<"$log" | head -n 3 | sed 's/^/    /'
    collected=$((collected + n))
    errors=$((errors + e))
done
rows=$(($(grep -c . "$work/shared.csv") - 1))
echo "rows in the shared file: $rows of $collected collections"
[ "$rows" = "$collected" ] && [ "$errors" = 0 ]

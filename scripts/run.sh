#!/usr/bin/env bash
# Builds Vistrel and runs it under Wine with the shipped sample configuration: on the
# user's display when DISPLAY is set, otherwise in Xvfb for a few seconds, saving a
# screenshot. Extra arguments go to Vistrel.exe. Each run starts from the current
# vistrel-sample.ini: Vistrel makes build/run/vistrel.ini from it anew.
#
# Vistrel logs to build/run/vistrel-log.txt (unless the arguments name another /debug
# file). The run fails, saying why, when Vistrel ended by a crash, did not log its start,
# ended with a status other than 0, or (in Xvfb) ended before the screenshot, showed
# nothing, or did not end on a close request as a user's "Quit" asks it.
# VISTREL_RUN_EXE names another program to run in Vistrel.exe's place (a path, or a bare
# file name in the build tree whose Vistrel.exe would run), and VISTREL_RUN_FOLDER another
# folder to run it in (the checks of this script itself, scripts/check-run-failures.sh,
# which leave the last run's screenshot where it is).
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$here/scripts/build.sh" --quiet
run=${VISTREL_RUN_FOLDER:-$root/run}
mkdir -p "$run"
cp "$here/vistrel-sample.ini" "$run/vistrel-sample.ini"
# Vistrel copies the sample to vistrel.ini only when that file is missing.
rm -f "$run/vistrel.ini"
cp "$root/x86_64/Vistrel64.exe" "$run/"

# The log file Vistrel writes: the first /debug=<file> of the arguments (the one Vistrel
# takes), else the one run.sh adds after them.
log_name=vistrel-log.txt
for arg in "$@"; do
    case "${arg,,}" in
        /debug=* | -debug=*) log_name=${arg#*=}; break ;;
    esac
done
case "$log_name" in /* | [A-Za-z]:*) ;; *) log_name=$run/$log_name ;; esac
export log_name

start_vistrel() {
    source "$here/scripts/env.sh"
    decide_32bit_path
    local tree exe
    tree=$(runnable_tree)
    exe=${VISTREL_RUN_EXE:-Vistrel.exe}
    case "$exe" in */*) ;; *) exe=$tree/$exe ;; esac
    echo "run: $exe (32-bit build: $VISTREL_32BIT: $VISTREL_32BIT_WHY)"
    cp "$exe" "$run/Vistrel.exe"
    rm -f "$log_name" "$run/screenshot.png"
    cd "$run"

    log_text() { iconv -f UTF-16LE -t UTF-8 "$log_name" 2>/dev/null | tr -d '\r'; }
    # The crash report that Wine's debugger or the C++ runtime wrote to the output. The
    # crash dialog is off in the project's prefixes, so a crashed program ends; its exit
    # status may read 0 under Wine, so the report is what tells a crash.
    local crash_report='^wine: Unhandled|^Unhandled exception|^terminate called'
    crash_line() { grep -m 1 -E "$crash_report" "$run/output.txt" || true; }
    ended() {   # exit status: how Vistrel ended
        local crash
        crash=$(crash_line)
        if [ -n "$crash" ]; then
            echo "by a crash: $crash (exit status $1)"
        else
            echo "with exit status $1"
        fi
    }
    logged_start() { log_text | grep -q 'INFO  Vistrel version '; }
    # The reason a run fails, with Vistrel's output (the start of a crash report, else its
    # last lines) and its log.
    failed() {
        echo "run: FAILED: $*" >&2
        echo "run: Vistrel's output:" >&2
        if [ -n "$(crash_line)" ]; then
            grep -m 1 -A 7 -E "$crash_report" "$run/output.txt"
        else
            tail -n 20 "$run/output.txt"
        fi | sed 's/^/    /' >&2
        echo "run: its log ($log_name), without DEBUG lines:" >&2
        log_text | grep -v ' DEBUG ' | tail -n 20 | sed 's/^/    /' >&2
        return 1
    }
    # The judgement of a Vistrel that has ended (its exit status; how the end came): it
    # must have logged its start, and ended without a crash and with status 0.
    judge_end() {
        local how=${2:+$2 }
        if ! logged_start; then
            failed "Vistrel.exe did not log its start (no line \"Vistrel version\" in $log_name); it ended $how$(ended "$1")"
        elif [ "$1" != 0 ] || [ -n "$(crash_line)" ]; then
            failed "Vistrel.exe ended $how$(ended "$1")"
        fi
    }
    local pid rc=0
    "$WINE" ./Vistrel.exe "$@" "/debug=$log_name" >"$run/output.txt" 2>&1 &
    pid=$!
    trap 'kill $pid 2>/dev/null' EXIT

    if [ -z "${VISTREL_SHOT:-}" ]; then
        echo "run: Vistrel runs on $DISPLAY until you quit it; its log: $log_name"
        wait $pid || rc=$?
        trap - EXIT
        judge_end $rc
        return
    fi

    local seconds=${VISTREL_RUN_SECONDS:-8}
    for _ in $(seq $((seconds * 10))); do
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 $pid 2>/dev/null; then
        wait $pid || rc=$?
        failed "Vistrel.exe ended before the screenshot, within $seconds s, $(ended $rc)"
        return
    fi
    if ! logged_start; then
        failed "Vistrel.exe did not log its start within $seconds s (no line \"Vistrel version\" in $log_name)"
        return
    fi
    import -window root "$run/screenshot.png" || rc=$?
    if [ $rc != 0 ] || [ ! -s "$run/screenshot.png" ]; then
        failed "the screenshot failed (import, from imagemagick, exit status $rc)"
        return
    fi
    # A picture of one colour is an empty desktop: Vistrel showed nothing.
    local colours
    if ! colours=$(identify -format %k "$run/screenshot.png" 2>&1); then
        failed "the screenshot's colours could not be counted (identify, from imagemagick): $colours"
        return
    fi
    if [ "${colours:-0}" -lt 2 ]; then
        failed "the screenshot $run/screenshot.png has $colours colour(s): Vistrel showed nothing"
        return
    fi

    # Ended as a user's "Quit" ends it: a close request to its window, then its own end
    # (Wine takes a few seconds to hide its windows without a window manager).
    if ! "$WINE" "$root/x86_64/close_window.exe" TVistrelMainForm </dev/null >/dev/null 2>&1; then
        failed "Vistrel.exe had no window to ask to close"
        return
    fi
    for _ in $(seq 300); do
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $pid 2>/dev/null; then
        failed "Vistrel.exe did not end within 30 s of the close request"
        return
    fi
    trap - EXIT
    wait $pid || rc=$?
    judge_end $rc "on the close request" || return
    echo "Vistrel ran for $seconds s in Xvfb and ended on a close request; screenshot: $run/screenshot.png ($colours colours)"
}
export -f start_vistrel
export here run
if [ -n "${DISPLAY:-}" ]; then
    exec "$here/scripts/wine-session.sh" bash -c 'start_vistrel "$@"' start_vistrel "$@"
fi
export VISTREL_SHOT=1
"$here/scripts/with-xvfb.sh" "$here/scripts/wine-session.sh" bash -c 'start_vistrel "$@"' start_vistrel "$@"

#!/usr/bin/env bash
# Vistrel.exe in a user locale with a decimal comma (as in most of Europe): a Wine prefix
# of its own whose user settings say "," for decimals and "." for thousands, a fixture ini
# with a variable, an inline calculation and user-function calls, and the CSV line the
# item writes; then numbers that come in as text (a file's "2,5", a formatted WMI value,
# one with digit grouping) inside calculations, beside texts that are no numbers; and, in
# a second start, an address through a user function. Run under the tests' X display.
#   comma-locale.sh <Vistrel.exe> <close_window.exe>
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/env.sh"
exe=$1
closer=$2
export WINEPREFIX=$root/comma-locale/prefix-$(basename "$(dirname "$exe")")
work=$(mktemp -d)
trap 'WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"
quiet() { "$@" </dev/null >/dev/null 2>&1; }

quiet "$WINE" reg add 'HKCU\Control Panel\International' /v sDecimal /d , /f
prepare_prefix
quiet "$WINE" reg add 'HKCU\Control Panel\International' /v sThousand /d . /f
cp "$exe" "$work/Vistrel.exe"
printf '%s\r\n' '[options]' 'nav=0' '[functions]' 'half=%1/2' 'same=%1' '[items]' \
    'set=key:v,value:{{5/2}}' \
    'text=active:1,display:A {{5/2}} B %v% C {{half::%v%}} D {{half::3}},csv:t.csv,csvdatatype:1' \
    'file=active:1,file:half.txt,type:text,display:F %2 {{%2*2}} {{same::%2}},csv:f.csv,csvdatatype:1' \
    'wmi=active:1,query:Win32_OperatingSystem,display:W {{%OSType[1.1f]%/2}} %Version% {{%BuildNumber[1.1n]%+0}},csv:w.csv,csvdatatype:1' \
    >"$work/test.ini"
printf '2,5\r\n' >"$work/half.txt"
printf '%s\r\n' '[functions]' 'same=%1' '[items]' 'set=key:ip,value:10.0.0.1' \
    'text=active:1,display:I %ip% {{same::%ip%}},csv:i.csv,csvdatatype:1' >"$work/address.ini"

# Starts Vistrel.exe on an ini and closes it once each CSV file named holds its item's
# line ("file=text the line holds"), or after a minute.
run() {
    local ini=$1 log=$2
    shift 2
    (cd "$work" && exec "$WINE" Vistrel.exe /ini=$ini /debug=$log) </dev/null >>"$work/output.txt" 2>&1 &
    local pid=$! wanted ready
    for _ in $(seq 60); do
        ready=1
        for wanted in "$@"; do
            grep -q "${wanted#*=}" "$work/${wanted%%=*}" 2>/dev/null || ready=0
        done
        [ $ready = 1 ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 1
    done
    quiet "$WINE" "$closer" TVistrelMainForm
    for _ in $(seq 30); do kill -0 $pid 2>/dev/null || break; sleep 0.5; done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
}
run test.ini log.txt 't.csv=D ' 'f.csv=F ' 'w.csv=W '
run address.ini address-log.txt 'i.csv=I '

failed=0
log=$(iconv -f UTF-16LE -t UTF-8 "$work/log.txt" 2>/dev/null | tr -d '\r')
# The last line of an item's CSV file holds the expected text.  expect_line <csv> <text> <what>
expect_line() {
    local line
    line=$(tail -n 1 "$work/$1" 2>/dev/null | tr -d '\r')
    if [[ "$line" == *"$2"* ]]; then
        echo "ok: $3: $line"
    else
        echo "FAILED: $3: the CSV line reads \"$line\", not \"$2\""
        failed=1
    fi
}
expect_line t.csv "A 2,5 B 2,5 C 1,25 D 1,5" "the CSV line in the comma locale"
# A file's "2,5" (a text value) and Wine's operating-system type 18 formatted as "18,0"
# (a formatted WMI value) go into the calculations as numbers, and so does the build
# number 7601 shown as "7.601,0" (with its digit grouping); the version stays text.
expect_line f.csv "F 2,5 5 2,5" "a text value in a calculation"
expect_line w.csv "W 9 6.1.7601 7601" "formatted WMI values in a calculation"
# An address reaches the user function as it is, which the calculation refuses: read as a
# number in the locale's format (its points as thousands separators) it would be 10001.
expect_line i.csv "I 10.0.0.1 [Error]" "an address through a user function"
if grep -q 'EvaluateUserFunction: ' <<<"$log"; then
    echo "FAILED: the log has an EvaluateUserFunction error"
    failed=1
fi
if [ $failed != 0 ]; then
    echo "the log:"
    grep -v ' DEBUG ' <<<"$log" | head -n 30 | sed 's/^/    /'
    echo "the output:"
    head -n 10 "$work/output.txt" | sed 's/^/    /'
fi
exit $failed

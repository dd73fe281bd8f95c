#!/usr/bin/env bash
# Vistrel.exe beside a slow source, as a user meets it, with counts from its log:
#   share    an UPTIME line every 2 s whose csv file lies on a share whose writes stall 8 s
#            and then fail, beside a local UPTIME line every second (60 s): how often each
#            was collected, and the ERROR lines about the stalled file. Needs Debian's
#            python3-fusepy, libfuse2 and fuse3, and /dev/fuse (tests/e2e/stalling-share.py).
#   setter   an HTTPGET line that sets a variable from a server that answers in 1.5 s, a TEXT
#            line that shows it and a CMD line after them, each collected once (20 s): how
#            often the command ran and what the text showed.
#   slowweb  an UPTIME line every second beside two HTTPGET lines every 5 s whose server
#            answers in 1.5 s (60 s): how often the UPTIME line was collected.
# Run under the tests' X display and Wine session:
#   scripts/with-xvfb.sh scripts/wine-session.sh tests/e2e/slow-sources-minute.sh <check> [<Vistrel.exe>]
# Exit status 0 when the check holds: share: the local line at least 40 times and the share's
# line at least 20 times a minute, one ERROR line for the file; setter: the command ran once
# and the text showed the page; slowweb: at least 40 collections a minute.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/scripts/env.sh"
check=${1:?usage: slow-sources-minute.sh share|setter|slowweb [<Vistrel.exe>]}
exe=${2:-$root/release/Vistrel.exe}
closer=$root/x86_64/close_window.exe
work=$(mktemp -d)
server_pid= share_pid= mount=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    if [ -n "$mount" ]; then
        fusermount -u "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
        [ -n "$share_pid" ] && wait "$share_pid" 2>/dev/null
        rmdir "$mount" "$(dirname "$mount")" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A web server on 127.0.0.1 that answers each request after 1.5 s.
start_slow_server() {
    python3 - "$work/port" <<'EOF' &
import http.server, socketserver, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(1.5)
        body = b"all systems go"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = Server(("127.0.0.1", 0), Slow)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
EOF
    server_pid=$!
    for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
    port=$(cat "$work/port")
}

# Runs Vistrel on the ini for the given seconds, then asks it to close.
run_vistrel() {
    cp "$exe" "$work/Vistrel.exe"
    (cd "$work" && exec "$WINE" Vistrel.exe /ini=test.ini /debug=log.txt) </dev/null >"$work/output.txt" 2>&1 &
    local pid=$!
    sleep "$1"
    "$WINE" "$closer" TVistrelMainForm </dev/null >/dev/null 2>&1
    for _ in $(seq 40); do kill -0 $pid 2>/dev/null || break; sleep 0.5; done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    log=$(iconv -f UTF-16LE -t UTF-8 "$work/log.txt" 2>/dev/null | tr -d '\r')
}
collections() { grep -c "DATA  $1 ($2) True" <<<"$log"; }

case "$check" in
share)
    python3 -c 'import fusepy' 2>/dev/null || /usr/bin/python3 -c 'import fusepy' 2>/dev/null || {
        echo "slow-sources-minute: python3-fusepy is not installed (apt-get install python3-fusepy libfuse2 fuse3)" >&2
        exit 2
    }
    mount=$WINEPREFIX/dosdevices/unc/nas/logs
    mkdir -p "$mount" "$work/backing"
    /usr/bin/python3 "$here/tests/e2e/stalling-share.py" "$work/backing" "$mount" 8 >"$work/share.txt" 2>&1 &
    share_pid=$!
    for _ in $(seq 50); do mountpoint -q "$mount" && break; sleep 0.1; done
    mountpoint -q "$mount" || { echo "slow-sources-minute: the stalling share did not mount: $(cat "$work/share.txt")" >&2; exit 2; }
    printf '%s\r\n' '[options]' 'nav=0' '[items]' \
        'uptime=active:1,lid:share,interval:2,csv:\\nas\logs\up.csv' \
        'uptime=active:1,lid:local,interval:1,csv:local.csv' >"$work/test.ini"
    run_vistrel 60
    share=$(collections UPTIME share)
    local_=$(collections UPTIME local)
    errors=$(grep -c 'ERROR WriteCsv: ' <<<"$log")
    echo "in 60 s: the line whose csv is on the stalled share collected $share times, the local line $local_ times"
    echo "local rows written: $(($(wc -l <"$work/local.csv") - 1))"
    echo "ERROR lines about csv files: $errors"
    grep 'ERROR WriteCsv: ' <<<"$log" | sed 's/^/    /'
    [ "$local_" -ge 40 ] && [ "$share" -ge 20 ] && [ "$errors" = 1 ]
    ;;
setter)
    start_slow_server
    printf '%s\r\n' '[options]' 'nav=0' '[items]' \
        "httpget=active:1,lid:web,interval:0,source:http://127.0.0.1:$port/status,set:page" \
        'text=active:1,lid:show,interval:0,display:page=%page%,csv:show.csv,csvdatatype:1' \
        'cmd=active:1,lid:run,interval:0,file:cmd.exe,parameters:/c echo ran>>runs.txt' >"$work/test.ini"
    run_vistrel 20
    runs=$(grep -c ran "$work/runs.txt" 2>/dev/null)
    shown=$(tail -n 1 "$work/show.csv" 2>/dev/null | tr -d '\r' | sed 's/^"[^"]*","//; s/"$//')
    echo "the command after the slow setter ran $runs times; the text showed \"$shown\" ($(collections TEXT show) collections)"
    [ "$runs" = 1 ] && [ "$shown" = "page=all systems go" ]
    ;;
slowweb)
    start_slow_server
    printf '%s\r\n' '[options]' 'nav=0' '[items]' \
        'uptime=active:1,lid:up,interval:1' \
        "httpget=active:1,lid:web1,interval:5,source:http://127.0.0.1:$port/a" \
        "httpget=active:1,lid:web2,interval:5,source:http://127.0.0.1:$port/b" >"$work/test.ini"
    run_vistrel 60
    up=$(collections UPTIME up)
    echo "in 60 s: the UPTIME line collected $up times; the two HTTPGET lines $(collections HTTPGET web1) and $(collections HTTPGET web2)"
    [ "$up" -ge 40 ]
    ;;
*)
    echo "slow-sources-minute: no check named $check (share, setter, slowweb)" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Makes the manual's pictures from the program itself: Vistrel.exe runs under Wine in
# Xvfb with a compositing manager (so that its backdrop is see-through over the grey
# desktop the manager paints, as on Windows), and the pictures are cut from screenshots
# of the top right corner of the screen:
#   resources/manual/desktop.png     the sample configuration, with its bar meter
#   resources/manual/menu.png        the right-click menu over the sample's lines
#   resources/manual/line-chart.png  a page with line charts of the processor and memory
# The pictures are kept in the repository, so that building the manual needs neither a
# display nor Wine; run this script again when the look of the program changes, and
# commit what it writes. Uses a Wine prefix of its own (build/manual-pictures).
#   scripts/make-manual-pictures.sh [folder]   folder: where the pictures go (default
#                                              resources/manual)
set -euo pipefail
source "$(dirname "$0")/env.sh"
out=${1:-$here/resources/manual}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
for tool in xcompmgr xdotool import convert; do
    command -v $tool >/dev/null || { echo "pictures: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
"$here/scripts/build.sh" --quiet
work=$root/manual-pictures
rm -rf "$work/sample" "$work/charts"
mkdir -p "$work/sample" "$work/charts" "$out"
export VISTREL_WINEPREFIX=$work/wineprefix work out

# A page with line charts: the sample's look, with the processor load and the memory in
# use as line charts, collected every second.
printf '%s\r\n' '[options]' 'right=20' 'top=20' 'width=320' 'formcolor=000000' 'transparency=70' \
    'font-face=Arial' 'font-size=9' 'line-spacing=1' 'nav=1' \
    '[pages]' '1=Load' '2=Disks and Network' \
    '[items]' \
    'COMMENT=active:1,text:Load,color:#FFD040,font-size:150%,style:b' \
    'CPU=active:1,interval:1,color:#FFFFFF,text:Processor,display:%1%,chart:line linear 100 1 #60FF60' \
    'PHYSICALRAM=active:1,interval:1,color:#A0FFA0,text:Physical Ram,display:%3% used,chart:line linear 100 3 #FFD040' \
    >"$work/charts/charts.ini"

pictures() {
    source "$here/scripts/env.sh"
    local tree
    tree=$(runnable_tree)
    cp "$tree/Vistrel.exe" "$root/x86_64/Vistrel64.exe" "$work/sample/"
    cp "$here/vistrel-sample.ini" "$work/sample/"
    cp "$tree/Vistrel.exe" "$root/x86_64/Vistrel64.exe" "$work/charts/"
    xcompmgr >/dev/null 2>&1 &
    local manager=$!
    trap 'kill $manager 2>/dev/null' EXIT

    # Starts Vistrel.exe in a folder and waits until its log has a line that matches.
    #   start <folder> <pattern> [arguments...]; sets pid
    start() {
        local dir=$1 pattern=$2
        shift 2
        # The user's name as a Windows user's (Wine takes it from the environment).
        (cd "$dir" && USER=Anna USERNAME=Anna exec "$WINE" Vistrel.exe "$@" /debug=log.txt) </dev/null >"$dir/output.txt" 2>&1 &
        pid=$!
        for _ in $(seq 600); do
            iconv -f UTF-16LE -t UTF-8 "$dir/log.txt" 2>/dev/null | grep -q "$pattern" && return 0
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        echo "pictures: Vistrel.exe in $dir did not log \"$pattern\"; its output:" >&2
        tail -n 10 "$dir/output.txt" | sed 's/^/    /' >&2
        return 1
    }
    stop() {
        "$WINE" "$root/x86_64/close_window.exe" TVistrelMainForm </dev/null >/dev/null 2>&1 || true
        for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        kill $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
    }
    # The top right corner of the screen down to 24 pixels below what differs from the
    # desktop, and from 24 pixels left of it.  corner <picture name>
    corner() {
        local shot=$work/screen.png w h x y screen
        import -window root "$shot"
        read -r w h x y screen < <(convert "$shot" -fuzz 3% -trim -format '%w %h %X %Y %W\n' info: | tr -d '+')
        x=$((x > 24 ? x - 24 : 0))
        convert "$shot" -crop "$((screen - x))x$((y + h + 24))+$x+0" +repage -strip -alpha off \
            -define png:bit-depth=8 "$out/$1"
        echo "pictures: $out/$1 ($(identify -format '%wx%h' "$out/$1"))"
    }

    # The sample as a user first sees it, once the processor's bar has a value.
    start "$work/sample" 'DATA  GetCpuTimes: ' || return 1
    sleep 3
    corner desktop.png
    # The menu, opened by a right click on the lines, as a user opens it.
    xdotool mousemove 900 60 sleep 0.3 click 3
    sleep 1
    corner menu.png
    xdotool key Escape
    stop

    # The charts fill from the right, a pixel a second: two minutes fill half of them.
    start "$work/charts" 'Items Loaded' /ini=charts.ini || return 1
    sleep 120
    corner line-chart.png
    stop
}
export -f pictures
export here
"$here/scripts/with-xvfb.sh" "$here/scripts/wine-session.sh" bash -c pictures

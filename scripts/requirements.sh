# The Debian packages the project needs (sourced, not run): scripts/setup.sh installs
# those that are missing, scripts/build.sh names those of the build that it lacks.
# Also what apt's package lists must offer for set-up and the build.
# Each is needed for a command the scripts call, a file the build reads or a library Wine
# loads. A command probe looks on PATH, so a tool that is installed but not reachable
# counts as missing too.
#   package|command on PATH or absolute file ("-": probed by dpkg only)|"build" when the build needs it
requirements=(
    "mingw-w64|-|build"
    "g++-mingw-w64-i686-posix|i686-w64-mingw32-g++-posix|build"
    "g++-mingw-w64-x86-64-posix|x86_64-w64-mingw32-g++-posix|build"
    "libz-mingw-w64-dev|/usr/i686-w64-mingw32/lib/libz.a|build"
    "wine|wineserver"
    "wine64|/usr/lib/wine/wine64"
    "wine32:i386|/usr/lib/wine/wine"
    "xvfb|Xvfb"
    "xauth|xauth"
    "imagemagick|import"
    "x11-apps|xwd"
    "xcompmgr|xcompmgr"
    "x11-xserver-utils|xset"
    "x11-utils|xwininfo"
    "xdotool|xdotool"
    "fonts-wine|/usr/share/wine/fonts/marlett.ttf"
    "fonts-liberation|-"
    "cmake|cmake|build"
    "ninja-build|ninja|build"
    "googletest|/usr/src/googletest/CMakeLists.txt|build"
    "file|file"
    "groff|gropdf|build"
)

package_installed() {   # package name (with :arch where it has one)
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
    [ "$status" = "install ok installed" ]
}

present() {   # command name or absolute path
    case "$1" in
        -) return 0 ;;
        /*) [ -e "$1" ] ;;
        *) command -v "$1" >/dev/null 2>&1 ;;
    esac
}

# The packages that are not installed or whose command or file is not there, one a line.
# With --build: of the packages the build needs, those whose command or file is not
# there, as "<command or file> (package <name>)".
missing_requirements() {
    local entry pkg probe use
    for entry in "${requirements[@]}"; do
        IFS='|' read -r pkg probe use <<<"$entry"
        if [ "${1:-}" = --build ]; then
            [ "$use" = build ] && ! present "$probe" && echo "$probe (package $pkg)"
        elif ! package_installed "$pkg" || ! present "$probe"; then
            echo "$pkg"
        fi
    done
    return 0
}

# What apt's package lists lack of what set-up installs and the build fetches, one a line:
# a candidate for each package named, the emulator 8 or later from bookworm-backports
# when it is needed, and Debian's source packages of the libraries the build compiles.
# Answers whatever state apt is in (no lists at all, a release it does not know), and
# no command in it fails, so that a caller's ERR trap stays quiet.
#   not_offered <emulator needed: 0 or 1> [package...]
not_offered() {
    local need_emulator=$1 package version sources
    shift
    for package in "$@"; do
        version=$({ apt-cache policy "$package" 2>/dev/null || true; } | sed -n 's/^ *Candidate: //p')
        [ -n "$version" ] && [ "$version" != "(none)" ] || echo "$package"
    done
    if [ "$need_emulator" = 1 ]; then
        version=$({ apt-cache -t bookworm-backports policy qemu-user-static 2>/dev/null || true; } |
            sed -n 's/^ *Candidate: //p')
        version=${version#*:}
        [ "${version%%[!0-9]*}" -ge 8 ] 2>/dev/null || echo "qemu-user-static 8 or later (bookworm-backports)"
    fi
    for package in libpng1.6 libjpeg-turbo; do
        sources=$(apt-cache showsrc --only-source "$package" 2>/dev/null || true)
        grep -q '^Package: ' <<<"$sources" || echo "the source package $package (deb-src)"
    done
    return 0
}

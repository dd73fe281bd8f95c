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

# In place: the package is installed and its command or file is there.
in_place() {   # package, command or file
    package_installed "$1" && present "$2"
}

# The requirements that are not in place, one a line: the package's name, or with --named
# "<command or file> (package <name>)". With --build: of the packages the build needs,
# those whose command or file is not there, named so (the build takes a tool from
# wherever it is on PATH).
missing_requirements() {
    local mode=${1:-} entry pkg probe use
    for entry in "${requirements[@]}"; do
        IFS='|' read -r pkg probe use <<<"$entry"
        case "$mode" in
            --build) [ "$use" = build ] && ! present "$probe" && echo "$probe (package $pkg)" ;;
            --named) in_place "$pkg" "$probe" || echo "${probe/#-/$pkg} (package $pkg)" ;;
            *) in_place "$pkg" "$probe" || echo "$pkg" ;;
        esac
    done
    return 0
}

# qemu-user's i386 emulation runs the shipped 32-bit build on hosts that run 64-bit code
# only; bookworm's qemu 7.2 crashes Wine's 32-bit processes, the backported 8 does not.
emulator_min=8
emulator_package="qemu-user-static $emulator_min or later from bookworm-backports"

# The major version of qemu-user's i386 emulator on PATH, 0 when there is none.
emulator_major() {
    local v=""
    if command -v qemu-i386-static >/dev/null 2>&1; then
        v=$(qemu-i386-static --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p' || true)
    fi
    echo "${v:-0}"
}

emulator_in_place() {
    [ "$(emulator_major)" -ge "$emulator_min" ]
}

# What apt's package lists lack of what set-up installs and the build fetches, one a line:
# a candidate for each package named, the emulator (emulator_package) when it is needed,
# and Debian's source packages of the libraries the build compiles.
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
        [ "${version%%[!0-9]*}" -ge "$emulator_min" ] 2>/dev/null || echo "$emulator_package"
    fi
    for package in libpng1.6 libjpeg-turbo; do
        sources=$(apt-cache showsrc --only-source "$package" 2>/dev/null || true)
        grep -q '^Package: ' <<<"$sources" || echo "the source package $package (deb-src)"
    done
    return 0
}

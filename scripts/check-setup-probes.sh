#!/usr/bin/env bash
# Checks that set-up's probes survive a machine without the tools they look for: runs
# `scripts/setup.sh --dry-run` with a PATH from which the emulator, the cross compilers,
# Wine and Xvfb are hidden (every other command of the machine stays reachable), and
# requires it to exit 0 and to name the package of each hidden tool among what it would
# install. A probe that ends the script early (a failing pipeline under `set -e`, say)
# fails the check. Then it checks that set-up refuses, in one line that names what it
# found, a system other than Debian 12 on amd64: another architecture (dpkg answering
# arm64), another release and another distribution (an os-release file saying so), and
# what set-up says the package lists lack on an apt that has none; and set-up run by root
# with a user's PATH, on a stand-in apt. Changes nothing on the machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# Hidden command, then the package set-up must then want to install.
hidden=(
    "qemu-i386-static|qemu-user-static"
    "i686-w64-mingw32-g++-posix|g++-mingw-w64-i686-posix"
    "x86_64-w64-mingw32-g++-posix|g++-mingw-w64-x86-64-posix"
    "wineserver|wine"
    "Xvfb|xvfb"
)

bin=$(mktemp -d)
out=$(mktemp)
trap 'rm -rf "$bin" "$out"' EXIT

source "$here/scripts/hide-tools.sh"
hidden_names=()
for entry in "${hidden[@]}"; do hidden_names+=("${entry%%|*}"); done
link_commands_but "$bin" "${hidden_names[@]}"

failed=0
rc=0
env PATH="$bin" VISTREL_DEPS="$(mktemp -u -d)" bash "$here/scripts/setup.sh" --dry-run >"$out" 2>&1 || rc=$?
if [ $rc != 0 ]; then
    echo "check-setup-probes: FAILED: setup.sh --dry-run ended with status $rc with the tools hidden"
    failed=1
fi
for entry in "${hidden[@]}"; do
    tool=${entry%%|*} pkg=${entry#*|}
    if grep -E "^setup: would install: (.* )?${pkg//+/\\+}( |$)" "$out" >/dev/null; then
        echo "check-setup-probes: ok: with $tool hidden, set-up would install $pkg"
    else
        echo "check-setup-probes: FAILED: with $tool hidden, set-up does not list $pkg"
        failed=1
    fi
done
if [ $failed != 0 ]; then
    echo "check-setup-probes: what setup.sh --dry-run printed:"
    sed 's/^/    /' "$out"
fi
# A fresh dependency folder: the libraries are to be built, and the build says so.
deps_out=$(VISTREL_DEPS="$(mktemp -u -d)" bash "$here/scripts/build-deps.sh" --dry-run 2>&1) || true
if grep -q "^build: would build libpng for i686-w64-mingw32" <<<"$deps_out"; then
    echo "check-setup-probes: ok: with no dependency folder, the build would build the libraries"
else
    echo "check-setup-probes: FAILED: with no dependency folder, build-deps.sh --dry-run does not list the libraries to build:"
    sed 's/^/    /' <<<"$deps_out"
    failed=1
fi

# What the package lists lack, judged on an apt that has no lists, no sources and nothing
# installed (a new machine before its first apt-get update, or without the network): every
# package asked for, the emulator and the source packages are named, and nothing fails
# on the way (set-up runs it under an ERR trap, which would report each failure).
apt_state=$(mktemp -d)
trap 'rm -rf "$bin" "$out" "$apt_state"' EXIT
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/parts"
: >"$apt_state/status"
: >"$apt_state/sources.list"
printf 'Dir::State::status "%s/status";\nDir::State::Lists "%s/lists";\nDir::Etc::SourceList "%s/sources.list";\nDir::Etc::SourceParts "%s/parts";\nDir::Cache "%s/cache";\n' \
    "$apt_state" "$apt_state" "$apt_state" "$apt_state" "$apt_state" >"$apt_state/apt.conf"
lacking=$(APT_CONFIG="$apt_state/apt.conf" bash -c 'set -Eeuo pipefail
    trap "echo \"ERR trap: \$BASH_COMMAND\" >&2" ERR
    source "$1/scripts/requirements.sh"
    not_offered 1 wine32:i386 mingw-w64' _ "$here" 2>&1) || true
expected="wine32:i386
mingw-w64
qemu-user-static 8 or later from bookworm-backports
the source package libpng1.6 (deb-src)
the source package libjpeg-turbo (deb-src)"
if [ "$lacking" = "$expected" ]; then
    echo "check-setup-probes: ok: on an apt without lists, set-up names what the lists lack, and nothing fails"
else
    echo "check-setup-probes: FAILED: on an apt without lists, set-up's judgement of the lists said:"
    sed 's/^/    /' <<<"$lacking"
    failed=1
fi

# Other systems: refused in one line that names them, before anything is probed or changed.
fake=$(mktemp -d)
trap 'rm -rf "$bin" "$out" "$apt_state" "$fake"' EXIT
printf '#!/bin/sh
[ "$1" = --print-architecture ] && { echo arm64; exit 0; }
exec %s "$@"
' "$(command -v dpkg)" >"$fake/dpkg"
chmod +x "$fake/dpkg"
printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
ID=debian
VERSION_ID="12"
' >"$fake/debian12"
printf 'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"
ID=debian
VERSION_ID="13"
' >"$fake/debian13"
printf 'PRETTY_NAME="Ubuntu 24.04 LTS"
ID=ubuntu
ID_LIKE=debian
VERSION_ID="24.04"
' >"$fake/ubuntu"
#   what | os-release file | PATH | the words the line must hold
refusals=(
    "arm64|$fake/debian12|$fake:$PATH|Debian GNU/Linux 12 (bookworm) on arm64"
    "Debian 13|$fake/debian13|$PATH|Debian GNU/Linux 13 (trixie) on amd64"
    "Ubuntu|$fake/ubuntu|$PATH|Ubuntu 24.04 LTS on amd64"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r what release path words <<<"$entry"
    rc=0
    refusal=$(env PATH="$path" VISTREL_OS_RELEASE="$release" bash "$here/scripts/setup.sh" --dry-run 2>&1) || rc=$?
    if [ $rc != 0 ] && [ "$(wc -l <<<"$refusal")" = 1 ] &&
       grep -qF "setup: this machine is $words; set-up supports Debian 12 (bookworm) on amd64 only" <<<"$refusal"; then
        echo "check-setup-probes: ok: $what is refused in one line"
    else
        echo "check-setup-probes: FAILED: $what is not refused in one line (status $rc):"
        sed 's/^/    /' <<<"$refusal"
        failed=1
    fi
done

# Set-up run by root with a user's PATH, which `su -c` keeps (no sbin folders), on a
# stand-in apt: set-up's own scripts with one requirement, and commands that answer as
# id (root), dpkg, apt-get and apt-cache do. The stand-in apt-get notes the PATH it was
# given; asked to, its installation fails as dpkg fails without the sbin folders, with
# dpkg's lines before apt's. Nothing outside the stand-in's folder changes.
world=$(mktemp -d)
trap 'rm -rf "$bin" "$out" "$apt_state" "$fake" "$world"' EXIT
mkdir -p "$world/scripts" "$world/bin" "$world/sources"
cp "$here/scripts/setup.sh" "$here/scripts/steps.sh" "$world/scripts/"
printf 'source %q\nrequirements=("vistrel-stand-in|vistrel-stand-in-tool")\n' \
    "$here/scripts/requirements.sh" >"$world/scripts/requirements.sh"
stand_in() {   # name, body
    printf '#!/bin/sh\nworld=%q\n%s\n' "$world" "$2" >"$world/bin/$1"
    chmod +x "$world/bin/$1"
}
stand_in id "[ \"\$1\" = -u ] && { echo 0; exit 0; }; exec $(command -v id) \"\$@\""
stand_in dpkg 'case "$1" in --print-architecture) echo amd64 ;; --print-foreign-architectures) echo i386 ;; esac'
stand_in dpkg-query '[ -e "$world/installed" ] && printf "install ok installed"'
stand_in apt-cache 'case "$*" in *showsrc*) echo "Package: $3" ;; *) echo "  Candidate: 9.0" ;; esac'
stand_in qemu-i386-static 'echo "qemu-i386 version 9.0.0"'
stand_in apt-get 'echo "$PATH" >"$world/apt-get-path"
case " $* " in *" install "*)
    if [ -e "$world/dpkg-fails" ]; then
        echo "dpkg: warning: '"'ldconfig'"' not found in PATH or not executable"
        echo "dpkg: error: 1 expected program not found in PATH or not executable"
        echo "E: Sub-process /usr/bin/dpkg returned an error code (2)"
        exit 100
    fi
    touch "$world/installed"; printf "#!/bin/sh\n" >"$world/bin/vistrel-stand-in-tool"
    chmod +x "$world/bin/vistrel-stand-in-tool" ;;
esac'
# Debian's PATH for a user (/etc/profile), behind the stand-ins.
su_setup() {
    env -i HOME="$world" PATH="$world/bin:/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games" \
        VISTREL_OS_RELEASE="$fake/debian12" VISTREL_APT_SOURCES="$world/sources" \
        VISTREL_SETUP_LOG="$world/setup.log" bash "$world/scripts/setup.sh" 2>&1
}
rc=0
said=$(su_setup) || rc=$?
given=$(cat "$world/apt-get-path" 2>/dev/null || echo "(apt-get did not run)")
if [ $rc = 0 ] && [[ ":$given:" == *:/usr/sbin:* ]] && [[ ":$given:" == *:/sbin:* ]]; then
    echo "check-setup-probes: ok: set-up by root with a user's PATH installs with the sbin folders on PATH"
else
    echo "check-setup-probes: FAILED: set-up by root with a user's PATH (status $rc) gave apt-get the PATH $given; it said:"
    sed 's/^/    /' <<<"$said"
    failed=1
fi
rm -f "$world/installed" "$world/bin/vistrel-stand-in-tool"
touch "$world/dpkg-fails"
rc=0
said=$(su_setup) || rc=$?
if [ $rc != 0 ] && grep -q '^setup: FAILED in step "installing the missing packages"' <<<"$said" &&
   grep -qx '    dpkg: error: 1 expected program not found in PATH or not executable' <<<"$said" &&
   grep -qx '    E: Sub-process /usr/bin/dpkg returned an error code (2)' <<<"$said"; then
    echo "check-setup-probes: ok: a failed installation shows dpkg's lines and apt's"
else
    echo "check-setup-probes: FAILED: a failed installation (status $rc) did not show dpkg's lines and apt's; set-up said:"
    sed 's/^/    /' <<<"$said"
    failed=1
fi
exit $failed

#!/usr/bin/env bash
# Prepares a Debian 12 (bookworm) amd64 machine to build and test Vistrel: installs the
# cross compilers, Wine, Xvfb, ImageMagick, groff (which makes the PDF manual) and
# qemu-user's i386 emulation. It only installs Debian packages and adds the apt sources
# they come from: it writes nothing into the checkout. The libraries the build needs
# (libpng, libjpeg-turbo) are built by scripts/build.sh as the user who builds.
#
#   sudo scripts/setup.sh            probe, install what is missing (needs root)
#   scripts/setup.sh --dry-run       probe only: print what would be installed, change
#                                    nothing, exit 0 (any user)
#   sudo scripts/setup.sh --with-debootstrap
#                                    also install debootstrap, which
#                                    scripts/check-fresh-machine.sh needs
#
# Before anything else it checks that this is Debian 12 on amd64 and refuses any other
# system in one line. Safe to run again: it skips what is in place, and as any user it
# ends at once when nothing is missing. Each step prints a line as it starts; its whole
# output is appended to /var/log/vistrel-setup.log (VISTREL_SETUP_LOG). A step that
# fails ends the script with a non-zero status and a message naming the step, followed
# by apt's and dpkg's own error lines (or the last lines of the step's output). It puts
# the sbin folders on its PATH, which a user's PATH lacks (`su -c`). An apt source that
# cannot be reached fails set-up only when the package lists then lack something it
# installs or the build fetches (named in the message); other sources may be down.
set -Eeuo pipefail

dry_run=0
extra_packages=()
for arg in "$@"; do
    case "$arg" in
        --dry-run) dry_run=1 ;;
        --with-debootstrap) extra_packages+=("debootstrap|debootstrap") ;;
        *) echo "usage: scripts/setup.sh [--dry-run] [--with-debootstrap]" >&2; exit 2 ;;
    esac
done

say() { echo "setup: $*"; }

# The sbin folders hold what dpkg and its packages' scripts run (ldconfig,
# start-stop-daemon) and tools set-up looks for (debootstrap); a user's PATH, which
# `su -c` keeps, has none of them.
for dir in /usr/local/sbin /usr/sbin /sbin; do
    case ":$PATH:" in *":$dir:"*) ;; *) PATH=$PATH:$dir ;; esac
done
export PATH

# --- the system: Debian 12 on amd64, checked before anything is changed ------------

# VISTREL_OS_RELEASE names another os-release file (for the checks of this refusal).
os_release=${VISTREL_OS_RELEASE:-/etc/os-release}
os_id="" os_version="" os_name="an unknown system (no readable $os_release)"
if [ -r "$os_release" ]; then
    os_id=$(. "$os_release" 2>/dev/null && echo "${ID:-}") || true
    os_version=$(. "$os_release" 2>/dev/null && echo "${VERSION_ID:-}") || true
    os_name=$(. "$os_release" 2>/dev/null && echo "${PRETTY_NAME:-${NAME:-an unnamed system}}") || true
fi
arch=$(dpkg --print-architecture 2>/dev/null || uname -m)
if [ "$os_id" != debian ] || [ "$os_version" != 12 ] || [ "$arch" != amd64 ]; then
    echo "setup: this machine is $os_name on $arch; set-up supports Debian 12 (bookworm) on amd64 only, and changed nothing" >&2
    exit 1
fi

# --- probes: each answers without failing, whatever is installed ---------------------

source "$(dirname "$0")/requirements.sh"
for package in ${extra_packages[@]+"${extra_packages[@]}"}; do requirements+=("$package"); done

missing=()
while IFS= read -r package; do missing+=("$package"); done < <(missing_requirements)

need_emulator=0
emulator_in_place || need_emulator=1

i386_enabled=0
if dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386; then
    i386_enabled=1
fi

# VISTREL_APT_SOURCES names another folder for the apt sources set-up adds (for its checks).
apt_sources=${VISTREL_APT_SOURCES:-/etc/apt/sources.list.d}
src_list=$apt_sources/vistrel-src.sources
backports_list=$apt_sources/vistrel-backports.sources
need_sources=0
[ -f "$src_list" ] && [ -f "$backports_list" ] || need_sources=1

work_to_do=0
if [ ${#missing[@]} -gt 0 ] || [ "$need_emulator" = 1 ] || [ "$i386_enabled" = 0 ] || [ "$need_sources" = 1 ]; then
    work_to_do=1
fi

if [ "$dry_run" = 1 ]; then
    say "dry run: nothing is changed"
    [ "$i386_enabled" = 1 ] || say "would add the i386 architecture (dpkg --add-architecture i386)"
    [ -f "$src_list" ] || say "would add the apt source $src_list (Debian's source packages)"
    [ -f "$backports_list" ] || say "would add the apt source $backports_list (bookworm-backports)"
    if [ ${#missing[@]} -gt 0 ]; then
        say "would install: ${missing[*]}"
    fi
    if [ "$need_emulator" = 1 ]; then
        say "would install: qemu-user-static (from bookworm-backports; qemu-i386-static $emulator_min or later is not on PATH)"
    fi
    if [ ${#missing[@]} -eq 0 ] && [ "$need_emulator" = 0 ]; then
        say "every package is in place"
    fi
    exit 0
fi

if [ "$work_to_do" = 0 ]; then
    say "every package is in place"
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "setup: installing Debian packages needs root: run 'sudo scripts/setup.sh' once, then scripts/run.sh and scripts/test.sh as yourself" >&2
    echo "setup: missing: ${missing[*]:-}$([ "$need_emulator" = 1 ] && echo " qemu-user-static")" >&2
    exit 1
fi

# --- installation, as root ------------------------------------------------------------

steps_who=setup
steps_log=${VISTREL_SETUP_LOG:-/var/log/vistrel-setup.log}
if ! { mkdir -p "$(dirname "$steps_log")" && echo "=== $(date '+%F %T') scripts/setup.sh $*" >>"$steps_log"; } 2>/dev/null; then
    steps_log=$(mktemp /tmp/vistrel-setup.XXXXXX.log)
fi
source "$(dirname "$0")/steps.sh"
step_name="probing"
trap 'step_report $? "$BASH_COMMAND" $LINENO' ERR

# Starts a step with a line on the terminal: its name and what it does.
begin() {
    say "$1${2:+: $2}"
    step_begin "$@"
}

packages=()
for entry in "${requirements[@]}"; do packages+=("${entry%%|*}"); done
apt_install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends)

if [ "$i386_enabled" = 0 ] || [ "$need_sources" = 1 ]; then
    begin "adding the i386 architecture and apt sources" "Debian's source packages and bookworm-backports"
    step_run dpkg --add-architecture i386
    if [ ! -f "$src_list" ]; then
        cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    if [ ! -f "$backports_list" ]; then
        cat >"$backports_list" <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
fi

# A source that cannot be reached makes apt-get update warn and keep that source's old
# lists, or fail (a source without a Release file, an index it could not fetch). A
# source set-up does not use (another program's repository, say) may be down without
# harm: what counts is that the lists then offer what set-up and the build take from
# Debian's archive.
begin "apt-get update" "the package lists of Debian's archive"
update_rc=0
step_run -k apt-get update -q
update_rc=$step_status
lacking=()
while IFS= read -r what; do lacking+=("$what"); done < <(not_offered "$need_emulator" ${missing[@]+"${missing[@]}"})
if [ ${#lacking[@]} -gt 0 ]; then
    trap - ERR
    step_report "$([ $update_rc = 0 ] && echo - || echo $update_rc)" \
        "the package lists lack $(printf '%s, ' "${lacking[@]}" | sed 's/, $//')"
    exit 1
fi
complaints=$(step_complaints)
if [ -n "$complaints" ]; then
    say "apt complained (exit status $update_rc); set-up goes on, as the lists offer all it needs:"
    sed 's/^/    /' <<<"$complaints"
fi
if [ ${#missing[@]} -gt 0 ]; then
    begin "installing the missing packages" "${missing[*]}, with what they need (a few minutes on a new machine)"
    step_run "${apt_install[@]}" "${packages[@]}"
fi
if [ "$need_emulator" = 1 ]; then
    begin "installing qemu-user-static" "the i386 emulator, from bookworm-backports"
    step_run "${apt_install[@]}" -t bookworm-backports qemu-user-static
fi

# What the installation should have made reachable: name what is still not there.
begin "checking the installed tools"
still_missing=()
while IFS= read -r what; do still_missing+=("$what"); done < <(missing_requirements --named)
emulator_in_place || still_missing+=("qemu-i386-static ($emulator_package)")
if [ ${#still_missing[@]} -gt 0 ]; then
    echo "setup: FAILED in step \"$step_name\": still not found after the installation: ${still_missing[*]}" >&2
    exit 1
fi
say "every package is in place; scripts/build.sh builds the rest as the user who runs it"

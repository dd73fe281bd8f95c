#!/usr/bin/env bash
# Runs the README's commands on a machine where set-up has never run: a Debian root made
# with debootstrap (minbase, plus sudo and git, as a newcomer's machine has them), with
# /proc, /sys, /dev, /dev/pts, /dev/shm and /tmp mounted into it, and a clean clone of
# this repository's HEAD inside.
#
# By default as a normal user with sudo ("newcomer", the owner of the clone, with the
# PATH a user's login gives), with an apt source of another program whose server is down:
# first set-up without the network and set-up while the package database is locked, each
# of which must end at its step with apt's own words; then `sudo scripts/setup.sh`,
# `scripts/test.sh` and `scripts/run.sh` as the user; at the end nothing under the clone
# may belong to root. With --su set-up runs as root with the user's PATH, as
# `su -c scripts/setup.sh` runs it (su keeps the caller's PATH, which has no sbin
# folders), the rest as the user. With --as-root the clone is root's and root runs CI,
# `bash .ci/run`, from nothing (set-up through test.sh). With --suite <other than
# bookworm> (bullseye, trixie...) set-up must refuse that system in one line and leave the
# root's apt sources and architectures as they were.
#
#   scripts/check-fresh-machine.sh [--as-root | --su] [--suite <name>] [folder]
#       folder: default /var/tmp/vistrel-fresh-root, outside the checkout, which this
#       script (run as root) must leave as its owner has it; made anew at each run. Run
#       as root (debootstrap, chroot and mounts need it). VISTREL_EMULATED and
#       VISTREL_XVFB_NUM reach the commands in the root.
#
# Each command's output is in <folder>.<name>-output.txt, beside the root. Needs the
# network (Debian's archive). Takes about 25 minutes; not part of the test run. The
# mounts live in a mount namespace of the script's own, made private first, so the
# host's mounts are never touched; they are unmounted in order at the end, and any
# process still running inside the root is stopped first.
#
# The whole script is one block, read before it runs: an edit of this file while a check
# is under way does not reach that check.
{
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

mode=user
suite=bookworm
target=""
while [ $# -gt 0 ]; do
    case "$1" in
        --as-root) mode=root ;;
        --su) mode=su ;;
        --suite) suite=$2; shift ;;
        -*) echo "usage: scripts/check-fresh-machine.sh [--as-root | --su] [--suite <name>] [folder]" >&2; exit 2 ;;
        *) target=$1 ;;
    esac
    shift
done
target=${target:-/var/tmp/vistrel-fresh-root}
case "$target" in /*) ;; *) target=$PWD/$target ;; esac

say() { echo "fresh-machine: $*"; }
if [ "$(id -u)" != 0 ]; then
    echo "fresh-machine: run as root (debootstrap, chroot and mounts need it)" >&2
    exit 1
fi

# The rest runs in a mount namespace of its own whose mounts propagate nowhere.
if [ -z "${VISTREL_FRESH_NAMESPACE:-}" ]; then
    if ! command -v debootstrap >/dev/null 2>&1; then
        say "installing debootstrap (scripts/setup.sh --with-debootstrap)"
        "$here/scripts/setup.sh" --with-debootstrap
    fi
    args=()
    [ $mode = root ] && args+=(--as-root)
    [ $mode = su ] && args+=(--su)
    exec env VISTREL_FRESH_NAMESPACE=1 unshare --mount --propagation private \
        bash "$0" ${args[@]+"${args[@]}"} --suite "$suite" "$target"
fi

user=newcomer
uid=4242
mounts=(proc sys dev dev/pts dev/shm tmp)
# Stops every process whose root is the fresh root, then unmounts in reverse order.
unmount_all() {
    local p i
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$target" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        if mountpoint -q "$target/${mounts[$i]}"; then
            umount -R "$target/${mounts[$i]}" || say "could not unmount $target/${mounts[$i]}"
        fi
    done
    return 0
}
trap unmount_all EXIT

if [ -d "$target" ]; then
    unmount_all
    rm -rf --one-file-system "$target"
fi
mkdir -p "$(dirname "$target")"
say "making a Debian $suite root (minbase with sudo and git) in $target"
started=$SECONDS
debootstrap --variant=minbase --include=sudo,git "$suite" "$target" http://deb.debian.org/debian \
    >"$target.debootstrap.txt" 2>&1 || {
    echo "fresh-machine: debootstrap failed; its last lines:" >&2
    tail -n 20 "$target.debootstrap.txt" >&2
    exit 1
}
say "root made in $((SECONDS - started)) s"
cp /etc/resolv.conf "$target/etc/resolv.conf"
# The host's name resolves in the root, as on a machine of its own (sudo looks it up).
grep -qw "$(hostname)" "$target/etc/hosts" 2>/dev/null || echo "127.0.1.1 $(hostname)" >>"$target/etc/hosts"
mount -t proc proc "$target/proc"
mount --rbind /sys "$target/sys"
mount --make-rslave "$target/sys"
mount --bind /dev "$target/dev"
mount --make-slave "$target/dev"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts"
mount -t tmpfs shm "$target/dev/shm"
# The host's /tmp: the X displays' lock files are seen there, so a free display is chosen.
mount --bind /tmp "$target/tmp"
mount --make-slave "$target/tmp"

# Open files as a Debian machine under systemd allows a user's session: 1024, raised on
# request up to 524288 (or what this host allows). Without this a user of the root gets
# 1024 for both on a host whose first process has that limit (a container).
echo "* soft nofile 1024
* hard nofile 524288" >"$target/etc/security/limits.d/vistrel-fresh.conf"
# The user: sudo without a password, as a newcomer's own machine has it.
chroot "$target" useradd -m -u $uid -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$target/etc/sudoers.d/$user"
chmod 0440 "$target/etc/sudoers.d/$user"
if [ $mode = root ]; then clone=/root/vistrel; else clone=/home/$user/vistrel; fi
# git refuses a checkout that another user owns ("dubious ownership"), as this one may
# be when root runs this script: the clone marks it safe for its own commands only.
gitdir=$(git -c safe.directory="$here" -C "$here" rev-parse --absolute-git-dir)
git clone -q --no-local -u "git -c safe.directory=$(printf %q "$gitdir") upload-pack" "$here" "$target$clone"
[ $mode = root ] || chown -R $uid:$uid "$target$clone"
say "clean clone of $(git -c safe.directory="$here" -C "$here" rev-parse --short HEAD) in $clone, as $([ $mode = root ] && echo root || echo "$user (uid $uid)")"
# The PATHs: root's, and the one a user's login gives (Debian's has no sbin folders).
root_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
user_path=$(chroot "$target" /usr/sbin/runuser -u "$user" -- /bin/bash -lc 'echo "$PATH"')
say "a user's PATH in the root: $user_path"

# One command in the root, in the clone, with a clean environment: as the user with the
# user's PATH, as root with root's, or as root with the user's PATH (`su -c`).
#   in_root [--no-network] <user | root | su> <name> <command line>
# Its output is in <target>.<name>-output.txt.
in_root() {
    local run=(chroot "$target") home=/root path=$root_path
    if [ "$1" = --no-network ]; then run=(unshare --net "${run[@]}"); shift; fi
    local who=$1 name=$2 command=$3
    case "$who" in
        user) run+=(/usr/sbin/runuser -u "$user" --); home=/home/$user; path=$user_path ;;
        su) path=$user_path ;;
    esac
    "${run[@]}" /usr/bin/env -i HOME="$home" PATH="$path" \
        LANG=C.UTF-8 TERM=dumb ${VISTREL_EMULATED:+VISTREL_EMULATED=$VISTREL_EMULATED} \
        ${VISTREL_XVFB_NUM:+VISTREL_XVFB_NUM=$VISTREL_XVFB_NUM} \
        /bin/bash -c "cd $clone && $command" >"$target.$name-output.txt" 2>&1
}
# How set-up runs: through sudo as the user, or as root with the user's PATH.
case $mode in
    user) setup_who=user setup_cmd="sudo scripts/setup.sh" ;;
    su) setup_who=su setup_cmd="scripts/setup.sh" ;;
    root) setup_who=root setup_cmd="scripts/setup.sh" ;;
esac

state_of_apt() {   # the root's apt sources and foreign architectures
    ls "$target/etc/apt/sources.list.d/"
    chroot "$target" dpkg --print-foreign-architectures
}

rc=0
if [ "$suite" != bookworm ]; then
    before=$(state_of_apt)
    setup_rc=0
    in_root $setup_who setup "$setup_cmd" || setup_rc=$?
    say "set-up in Debian $suite ended with status $setup_rc; what it said:"
    sed 's/^/    /' "$target.setup-output.txt"
    if [ $setup_rc = 0 ] || [ "$(wc -l <"$target.setup-output.txt")" != 1 ] ||
       ! grep -q "set-up supports Debian 12 (bookworm) on amd64 only" "$target.setup-output.txt"; then
        say "FAILED: set-up did not refuse Debian $suite in one line"
        rc=1
    fi
    if [ "$(state_of_apt)" != "$before" ]; then
        say "FAILED: set-up changed the root's apt sources or architectures"
        rc=1
    else
        say "the root's apt sources and architectures are as they were"
    fi
    exit $rc
fi

# An apt source of another program whose server is down, as many machines have one:
# set-up does not need it and must not fail because of it.
echo "deb [trusted=yes] http://127.0.0.1:9/unreachable bookworm main" >"$target/etc/apt/sources.list.d/unreachable.list"

say "what the root has of the project's tools:"
chroot "$target" /bin/bash -c 'for t in qemu-i386-static i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine Xvfb cmake ninja groff; do printf "    %s: %s\n" "$t" "$(command -v "$t" || echo missing)"; done'

if [ $mode != root ]; then
    # Set-up without the network ends at the package lists, with apt's words.
    no_net_rc=0
    in_root --no-network $setup_who no-network "$setup_cmd" || no_net_rc=$?
    say "set-up without the network: status $no_net_rc; what it said:"
    sed 's/^/    /' "$target.no-network-output.txt"
    if [ $no_net_rc = 0 ] || ! grep -q '^setup: FAILED in step "apt-get update"' "$target.no-network-output.txt" ||
       ! grep -qE '^    (E|W|Err):' "$target.no-network-output.txt"; then
        say "FAILED: set-up without the network did not end at apt-get update with apt's words"
        rc=1
    fi
    # Set-up while another program holds the package database's lock (a POSIX record
    # lock on dpkg's front-end lock file, as apt takes it).
    chroot "$target" perl -e 'use Fcntl; $| = 1; open(my $f, ">>", "/var/lib/dpkg/lock-frontend") or die "open: $!";
        my $lock = pack("ssx4qqix4", F_WRLCK, 0, 0, 0, 0); fcntl($f, F_SETLK, $lock) or die "lock: $!";
        print "locked\n"; sleep 600' >"$target.locker.txt" 2>&1 &
    locker=$!
    for _ in $(seq 50); do grep -q locked "$target.locker.txt" && break; sleep 0.2; done
    if ! grep -q locked "$target.locker.txt"; then
        say "FAILED: could not hold the package database's lock: $(cat "$target.locker.txt")"
        exit 1
    fi
    lock_rc=0
    in_root $setup_who locked "$setup_cmd" || lock_rc=$?
    kill $locker 2>/dev/null; wait $locker 2>/dev/null || true
    say "set-up with the package database locked: status $lock_rc; what it said:"
    sed 's/^/    /' "$target.locked-output.txt"
    if [ $lock_rc = 0 ] || ! grep -q '^setup: FAILED in step "installing the missing packages"' "$target.locked-output.txt" ||
       ! grep -q 'lock' "$target.locked-output.txt"; then
        say "FAILED: set-up with the lock held did not end at the installation with apt's words"
        rc=1
    fi
fi

#   who | name | command line
if [ $mode = root ]; then
    commands=("root|ci|bash .ci/run")
else
    commands=("$setup_who|setup|$setup_cmd" "user|test|scripts/test.sh" "user|run|scripts/run.sh")
fi
for entry in "${commands[@]}"; do
    [ $rc = 0 ] || break
    IFS='|' read -r who name cmd <<<"$entry"
    started=$SECONDS
    say "running '$cmd' in the root as $([ "$who" = su ] && echo "root with the user's PATH" || echo "$who")"
    cmd_rc=0
    in_root "$who" "$name" "$cmd" || cmd_rc=$?
    say "'$cmd' ended with status $cmd_rc after $((SECONDS - started)) s; its last lines:"
    tail -n 16 "$target.$name-output.txt" | sed 's/^/    /'
    [ $cmd_rc = 0 ] || rc=1
done
if [ $rc = 0 ]; then
    shot=$target$clone/build/run/screenshot.png
    if [ -s "$shot" ]; then say "screenshot: $shot"; else say "no screenshot at $shot"; rc=1; fi
fi
if [ $mode != root ]; then
    owned=$(find "$target$clone" -not -user $uid | head -n 20)
    if [ -n "$owned" ]; then
        say "FAILED: these files under the clone do not belong to $user:"
        sed 's/^/    /' <<<"$owned"
        rc=1
    else
        say "everything under $clone belongs to $user ($(find "$target$clone" | wc -l) files and folders)"
    fi
fi
say "$([ $rc = 0 ] && echo passed || echo FAILED)"
exit $rc
}

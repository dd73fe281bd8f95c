#!/usr/bin/env bash
# Checks rules of the scripts themselves on small cases, without the build or Wine:
# - a step whose command is a function ends at the function's first failing command
#   (scripts/steps.sh), on the terminal or not, and -k keeps going with its status;
# - the Wine prefix is the project's own, whatever WINEPREFIX the user exported, unless
#   VISTREL_WINEPREFIX names another (scripts/env.sh);
# - scripts/check-ctest-output.sh without cmake says what is missing and how to get it;
# - .ci/run runs each check once what it needs is installed: on stand-ins of the scripts
#   whose test.sh installs cmake, as set-up does, on a PATH without it.
# Changes nothing outside temporary folders.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/hide-tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
ok() { echo "check-scripts: ok: $*"; }
fail() {   # what, output
    echo "check-scripts: FAILED: $1; its output:"
    sed 's/^/    /' <<<"$2"
    failed=1
}

# --- steps of a function
#   what | step_run's options | the status it must end with | the words it must say
cases=(
    "a step of a function||3|FAILED in step \"the step\" (exit status 3): half_done"
    "a step of a function shown on the terminal|-t|3|FAILED in step \"the step\" (exit status 3): half_done"
    "a step of a function that keeps going|-k|0|kept going with status 3"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what options status words <<<"$entry"
    rm -f "$work/reached"
    rc=0
    said=$(bash -c 'set -Eeuo pipefail
        steps_who=check steps_log=$2/steps.txt
        source "$1/scripts/steps.sh"
        trap "echo ERR trap: \$BASH_COMMAND" ERR
        half_done() { echo started; (exit 3); touch "$2/reached"; }
        step_begin "the step"
        step_run $3 half_done
        echo "kept going with status $step_status"' _ "$here" "$work" "$options" 2>&1) || rc=$?
    if [ $rc = "$status" ] && [ ! -e "$work/reached" ] && grep -qF "$words" <<<"$said" &&
       ! grep -q 'ERR trap' <<<"$said"; then
        ok "$what: status $rc, \"$words\""
    else
        fail "$what ended with status $rc (expected $status, \"$words\", and no command after the failing one)" "$said"
    fi
done
rc=0
said=$(bash -c 'set -euo pipefail
    steps_who=check steps_log=$2/steps.txt
    source "$1/scripts/steps.sh"
    step_begin "the step"
    step_run true || true' _ "$here" "$work" 2>&1) || rc=$?
if [ $rc = 70 ] && grep -q 'ran inside a condition' <<<"$said"; then
    ok "a step inside a condition is refused"
else
    fail "a step inside a condition ended with status $rc" "$said"
fi

# --- the Wine prefix
prefix_of() {   # environment assignments...
    env "$@" VISTREL_BUILD_ROOT="$work/build" bash -c 'source "$1/scripts/env.sh"; echo "$WINEPREFIX"' _ "$here"
}
got=$(prefix_of WINEPREFIX="$work/users-prefix")
if [ "$got" = "$work/build/wineprefix" ]; then
    ok "a WINEPREFIX the user exported is not used"
else
    fail "with WINEPREFIX exported, the scripts' prefix is $got, not $work/build/wineprefix" ""
fi
got=$(prefix_of WINEPREFIX="$work/users-prefix" VISTREL_WINEPREFIX="$work/own-prefix")
if [ "$got" = "$work/own-prefix" ]; then
    ok "VISTREL_WINEPREFIX names the prefix"
else
    fail "with VISTREL_WINEPREFIX=$work/own-prefix, the scripts' prefix is $got" ""
fi

# --- checks that need cmake
link_commands_but "$work/bin" cmake ctest
rc=0
said=$(env PATH="$work/bin" bash "$here/scripts/check-ctest-output.sh" 2>&1) || rc=$?
if [ $rc != 0 ] && grep -q "cmake is not on PATH (package cmake; 'sudo scripts/setup.sh' installs it)" <<<"$said"; then
    ok "check-ctest-output.sh without cmake says what to install"
else
    fail "check-ctest-output.sh without cmake ended with status $rc without naming what to install" "$said"
fi
# .ci/run with stand-ins: test.sh "installs" cmake; check-ctest-output.sh needs it.
ci=$work/ci
mkdir -p "$ci/.ci" "$ci/scripts" "$ci/installed"
cp "$here/.ci/run" "$ci/.ci/run"
stand_in() {   # script, body
    printf '#!/usr/bin/env bash\n%s\n' "$2" >"$ci/scripts/$1"
    chmod +x "$ci/scripts/$1"
}
for script in check-scripts.sh check-setup-probes.sh check-run-failures.sh; do stand_in $script 'exit 0'; done
stand_in check-ctest-output.sh 'command -v cmake >/dev/null || { echo "cmake is not on PATH"; exit 1; }'
stand_in test.sh "printf '#!/bin/sh\n' >'$ci/installed/cmake'; chmod +x '$ci/installed/cmake'
printf '== summary\n   tests: stand-in\n== all checked, all passed\n'"
stand_in run.sh 'echo "Vistrel ran"'
rc=0
said=$(env -u VISTREL_EMULATED PATH="$ci/installed:$work/bin" bash "$ci/.ci/run" 2>&1) || rc=$?
if [ $rc = 0 ] && grep -qx '== CI passed: every part checked' <<<"$said"; then
    ok ".ci/run runs the check that needs cmake after test.sh has installed it"
else
    fail ".ci/run on a machine without cmake ended with status $rc" "$said"
fi
exit $failed

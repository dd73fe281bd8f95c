# The steps of set-up and of the build, run one way (sourced, not run). Each command of a
# step appends its output to a log; a command that fails ends the script with its exit
# status and a report on stderr that names the step and the command, followed by apt's
# and dpkg's own error lines when they printed any (no network, a locked package database,
# a PATH without the sbin folders), else by the last lines of the step's output.
#   steps_who=<the script's name in its lines>  steps_log=<file>   set before the first step
#   step_begin <name> [what it does]        starts a step: its header in the log
#   step_run [-t] [-k] [-C folder] command...
#                                           one command of the current step, which may be
#                                           a function: it ends at its first failing
#                                           command; -t shows its output on the terminal
#                                           too; -k keeps going when it fails (its status
#                                           is left in step_status); -C runs it in folder.
#                                           Never inside a condition (if, ||, &&): bash
#                                           then ignores failures inside a function.
#   step <name> [-t] [-C folder] command... a step of one command
#   step_report <status> <what failed> [line]
#                                           the failure report of the current step ("-"
#                                           for a failure that has no exit status)
#   step_complaints                         apt's and dpkg's own lines in the current
#                                           step's output

step_name="starting"
step_start=0
step_status=0

step_begin() {
    step_name=$1
    echo "--- $(date '+%T') $1${2:+: $2}" >>"$steps_log"
    step_start=$(stat -c %s "$steps_log")
}

step_complaints() {
    tail -c +$((step_start + 1)) "$steps_log" | grep -E '^(E|W|Err):|^dpkg: ' || true
}

step_report() {
    local words
    {
        if [ "$1" = - ]; then
            echo "$steps_who: FAILED in step \"$step_name\": $2"
        else
            echo "$steps_who: FAILED in step \"$step_name\" (exit status $1${3:+, line $3}): $2"
        fi
        words=$(step_complaints | head -n 15)
        if [ -n "$words" ]; then
            echo "$steps_who: apt and dpkg said:"
            sed 's/^/    /' <<<"$words"
        else
            echo "$steps_who: its last lines of output:"
            tail -c +$((step_start + 1)) "$steps_log" | tail -n 30 | sed 's/^/    /'
        fi
        echo "$steps_who: the whole output is in $steps_log"
    } >&2
}

step_run() {
    local show=0 keep=0 dir=. rc=0 errexit=0 err_trap
    if [ "$1" = -t ]; then show=1; shift; fi
    if [ "$1" = -k ]; then keep=1; shift; fi
    if [ "$1" = -C ]; then dir=$2; shift 2; fi
    echo "\$ $*" >>"$steps_log"
    # The command runs in a subshell with errexit, outside any condition, so that a
    # function ends at its first failing command; the caller's ERR trap is set aside
    # meanwhile (it would report the same failure again).
    [[ $- == *e* ]] && errexit=1
    err_trap=$(trap -p ERR)
    trap - ERR
    set +e
    (set -e; false; true)
    if [ $? = 0 ]; then
        echo "$steps_who: step_run ran inside a condition, where a failing command of a function goes unnoticed: $*" >&2
        exit 70
    fi
    if [ $show = 1 ]; then
        (set -e; cd "$dir"; "$@") </dev/null 2>&1 | tee -a "$steps_log"
        rc=${PIPESTATUS[0]}
    else
        (set -e; cd "$dir"; "$@") </dev/null >>"$steps_log" 2>&1
        rc=$?
    fi
    [ $errexit = 1 ] && set -e
    eval "$err_trap"
    step_status=$rc
    [ $keep = 1 ] && return 0
    if [ $rc != 0 ]; then
        trap - ERR
        step_report "$rc" "$*"
        exit "$rc"
    fi
}

step() {
    step_begin "$1"
    shift
    step_run "$@"
}

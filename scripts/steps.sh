# The steps of set-up and of the build, run one way (sourced, not run). Each command of a
# step appends its output to a log; a command that fails ends the script with its exit
# status and a report on stderr that names the step and the command, followed by apt's own
# error lines when apt printed any (no network, a locked package database), else by the
# last lines of the step's output.
#   steps_who=<the script's name in its lines>  steps_log=<file>   set before the first step
#   step_begin <name> [what it does]        starts a step: its header in the log
#   step_run [-t] [-k] [-C folder] command...
#                                           one command of the current step; -t shows its
#                                           output on the terminal too; -k keeps going when
#                                           it fails (the status is returned); -C runs it
#                                           in folder
#   step <name> [-t] [-C folder] command... a step of one command
#   step_report <status> <what failed> [line]
#                                           the failure report of the current step ("-"
#                                           for a failure that has no exit status)

step_name="starting"
step_start=0

step_begin() {
    step_name=$1
    echo "--- $(date '+%T') $1${2:+: $2}" >>"$steps_log"
    step_start=$(stat -c %s "$steps_log")
}

step_report() {
    local words
    {
        if [ "$1" = - ]; then
            echo "$steps_who: FAILED in step \"$step_name\": $2"
        else
            echo "$steps_who: FAILED in step \"$step_name\" (exit status $1${3:+, line $3}): $2"
        fi
        words=$(tail -c +$((step_start + 1)) "$steps_log" | grep -E '^(E|W|Err):' | head -n 15 || true)
        if [ -n "$words" ]; then
            echo "$steps_who: apt said:"
            sed 's/^/    /' <<<"$words"
        else
            echo "$steps_who: its last lines of output:"
            tail -c +$((step_start + 1)) "$steps_log" | tail -n 30 | sed 's/^/    /'
        fi
        echo "$steps_who: the whole output is in $steps_log"
    } >&2
}

step_run() {
    local show=0 keep=0 dir=. rc=0
    if [ "$1" = -t ]; then show=1; shift; fi
    if [ "$1" = -k ]; then keep=1; shift; fi
    if [ "$1" = -C ]; then dir=$2; shift 2; fi
    echo "\$ $*" >>"$steps_log"
    if [ $show = 1 ]; then
        (cd "$dir" && "$@") </dev/null 2>&1 | tee -a "$steps_log" || rc=${PIPESTATUS[0]}
    else
        (cd "$dir" && "$@") </dev/null >>"$steps_log" 2>&1 || rc=$?
    fi
    [ $keep = 1 ] && return $rc
    if [ $rc != 0 ]; then
        # A script with an ERR trap would report the same failure twice.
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

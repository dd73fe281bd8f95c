# For the checks of the scripts (sourced, not run): a folder to use as PATH, holding links
# to every command on the current PATH but the hidden ones, as on a machine without them.
#   link_commands_but <folder> <hidden command>...
link_commands_but() {
    local bin=$1 dir f name hidden skip
    shift
    mkdir -p "$bin"
    IFS=: read -r -a dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        [ -d "$dir" ] || continue
        for f in "$dir"/*; do
            [ -x "$f" ] && [ ! -d "$f" ] || continue
            name=${f##*/}
            skip=0
            for hidden in "$@"; do
                [ "$name" = "$hidden" ] && skip=1
            done
            [ $skip = 1 ] || [ -e "$bin/$name" ] || ln -s "$f" "$bin/$name"
        done
    done
}

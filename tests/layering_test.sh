#!/bin/sh
# The core's folders include only the layers below them: base < net < address
# < http < page, gif < measurement, where page includes only base and address
# and gif only base, address and http. Inside http, the messages (http/message/)
# include no network and nothing else of http; the transport (http/transport/)
# includes the messages but not the fetch steps above it. charges include only
# base and numbers; numbers, the arithmetic base reads numbers with, includes no
# other folder, so the two never include each other. Nothing in the core
# includes Qt or a front end (app/, editor/, ui/, cli/).
# Usage: layering_test.sh SOURCE_DIR. Lists every include that breaks a rule
# and fails if there is one.
set -u
cd "${1:?usage: layering_test.sh SOURCE_DIR}" || exit 2

core="numbers base net address http/message http/transport http page gif measurement charges"
front_ends="app editor ui cli"

# Sets allowed to the core layers layer $1 may include besides itself.
allowed_for() {
    case "$1" in
    numbers) allowed="" ;;
    base) allowed="numbers" ;;
    net) allowed="numbers base" ;;
    address) allowed="numbers base net" ;;
    http/message) allowed="numbers base" ;;
    http/transport) allowed="numbers base net address http/message" ;;
    http) allowed="numbers base net address http/message http/transport" ;;
    page) allowed="numbers base address" ;;
    gif) allowed="numbers base address http/message http/transport http" ;;
    measurement) allowed="numbers base net address http/message http/transport http page gif" ;;
    charges) allowed="numbers base" ;;
    esac
}

# Sets layer_of to the layer a source path or an include belongs to: http's two
# lower layers by their folders, any other by its first folder (page/css/ is
# page); empty for a system header. (No subshells: this runs once an include.)
layer_of() {
    case "$1" in
    http/message/*) layer_of="http/message" ;;
    http/transport/*) layer_of="http/transport" ;;
    */*) layer_of="${1%%/*}" ;;
    *) layer_of="" ;;
    esac
}

is_one_of() {
    item=$1
    shift
    for candidate in "$@"; do
        [ "$item" = "$candidate" ] && return 0
    done
    return 1
}

# Sets reason to why an include of target from layer breaks a rule; empty when it does not.
judge() {
    layer=$1
    target=$2
    reason=""
    case "$target" in
    Q*) reason="Qt in the core"; return ;;
    esac
    layer_of "$target"
    to=$layer_of
    [ -z "$to" ] && return
    if is_one_of "${target%%/*}" $front_ends; then
        reason="a front end in the core"
    elif [ "$to" != "$layer" ] && is_one_of "$to" $core && { allowed_for "$layer"; ! is_one_of "$to" $allowed; }; then
        reason="$layer/ includes $to/"
    fi
}

violations() {
    for folder in numbers base net address http page gif measurement charges; do
        [ -d "$folder" ] || continue
        grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$folder" --include='*.h' --include='*.cpp' |
            while IFS= read -r line; do
                place=${line%%:#*}  # file:line
                place=${place%%:[[:space:]]*}
                target=${line#*#}
                target=${target#*[<\"]}
                target=${target%%[>\"]*}
                layer_of "${place%%:*}"
                judge "$layer_of" "$target"
                [ -n "$reason" ] && printf '%s: %s: %s\n' "$place" "$reason" "$target"
            done
    done
}

found=$(violations)
if [ -n "$found" ]; then
    printf '%s\n' "$found"
    echo "$(printf '%s\n' "$found" | wc -l) include(s) against the core's layering"
    exit 1
fi
echo "the core's layers include only downwards"

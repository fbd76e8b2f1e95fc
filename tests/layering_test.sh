#!/bin/sh
# The core's folders include only the layers below them: base < net < address
# < http < page, gif < measurement, where page includes only base and address
# and gif only base, address and http. charges include only base and numbers;
# numbers, the arithmetic base reads numbers with, includes no other folder, so
# the two never include each other. Nothing in the core includes Qt or a front
# end (app/, editor/, ui/, cli/).
# Usage: layering_test.sh SOURCE_DIR. Lists every include that breaks a rule
# and fails if there is one.
set -u
cd "${1:?usage: layering_test.sh SOURCE_DIR}" || exit 2

core="numbers base net address http page gif measurement charges"
front_ends="app editor ui cli"

# The core folders a folder may include besides itself.
allowed() {
    case "$1" in
    numbers) echo "" ;;
    base) echo "numbers" ;;
    net) echo "numbers base" ;;
    address) echo "numbers base net" ;;
    http) echo "numbers base net address" ;;
    page) echo "numbers base address" ;;
    gif) echo "numbers base address http" ;;
    measurement) echo "numbers base net address http page gif" ;;
    charges) echo "numbers base" ;;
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
    folder=${target%%/*}
    reason=""
    case "$target" in
    Q*) reason="Qt in the core"; return ;;
    esac
    [ "$folder" = "$target" ] && return  # a system header
    if is_one_of "$folder" $front_ends; then
        reason="a front end in the core"
    elif [ "$folder" != "$layer" ] && is_one_of "$folder" $core && ! is_one_of "$folder" $(allowed "$layer"); then
        reason="$layer/ includes $folder/"
    fi
}

violations() {
    for layer in $core; do
        [ -d "$layer" ] || continue
        grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$layer" --include='*.h' --include='*.cpp' |
            while IFS= read -r line; do
                place=${line%%:#*}  # file:line
                place=${place%%:[[:space:]]*}
                target=${line#*#}
                target=${target#*[<\"]}
                target=${target%%[>\"]*}
                judge "$layer" "$target"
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

#!/bin/sh
# The menu launcher, run from a scratch install tree with a stand-in kurvane that
# records where and as which process it was started.
# Usage: launcher_test.sh LAUNCHER EXAMPLE_HEADER_CFG BINDIR DATADIR
set -eu
launcher=$1 example=$2 bindir=$3 datadir=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

prefix="$scratch/prefix with space"
mkdir -p "$prefix/$bindir" "$prefix/$datadir/kurvane"
cp "$launcher" "$prefix/$bindir/kurvane-launcher"
cp "$example" "$prefix/$datadir/kurvane/header.cfg"
record="$scratch/record"
cat >"$prefix/$bindir/kurvane" <<'FAKE'
#!/bin/sh
{ echo "pid=$$"; echo "dir=$PWD"; printf 'arg=%s\n' "$@"; } >"$KURVANE_TEST_RECORD"
FAKE
chmod +x "$prefix/$bindir/kurvane"

# Runs the launcher (as $run, by default its absolute path) with the given environment
# (as VAR=value words); the launcher's own pid must be the stand-in's: it execs the
# program rather than waiting for it.
run="$prefix/$bindir/kurvane-launcher"
launch() {
    rm -f "$record"
    env -u XDG_CONFIG_HOME KURVANE_TEST_RECORD="$record" "$@" "$run" --first "two words" 2>"$scratch/stderr" &
    pid=$!
    wait "$pid" || fail "launcher exited with $?: $(cat "$scratch/stderr")"
    [ -f "$record" ] || { fail "kurvane was not started"; return; }
    grep -qx "pid=$pid" "$record" || fail "kurvane not exec'd in the launcher's process"
    grep -qx "arg=--first" "$record" && grep -qx "arg=two words" "$record" || fail "arguments not passed on"
}
started_in() {
    grep -qx "dir=$1" "$record" || fail "started in $(grep '^dir=' "$record"), not $1"
}

echo "first start: folder under ~/.config made, the example copied"
home="$scratch/home dir"
mkdir -p "$home"
launch HOME="$home"
started_in "$home/.config/kurvane"
cmp -s "$example" "$home/.config/kurvane/header.cfg" || fail "header.cfg is not the example"
[ -z "$(find "$home/.config/kurvane" -name 'header.cfg.new*')" ] || fail "partial copy left behind"

echo "the user's own header.cfg is never overwritten"
printf 'GET &Resource& HTTP/1.1\r\nHost: &HostandPort&\r\nX-Mine: yes\r\n' >"$home/.config/kurvane/header.cfg"
cp "$home/.config/kurvane/header.cfg" "$scratch/mine"
launch HOME="$home"
cmp -s "$scratch/mine" "$home/.config/kurvane/header.cfg" || fail "the user's header.cfg was changed"

echo "XDG_CONFIG_HOME is used when absolute, ignored when relative"
launch HOME="$home" XDG_CONFIG_HOME="$scratch/xdg"
started_in "$scratch/xdg/kurvane"
cmp -s "$example" "$scratch/xdg/kurvane/header.cfg" || fail "no example in \$XDG_CONFIG_HOME/kurvane"
cd "$scratch"
launch HOME="$home" XDG_CONFIG_HOME="relative"
cd - >/dev/null
[ ! -e "$scratch/relative" ] || fail "a relative XDG_CONFIG_HOME was used"
launch HOME="$home" XDG_CONFIG_HOME=""
started_in "$home/.config/kurvane"

echo "started by a relative path, with CDPATH set (cd then prints where it went)"
cd "$scratch"
run="./prefix with space/$bindir/kurvane-launcher"
launch HOME="$home" CDPATH="$scratch"
run="prefix with space/$bindir/kurvane-launcher"
launch HOME="$home" CDPATH="$scratch"
started_in "$home/.config/kurvane"
run="$prefix/$bindir/kurvane-launcher"
cd - >/dev/null

echo "a dangling header.cfg link is left alone, not written through"
home2="$scratch/home2"
mkdir -p "$home2/.config/kurvane"
ln -s "$scratch/elsewhere.cfg" "$home2/.config/kurvane/header.cfg"
launch HOME="$home2"
[ ! -e "$scratch/elsewhere.cfg" ] || fail "wrote through a dangling link"
[ -L "$home2/.config/kurvane/header.cfg" ] || fail "the link was replaced"

echo "without the example the program still starts, and no empty header.cfg is left"
rm "$prefix/$datadir/kurvane/header.cfg"
home3="$scratch/home3"
mkdir -p "$home3"
launch HOME="$home3"
started_in "$home3/.config/kurvane"
[ ! -e "$home3/.config/kurvane/header.cfg" ] || fail "a header.cfg was made without the example"
grep -q "could not copy" "$scratch/stderr" || fail "no warning about the missing example"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all launcher checks passed"

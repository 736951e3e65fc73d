#!/usr/bin/env bash
# The package step of run.sh and test.sh against a fake dpkg-query, apt-get, id and sudo:
# what it installs, how it asks, and when it refuses. Usage: packages.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

bin=$tmp/bin
mkdir -p "$bin"
for t in bash env grep tr cat; do ln -s "$(command -v $t)" "$bin/$t"; done
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/bash
grep -qx "${@: -1}" "$FAKE_DIR/installed" && printf 'ii ' || exit 1
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get[${DEBIAN_FRONTEND:-}] $*" >>"$FAKE_DIR/log"
if [ "$1" = install ] && [ -z "${FAKE_BROKEN:-}" ]; then
    for a in "$@"; do case $a in install | -*) ;; *) echo "$a" >>"$FAKE_DIR/installed" ;; esac; done
fi
FAKE
cat >"$bin/id" <<'FAKE'
#!/bin/bash
echo "$FAKE_UID"
FAKE
cat >"$bin/sudo" <<'FAKE'
#!/bin/bash
echo "sudo" >>"$FAKE_DIR/log"
exec "$@"
FAKE
chmod +x "$bin"/*

# run_case NAME UID CI INSTALLED [extra env...]: need_packages for pkg-a pkg-b pkg-c
run_case() {
    local name=$1 uid=$2 ci=$3 installed=$4
    shift 4
    export FAKE_DIR=$tmp/$name
    mkdir -p "$FAKE_DIR"
    printf '%s\n' $installed >"$FAKE_DIR/installed"
    : >"$FAKE_DIR/log"
    env -i PATH="$bin" FAKE_DIR="$FAKE_DIR" FAKE_UID="$uid" CI="$ci" "$@" bash -c \
        'script_name=test.sh; . "$1"; need_packages "running the tests" pkg-a pkg-b pkg-c' \
        _ "$src/scripts/packages.bash" </dev/null >"$FAKE_DIR/out" 2>&1
    echo $? >"$FAKE_DIR/rc"
}
rc() { cat "$tmp/$1/rc"; }
log() { cat "$tmp/$1/log"; }
out() { cat "$tmp/$1/out"; }

run_case none 0 true "pkg-a pkg-b pkg-c"
[ "$(rc none)" = 0 ] || fail "nothing missing: status $(rc none)"
[ -z "$(log none)" ] || fail "nothing missing, yet apt-get ran: $(log none)"
[ -z "$(out none)" ] || fail "nothing missing, yet it spoke: $(out none)"

run_case ci_root 0 true "pkg-b"
[ "$(rc ci_root)" = 0 ] || fail "CI as root: status $(rc ci_root): $(out ci_root)"
expected="apt-get[noninteractive] update
apt-get[noninteractive] install -y pkg-a pkg-c"
[ "$(log ci_root)" = "$expected" ] || fail "CI as root, apt-get calls: $(log ci_root)"
grep -q 'running the tests needs .*missing' "$tmp/ci_root/out" && grep -q '^    pkg-a pkg-c$' "$tmp/ci_root/out" ||
    fail "CI as root does not say what it installs and why: $(out ci_root)"

# At a terminal, outside CI, apt-get asks: no -y, no noninteractive front end.
if command -v script >/dev/null; then
    export FAKE_DIR=$tmp/terminal
    mkdir -p "$FAKE_DIR"
    : >"$FAKE_DIR/installed"
    : >"$FAKE_DIR/log"
    script -qec "env -i PATH='$bin' FAKE_DIR='$FAKE_DIR' FAKE_UID=0 bash -c 'script_name=run.sh; . \"$src/scripts/packages.bash\"; need_packages building pkg-a'" /dev/null >"$FAKE_DIR/out" 2>&1
    expected="apt-get[noninteractive] update
apt-get[] install pkg-a"
    [ "$(log terminal)" = "$expected" ] || fail "at a terminal, apt-get calls: $(log terminal) / $(out terminal)"
fi

run_case user_sudo 1000 true "pkg-a"
[ "$(rc user_sudo)" = 0 ] || fail "user with sudo: status $(rc user_sudo)"
[ "$(grep -c '^sudo$' "$tmp/user_sudo/log")" = 2 ] || fail "user: apt-get not through sudo: $(log user_sudo)"

rm "$bin/sudo"
run_case user_no_sudo 1000 true ""
[ "$(rc user_no_sudo)" != 0 ] || fail "user without sudo went on"
grep -q 'needs root' "$tmp/user_no_sudo/out" || fail "user without sudo: no reason given: $(out user_no_sudo)"
grep -q install "$tmp/user_no_sudo/log" && fail "user without sudo: apt-get install ran"

run_case broken 0 true "" FAKE_BROKEN=1
[ "$(rc broken)" != 0 ] || fail "packages still missing after apt-get, yet it went on"
grep -q 'still missing after apt-get: pkg-a pkg-b pkg-c' "$tmp/broken/out" || fail "broken: $(out broken)"

# Not Debian: no dpkg-query. It names the packages instead of failing obscurely.
rm "$bin/dpkg-query"
run_case foreign 0 true ""
[ "$(rc foreign)" != 0 ] || fail "no dpkg-query, yet it went on"
grep -q 'not a Debian system.*pkg-a pkg-b pkg-c' "$tmp/foreign/out" || fail "foreign: $(out foreign)"

[ "$fails" = 0 ] && echo "package step: all cases pass"
exit $((fails > 0))

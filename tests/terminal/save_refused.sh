#!/usr/bin/env bash
# dro-sim run by root where encode.cfg must not be written: a read-only file, and a link
# that another user put in a shared folder. Each is said, the file (or the one the link
# leads to) stays as it was, and the run ends with status 1.
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

# $1: what, $2: the reason line expected
quit_refused() {
    wait_for "Read Encoders"
    keys q
    wait_for "Are you sure you want to exit? y/n"
    keys y
    wait_for "Cannot write ENCODE.CFG" "$2"
    keys Enter
    wait_file status
    [[ $(cat "$work/status") == 1 ]] || fail "$1: exit status $(cat "$work/status"), expected 1"
    check_terminal_restored
}

# Read-only, for root too.
default_cfg | sed 's/^888$/632/' >"$work/encode.cfg"
chmod 444 "$work/encode.cfg"
cp "$work/encode.cfg" "$work/original.cfg"
start_dro 80 25 --motion still
wait_for "Read Encoders" "LPT2"
quit_refused "read-only" "encode.cfg: permission denied: the file is read-only"
cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "read-only: the file was written"

# Another user's link in a sticky folder all may write, to a file of root's. Making a link
# that another user owns takes root: without it the refusal is not shown, and that fails.
[[ $(id -u) == 0 ]] || fail "the planted-link refusal is not checked: making another user's link needs root"
rm -f "$work/encode.cfg"
default_cfg | sed 's/^888$/632/' >"$work/root-only.cfg"
chmod 600 "$work/root-only.cfg"
ln -s root-only.cfg "$work/encode.cfg"
chown -h 65534:65534 "$work/encode.cfg"
chmod 1777 "$work"
tmx kill-server 2>/dev/null || true
start_dro 80 25 --motion still
reason="encode.cfg: a link another user may have planted in a shared folder"
wait_for "Cannot read ENCODE.CFG" "$reason" "Loading default settings; at exit the file is replaced only if you say so." \
    "Press any key to continue..."
keys Enter
wait_for "LPT1"  # the defaults, not the file's LPT2
# A file that was not read is not replaced unasked: the operator keeps it.
keys q
wait_for "Are you sure you want to exit? y/n"
keys y
wait_for "ENCODE.CFG was not read at start-up" "$reason" "Press y to save them"
keys n
wait_for "Cannot write ENCODE.CFG" "encode.cfg: not read at start-up, so kept as it is"
wait_file status
[[ $(cat "$work/status") == 1 ]] || fail "planted link: exit status $(cat "$work/status"), expected 1"
check_terminal_restored
cmp -s "$work/root-only.cfg" "$work/original.cfg" || fail "planted link: root's file was written"
[[ -L $work/encode.cfg ]] || fail "planted link: the link was replaced"
chmod 700 "$work"
echo "ok"

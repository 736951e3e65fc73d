#!/usr/bin/env bash
# Input that is no terminal, or a terminal that goes away: a clear message or a prompt
# exit, never a program left spinning or waiting for ever, and encode.cfg untouched.
export LC_ALL=C.UTF-8
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

default_cfg | sed 's/^10$/12/' >"$work/original.cfg"

# --- standard input or output not a terminal ---
cp "$work/original.cfg" "$work/encode.cfg"
(cd "$work" && timeout "$timeout_s" "$build/dro-sim" </dev/null >"$work/out" 2>"$work/err")
status=$?
[[ $status == 1 ]] || fail "stdin /dev/null: exit status $status, expected 1"
grep -q "standard input is not a terminal" "$work/err" || fail "stdin /dev/null: message: $(cat "$work/err")"
cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "stdin /dev/null: encode.cfg changed"
# Input at end of file through a pipe is no terminal either.
(cd "$work" && : | timeout "$timeout_s" "$build/dro-sim" >"$work/out" 2>"$work/err")
status=$?
[[ $status == 1 ]] || fail "empty pipe: exit status $status, expected 1"
grep -q "standard input is not a terminal" "$work/err" || fail "empty pipe: message: $(cat "$work/err")"

tmx new-session -d -s dro -x 80 -y 25 \
    "cd '$work' && '$build/dro-sim' >out 2>err; echo \$? >status.tmp; mv status.tmp status; exec sleep 3600" ||
    fail "cannot start tmux"
wait_file status
[[ $(cat "$work/status") == 1 ]] || fail "stdout to a file: exit status $(cat "$work/status"), expected 1"
grep -q "standard output is not a terminal" "$work/err" || fail "stdout to a file: message: $(cat "$work/err")"
cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "stdout to a file: encode.cfg changed"
tmx kill-server 2>/dev/null || true

# --- the terminal closes while the program runs ---
# Hang-ups ignored (as under nohup), so what ends the program is the end of its input.
# $1: where (a text to wait for), $2: keys to get there, $3: with encode.cfg or not.
run_until_terminal_closes() {
    rm -f "$work/status" "$work/pid"
    if [[ $3 == with-cfg ]]; then cp "$work/original.cfg" "$work/encode.cfg"; else rm -f "$work/encode.cfg"; fi
    cat >"$work/run.sh" <<SCRIPT
trap '' HUP
cd '$work' || exit 99
sh -c 'echo \$\$ > pid; exec env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 TERM=xterm-256color "\$0"' '$build/dro-sim'
echo \$? > status.tmp
mv status.tmp status
SCRIPT
    tmx new-session -d -s dro -x 80 -y 25 "bash $work/run.sh" || fail "cannot start tmux"
    wait_for "$1"
    # shellcheck disable=SC2086  # one key a word
    [[ -n $2 ]] && type_keys $2
    wait_file pid
    tmx kill-server  # closes the terminal
    wait_file status
    [[ $(cat "$work/status") == 129 ]] || fail "closed at '$1': exit status $(cat "$work/status"), expected 129"
    if [[ $3 == with-cfg ]]; then
        cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "closed at '$1': encode.cfg changed"
    else
        [[ ! -e $work/encode.cfg ]] || fail "closed at '$1': encode.cfg was written"
    fi
}

run_until_terminal_closes "Press any key to continue..." "" no-cfg  # the message before the screen
run_until_terminal_closes "Read Encoders" "" with-cfg                # the main menu
run_until_terminal_closes "Read Encoders" "r" with-cfg               # the readout
echo "ok"

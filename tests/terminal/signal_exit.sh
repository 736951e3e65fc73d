#!/usr/bin/env bash
# SIGTERM, and Ctrl+C in the terminal, end dro-sim at the main menu at once: the terminal
# is given back and encode.cfg is left as it was (nothing is saved).
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

# A configuration that differs from the defaults, so a save would show.
default_cfg | sed 's/^888$/632/' >"$work/original.cfg"

run_until_signal() {  # $1: how to signal (term or ctrl-c), $2: the exit status expected
    cp "$work/original.cfg" "$work/encode.cfg"
    tmx kill-server 2>/dev/null || true
    start_dro 80 25
    wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders" "LPT2 IRQ7"
    wait_file pid
    if [[ $1 == term ]]; then
        kill -TERM "$(cat "$work/pid")" || fail "cannot signal dro-sim"
    else
        keys C-c
    fi
    wait_file status
    [[ $(cat "$work/status") == "$2" ]] || fail "$1: exit status $(cat "$work/status"), expected $2"
    cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "$1: encode.cfg changed: $(cat "$work/encode.cfg")"
    [[ -z $(find "$work" -name 'encode.cfg.*') ]] || fail "$1: a temporary file was left"
    check_terminal_restored
}

run_until_signal term 143
run_until_signal ctrl-c 130
echo "ok"

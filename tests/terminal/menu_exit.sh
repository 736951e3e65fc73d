#!/usr/bin/env bash
# With no encode.cfg: the message first, the main menu after a key, q then y ends with
# status 0, the default encode.cfg written and the terminal given back.
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

start_dro 80 25
wait_for "ENCODE.CFG file does not exist in current directory.  Loading default settings." \
    "Press any key to continue..."
[[ $(screen) != *"Read Encoders"* ]] || fail "the menu was drawn before the key"
keys Enter
wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders" "LPT1 IRQ7" "IRQ OFF" "Esc to Quit"
keys q
wait_for "Are you sure you want to exit? y/n"
keys y
wait_file status
[[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status"), expected 0"
cmp -s "$work/encode.cfg" <(default_cfg) || fail "encode.cfg is not the default: $(cat "$work/encode.cfg")"
check_terminal_restored
# The message the program left before its screen is readable again.
[[ $(screen) == *"ENCODE.CFG file does not exist"* ]] || fail "the text before the screen is gone"
echo "ok"

#!/usr/bin/env bash
# A terminal smaller than 80x25 shows what is wrong until it is resized; then the screen is
# drawn again in full, and a larger terminal is fine.
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

start_dro 60 20
wait_for "Press any key to continue..."
keys Enter
wait_for "Terminal too small: need 80 x 25, have 60 x 20." "enlarge the window."
tmx resize-window -t dro -x 100 -y 30
wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders" "Esc to Quit"
tmx resize-window -t dro -x 79 -y 25
wait_for "Terminal too small: need 80 x 25, have 79 x 25."
# Keys typed blind are dropped: this q must not open the exit question.
keys q
[[ $(screen) != *"Read Encoders"* ]] || fail "the menu is still shown on a small terminal"
tmx resize-window -t dro -x 80 -y 25
wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders" "About" "IRQ OFF" "Esc to Quit"
[[ $(screen) != *"Terminal too small"* ]] || fail "the message stayed after the resize"
[[ $(screen) != *"Are you sure"* ]] || fail "a key typed on the small terminal was acted on"
# Every row is back: the frame from the title bar down to the bottom corners.
rows=$(screen | grep -c '║')
((rows == 22)) || fail "the frame has $rows of 22 rows after the resize"
keys q
wait_for "Are you sure you want to exit? y/n"
keys y
wait_file status
[[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status"), expected 0"
check_terminal_restored
echo "ok"

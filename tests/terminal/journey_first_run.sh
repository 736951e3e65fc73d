#!/usr/bin/env bash
# A first run with the demo motion: no encode.cfg, the menu, the readout with numbers
# moving, help paged from the readout and from the menu, the About box, the LPT dialog
# changing the port shown; exit with y, and a second run reads the saved file back.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"
cp "$src/quad.hlp" "$work/quad.hlp"

start_dro 80 25
wait_for "ENCODE.CFG file does not exist in current directory.  Loading default settings." \
    "Press any key to continue..."
keys Enter
wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders" "LPT1 IRQ7" "IRQ OFF"

# The readout, with the demo moving every axis.
keys r
wait_narrow "Master Mode" "X Y Z Mode Rotary Esc"
for axis in X Y Z; do wait_moving $axis; done

# Help from the readout: the first page, the next, and back to a full readout.
keys h
wait_for "HELP" "CONTENTS" "1. Wiring the encoders to the parallel port" "PgDn" "Esc to return..."
keys NPage
wait_for "The program reads three 5 V quadrature encoders on the data"
[[ $(screen) != *"CONTENTS"* ]] || fail "PgDn did not page the help"
keys Escape
wait_narrow "Master Mode" "X Y Z Mode Rotary Esc"
[[ $(axis_line X) == "X "* && $(axis_line Z) == "Z "* ]] || fail "the readout is not redrawn after help"
keys Escape
wait_for "Read Encoders" "IRQ OFF"

# Help from the main menu.
keys h
wait_for "CONTENTS" "11. The settings file encode.cfg"
keys NPage
wait_for "The program reads three 5 V quadrature encoders on the data"
keys Escape
wait_for "Read Encoders" "Esc to Quit"

# About.
keys a
wait_for "DRO - digital readout for three quadrature encoders" "Settings are kept in encode.cfg" \
    "Press any key to continue..."
keys Enter
wait_for "Read Encoders" "LPT1 IRQ7"

# LPT Port: LPT2.
keys l
wait_for "2: LPT2 decimal 632 (hex 278)" "Choose a Port:"
keys 2
wait_for "Read Encoders" "LPT2 IRQ7"

exit_dro
check_terminal_restored
expected=$(default_cfg | sed 's/^888$/632/')
cmp -s "$work/encode.cfg" <(printf '%s' "$expected") || fail "encode.cfg after LPT2: $(cat "$work/encode.cfg")"

# The second run reads it: no message, LPT2 at once; with the encoders on 632 they count.
tmx kill-server 2>/dev/null || true
start_dro 80 25 --port 632
wait_for "Read Encoders" "LPT2 IRQ7"
[[ $(screen) != *"does not exist"* ]] || fail "the second run did not find encode.cfg"
keys r
wait_narrow "Master Mode"
wait_moving X
keys Escape
wait_for "Read Encoders"
exit_dro
cmp -s "$work/encode.cfg" <(printf '%s' "$expected") || fail "encode.cfg changed in the second run"
echo "ok"

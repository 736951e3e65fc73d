#!/usr/bin/env bash
# Readings a machinist can trust, through the readout with interrupt reading on and dro-jog
# moving X: an axis held by the backlash compensation when a settings screen closes keeps a
# value, a typed 999 shows, a zero shows no minus sign, and typed angles show as typed.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

open_still_readout
start_jog
keys Escape
wait_for "Read Encoders"
keys o
wait_for "IRQ ON"
keys r
wait_narrow "Master Mode"
# Settle X's first steps, then give it a value of 0: backlash on, tension Right.
jog_keys 1 Right Right
wait_jog "made X +2"
keys x
wait_narrow "X Master Mode" "Backlash on/off OFF" "Lash Tension Dir. Left"
keys b t
wait_narrow "Backlash on/off On" "Lash Tension Dir. Right"
keys v 0 Enter
wait_narrow "Current Value 0.000000"
keys Escape
wait_value X 0.0000

# Up 32 steps, then down 5 while the settings screen covers the readout: back in the
# readout X is held at the turning point, and shows it.
jog_keys 2 Right Right Right 1 Right Right
wait_jog "made X +34"
wait_value X 0.0320
keys x
wait_narrow "X Master Mode"
jog_keys Left Left Left Left Left
wait_jog "made X +29"
keys Escape
wait_narrow "Master Mode"
wait_value X 0.0320

# A typed 999 is a reading like any other.
keys x
wait_narrow "X Master Mode"
keys v 999 Enter
wait_narrow "Current Value 999.000000"
keys Escape
wait_value X 999.0000

# Reversed at 0 with the compensation on; then, off, three steps up and three down from 0.
keys x
wait_narrow "X Master Mode"
keys v 0 Enter c
wait_narrow "Current Value 0.000000" "Count up/down +"
keys Escape
wait_value X 0.0000
keys x
wait_narrow "X Master Mode"
keys b c v 0 Enter
wait_narrow "Backlash on/off Off" "Count up/down -" "Current Value 0.000000"
keys Escape
wait_value X 0.0000
jog_keys Right Right Right
wait_jog "made X +32"
wait_value X 0.0030
jog_keys Left Left Left
wait_jog "made X +29"
wait_value X 0.0000

# Z rotary in degrees, minutes and seconds: a typed 2 at 720 counts per turn is 2 0' 0",
# on its screen and in the readout; then a table of 360,000 counts per turn at 90.
keys r
wait_narrow "For which axis? X, Y or Z"
keys z
wait_narrow "Z Axis Rotary Settings" "Num. in 360 degrees 720"
keys p
wait_narrow "Display minutes, secs"
keys v 2 Enter
wait_narrow "Current Value 2" "0' 0\""
keys Escape
wait_narrow "Master Mode"
[[ $(axis_line Z) == "Z 2"*"0' 0\""* ]] || fail "Z reads '$(axis_line Z)'"
keys z
wait_narrow "Z Axis Rotary Settings"
keys n 360000 Enter
wait_narrow "Num. in 360 degrees 360000"
keys v 90 Enter
wait_narrow "Current Value 90" "0' 0\""
keys Escape
wait_narrow "Master Mode"
[[ $(axis_line Z) == "Z 90"*"0' 0\""* ]] || fail "Z reads '$(axis_line Z)'"

keys Escape
wait_for "Read Encoders"
exit_dro
[[ $(sed -n 38,40p "$work/encode.cfg" | tr '\n' ' ') == "720 720 360000 " ]] ||
    fail "counts per turn saved as: $(sed -n 38,40p "$work/encode.cfg" | tr '\n' ' ')"
echo "ok"

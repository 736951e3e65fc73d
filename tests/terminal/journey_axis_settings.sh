#!/usr/bin/env bash
# The setup screens through the readout, on a machine moved by dro-jog from a second
# window: a typed current value, Mode A zeroed while Master Mode keeps its value, backlash
# holding across the lash zone after a reversal, and an axis made rotary turning.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# Paced: every change is read and shown before the next, so every value below is exact.
open_still_readout
start_jog
# The first changes after start-up count in full.
jog_keys 1 Right Right PgUp PgUp
wait_jog "made X +2 Y +0 Z +2"
wait_value X 0.0020 E0
wait_value Z 0.0020 E0

# X Master Mode settings: a typed current value.
keys x
wait_narrow "X Master Mode" "Current Value 0.002000" "Backlash on/off OFF"
keys v
wait_narrow "Change current value to"
keys 12.5 Enter
wait_narrow "Current Value 12.500000"
keys Escape
wait_value X 12.5000

# Mode A: zeroed there, moved; Master Mode has the whole move on top of its value.
keys m
wait_narrow "Mode A"
keys F1
wait_value X 0.0000
jog_keys 3 Right
wait_jog "made X +102"
wait_value X 0.1000
keys m m m m
wait_narrow "Master Mode"
wait_value X 12.6000

# Backlash on, lash 0.05 (50 steps), tension Left; a typed value restarts it at the count.
keys x
wait_narrow "X Master Mode"
keys b
wait_narrow "Backlash on/off On"
keys l
wait_narrow "Amount of backlash"
keys 0.05 Enter
wait_narrow "Lash Distance 0.050000"
keys v 10 Enter
wait_narrow "Current Value 10.000000"
keys Escape
wait_value X 10.0000 "B E0"
# Up 1000: through the lash zone above the restart point, then the count less the lash.
jog_keys 4 Right
wait_jog "made X +1102"
wait_value X 10.9500
# Down 30, inside the lash: the reading holds at the turning point less the lash (the
# count would read 10.9700).
jog_keys 2 Left Left Left
wait_jog "made X +1072"
wait_value X 10.9490
# Down 100 more, out of the zone: the count itself.
jog_keys 3 Left
wait_jog "made X +972"
wait_value X 10.8700

# Z made rotary: whole steps first (u), then r, z; 720 steps a turn, turns shown.
keys z
wait_narrow "Z Master Mode"
keys u 1 Enter
wait_narrow "Unit to Count by 1.00000000000000"
keys Escape
wait_narrow "Master Mode"
keys r
wait_narrow "For which axis? X, Y or Z"
keys z
wait_narrow "Z Axis Rotary Settings" "Num. in 360 degrees 720" "Show Revolutions OFF"
keys s
wait_narrow "Show Revolutions ON"
keys Escape
wait_narrow "Master Mode"
# One and a quarter turns, 900 steps: 90 degrees (and the first two steps of 0.001), one
# revolution, the R marker.
jog_keys 3 PgUp PgUp PgUp PgUp PgUp PgUp PgUp PgUp PgUp
wait_jog "Z +902"
wait_value Z 90.0010 "1 R E0"
keys Escape
wait_for "Read Encoders"
exit_dro
echo "ok"

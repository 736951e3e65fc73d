#!/usr/bin/env bash
# The machinist's functions in a real terminal: a motion that drives to each hole of a bolt
# circle reads 0.0000 on X and Y at every hole; with the simulated adapter kept powered,
# positions, a mode's datum and the tool come back after a restart, and after a power-up
# they do not and the readout says why.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# --- A bolt circle of 4 holes on a diameter of 20 round (5, 5), the unit 0.001 ---
cat >"$work/holes.txt" <<'MOTION'
# A while to choose the pattern; then hole 1 (15, 5), and round the circle to holes 2
# (5, 15), 3 (-5, 5) and 4 (5, -5), standing a while at each.
wait 2
move x 15000 y 5000 at 20000
wait 3
move x -10000 y 10000 at 20000
wait 3
move x -10000 y -10000 at 20000
wait 3
move x 10000 y -10000 at 20000
wait 3
MOTION
default_cfg >"$work/encode.cfg"
printf 'readout.cfg 1\npattern.x 5\npattern.y 5\npattern.diameter 20\npattern.holes 4\n' >"$work/readout.cfg"
start_dro 80 25 --script "$work/holes.txt" --paced
wait_for "Read Encoders"
keys r
wait_narrow "Master Mode"
keys F8
wait_narrow "Bolt Hole Circle" "Hole 1 at X 15.0000 Y 5.0000"
keys g
for hole in 1 2 3 4; do
    wait_narrow "Hole $hole of 4"
    wait_narrow "X 0.0000 E0" "Y 0.0000 E0"
    ((hole < 4)) && keys n
done
# Leaving the pattern gives the readout back: the machine stands at (5, -5).
keys F8
wait_narrow "Bolt Hole Circle"
keys o
wait_value X 5.0000 E0
wait_value Y -5.0000 E0
[[ $(narrow) != *"Hole "* ]] || fail "the hole line stays after the pattern is left"
keys Escape
exit_dro
grep -q '^pattern.holes 4$' "$work/readout.cfg" || fail "readout.cfg lacks the pattern: $(cat "$work/readout.cfg")"
tmx kill-server 2>/dev/null || true

# --- Kept positions on the simulated adapter ---
cat >"$work/short.txt" <<'MOTION'
move x 1234 at 5000
move y -777 at 3000
MOTION
printf 'readout.cfg 1\ntool.3.text probe\n' >"$work/readout.cfg"
rm -f "$work/board"
start_dro 80 25 --counter sim --adapter-state "$work/board" --script "$work/short.txt"
wait_for "Read Encoders" "Counter adapter: live"
keys r
wait_value X 1.2340 E0
wait_value Y -0.7770 E0
keys Space F1  # Mode A's datum at X 1.2340
wait_narrow "Mode A" "X 0.0000"
keys Space Space Space Space 0 3
wait_narrow "Master Mode" "Tool 3 probe" "X 1.2340"
keys Escape
exit_dro
grep -q '^kept.x.count 1.234' "$work/readout.cfg" || fail "no kept positions written: $(cat "$work/readout.cfg")"
tmx kill-server 2>/dev/null || true

# The same board, still powered, which counted X a metre on (1000000 steps) in the ten
# seconds the readout was closed: all of it comes back, and the move with it.
read -r word boot word x y z <"$work/board"
printf 'boot %s counts %d %d %d\n' "$boot" $((x + 1000000)) "$y" "$z" >"$work/board"
awk '$1 == "kept.time" { printf "kept.time %d\n", $2 - 10000000000; next } { print }' "$work/readout.cfg" >"$work/readout.new" &&
    mv "$work/readout.new" "$work/readout.cfg"
start_dro 80 25 --counter sim --adapter-state "$work/board" --motion still
wait_for "Read Encoders" "Counter adapter: live"
keys r
wait_narrow "POSITIONS KEPT FROM THE LAST RUN" "Tool 3 probe"
wait_value X 1001.2340 E0
wait_value Y -0.7770 E0
keys Space
wait_narrow "Mode A" "X 1000.0000" "Y -0.7770"
keys Space Space Space Space Escape
exit_dro
tmx kill-server 2>/dev/null || true

# A power-up: a new boot id, so the counts stand on nothing kept; said on the readout.
rm -f "$work/board"
start_dro 80 25 --counter sim --adapter-state "$work/board" --motion still
wait_for "Read Encoders" "Counter adapter: live"
keys r
wait_narrow "POSITIONS NOT KEPT: ADAPTER RESTARTED"
wait_value X 0.0000 E0
[[ $(narrow) != *"Tool 3"* ]] || fail "the tool came back with a new boot"
keys Space
wait_narrow "Mode A" "X 0.0000"
keys Escape
exit_dro
echo "PASS"

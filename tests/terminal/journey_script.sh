#!/usr/bin/env bash
# A motion script's final positions are the counts shown, polling and from the interrupt
# (the card wired to IRQ 5, chosen in the IRQ dialog); a bad option or script is refused
# in one line with status 2 before any screen.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

cat >"$work/bad.txt" <<'SCRIPT'
move x 100 at 50
move x 10 at fast
SCRIPT
for args in "--script $work/bad.txt" "--irq 3" "--speed 9"; do
    # shellcheck disable=SC2086
    "$build/dro-sim" $args >"$work/out" 2>"$work/err" </dev/null
    status=$?
    ((status == 2)) || fail "dro-sim $args: status $status, expected 2"
    [[ ! -s $work/out && $(wc -l <"$work/err") == 1 ]] || fail "dro-sim $args: not one line: $(cat "$work/out" "$work/err")"
done
[[ $(cat "$work/err") == "dro-sim: unknown option '--speed' (dro-sim --help lists them)" ]] || fail "$(cat "$work/err")"
"$build/dro-sim" --script "$work/bad.txt" 2>"$work/err" </dev/null
[[ $(cat "$work/err") == "dro-sim: $work/bad.txt:2: 'fast' is not a number (a rate)" ]] || fail "$(cat "$work/err")"

cat >"$work/pass.txt" <<'SCRIPT'
# X out and back a little, Y down, Z half a turn of 720 steps in two moves.
move x 1500 y -700 at 3000
wait 0.2
move x -250 z 360 at 2000
units rev 720
move z 0.5 at 1
SCRIPT

# The readout of each axis against where dro-sim says the machine stopped, every change
# counted from start-up, at the unit 0.001.
check_against_machine() {
    local line pos shown axis i=0
    line=$(screen | grep -m1 "dro-sim: the encoders stopped at") || fail "no last line from dro-sim"
    [[ $line == *"X 1250, Y -700, Z 720 steps"* ]] || fail "the machine stopped elsewhere: $line"
    for axis in X Y Z; do
        pos=$(sed -E "s/.* $axis (-?[0-9]+).*/\1/" <<<"$line")
        shown=$(awk -v p="$pos" 'BEGIN { printf "%.4f", p / 1000 }')
        [[ ${readout[i]} == "$axis $shown E0" ]] || fail "$axis at $pos steps shows '${readout[i]}', not '$axis $shown E0'"
        ((i++))
    done
}

# Polling. Paced, the machine waits for the readout; it stands while the menu shows.
start_dro 80 25 --script "$work/pass.txt" --paced
wait_for "Press any key to continue..."
keys Enter
wait_for "Read Encoders" "IRQ OFF"
keys r
wait_value X 1.2500 E0
wait_value Y -0.7000 E0
wait_value Z 0.7200 E0
readout=("$(axis_line X)" "$(axis_line Y)" "$(axis_line Z)")
keys Escape
wait_for "Read Encoders"
exit_dro
check_against_machine

# From the interrupt, the card on IRQ 5.
tmx kill-server 2>/dev/null || true
start_dro 80 25 --script "$work/pass.txt" --paced --irq 5
wait_for "Read Encoders" "LPT1 IRQ7" "IRQ OFF"
keys i
wait_for "Choose which IRQ to use:"
keys 5
wait_for "Read Encoders" "LPT1 IRQ5"
keys o
wait_for "IRQ ON"
keys r
wait_value X 1.2500 E0
wait_value Y -0.7000 E0
wait_value Z 0.7200 E0
readout=("$(axis_line X)" "$(axis_line Y)" "$(axis_line Z)")
# Back at the menu the interrupt keeps counting; the readout shows the same after it.
keys Escape
wait_for "Read Encoders" "IRQ ON"
keys r
wait_value X 1.2500 E0
keys Escape
wait_for "Read Encoders"
exit_dro
check_against_machine
echo "ok"

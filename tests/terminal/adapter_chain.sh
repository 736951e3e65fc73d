#!/usr/bin/env bash
# The whole chain once: the AVR firmware itself, run in simavr at the chip's own pace
# behind a pseudo-terminal (avr_on_pty), counted by the real `dro --counter`. The encoders
# move by known steps on three staggered axes, both ways and across zero, with invalid
# transitions on two of them: the readout shows exactly those counts in the default unit,
# the firmware's invalid totals as the E count, and the menu a live link with no damaged
# line and no overrun. Skipped (77) where simavr is missing (no avr_on_pty) or dro cannot count from an
# adapter.
set -u
build=$(cd "$1" && pwd)
src=$2
if [[ ! -x $build/avr_on_pty ]]; then
    echo "SKIP: no avr_on_pty in $build (it needs avr-g++ and libsimavr-dev)"
    exit 77
fi
if ! "$build/dro" --help 2>/dev/null | grep -q -- "--counter"; then
    echo "FAIL: dro --help does not offer --counter"
    exit 1
fi
source "$src/tests/terminal/journey_lib.bash"

bridge_pid=
stop_bridge() {
    [[ -n $bridge_pid ]] && kill "$bridge_pid" 2>/dev/null
    bridge_pid=
}
trap 'stop_bridge; cleanup' EXIT

# The motions, each begun by a SIGUSR1 once the readout shows the one before (0.001 mm a
# step and four places, the default encode.cfg): two at 20000 steps a second an axis, then
# one at 50000 an axis, 150000 edges a second in all, near what the firmware counts clean.
"$build/avr_on_pty" --wait --path-file "$work/pts" --done-file "$work/done" \
    --rate 20000 --steps 12345,-6789,250 \
    --steps -20000,6789,-1 --invalid 3,0,1 \
    --rate 50000 --steps 100000,-100000,50000 \
    >"$work/bridge.out" 2>"$work/bridge.err" &
bridge_pid=$!
wait_file pts
pts=$(cat "$work/pts")
[[ -c $pts ]] || fail "avr_on_pty gave '$pts', which is no terminal"

# Waits for the bridge to have played motion N, and checks what it says the chip counted.
wait_motion() {
    local n=$1 expected=$2 deadline=$((SECONDS + timeout_s))
    until [[ $(cat "$work/done" 2>/dev/null) == "done $n "* ]]; do
        kill -0 "$bridge_pid" 2>/dev/null || fail "avr_on_pty ended: $(cat "$work/bridge.err")"
        ((SECONDS < deadline)) || fail "avr_on_pty did not finish motion $n"
        sleep 0.1
    done
    [[ $(cat "$work/done") == "done $n $expected" ]] ||
        fail "avr_on_pty played '$(cat "$work/done")', not 'done $n $expected'"
}

# No mark of a link that is not live, a restart or damage on the readout.
check_no_marks() {
    local s
    s=$(narrow)
    [[ $s != *"COUNTER NOT LIVE"* && $s != *"COUNTER RESTARTED"* ]] || fail "the readout carries a counter mark"
}

default_cfg >"$work/encode.cfg"
# The session's window outlives dro (its last screen stays readable) but not this script.
cat >"$work/run.sh" <<SCRIPT
cd '$work' || exit 99
env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C.UTF-8 TERM=xterm-256color '$build/dro' --counter '$pts'
echo \$? > status.tmp
mv status.tmp status
while kill -0 $$ 2>/dev/null; do sleep 1; done
SCRIPT
tmx new-session -d -s dro -x 80 -y 25 "bash $work/run.sh" || fail "cannot start tmux"

# The firmware's banner answered dro's request: the menu names the line and the link is live.
wait_for "Read Encoders" "USB ${pts#/dev/}" "Counter adapter: live, 0 damaged lines"
keys r
wait_narrow "Master Mode"
wait_value X 0.0000 E0
wait_value Y 0.0000 E0
wait_value Z 0.0000 E0

kill -USR1 "$bridge_pid"
wait_motion 1 "12345 -6789 250 0 0 0"
wait_value X 12.3450 E0
wait_value Y -6.7890 E0
wait_value Z 0.2500 E0
check_no_marks

# Back through zero and past it on X, Y back to zero, Z one step down; then the invalid
# transitions, which move nothing and are counted.
kill -USR1 "$bridge_pid"
wait_motion 2 "-7655 0 249 3 0 1"
wait_value X -7.6550 E3
wait_value Y 0.0000 E0
wait_value Z 0.2490 E1
check_no_marks

kill -USR1 "$bridge_pid"
wait_motion 3 "92345 -100000 50249 3 0 1"
wait_value X 92.3450 E3
wait_value Y -100.0000 E0
wait_value Z 50.2490 E1
check_no_marks

# Still: the heartbeats keep the link live and the values where they are.
sleep 1
[[ $(axis_line X) == "X 92.3450 E3" && $(axis_line Y) == "Y -100.0000 E0" && $(axis_line Z) == "Z 50.2490 E1" ]] ||
    fail "the values moved while the encoders stood still"
check_no_marks
keys Escape
wait_for "Counter adapter: live, 0 damaged lines"
[[ $(screen) != *"overruns"* ]] || fail "frames flagged as an input overrun"
exit_dro

# The bridge ends at once, and cleanly, on SIGTERM.
kill -TERM "$bridge_pid"
deadline=$((SECONDS + 5))
while kill -0 "$bridge_pid" 2>/dev/null; do ((SECONDS < deadline)) || fail "avr_on_pty ignores SIGTERM"; sleep 0.05; done
wait "$bridge_pid"
rc=$?
bridge_pid=
[[ $rc == 0 ]] || fail "avr_on_pty ended with status $rc on SIGTERM: $(cat "$work/bridge.err")"
echo "PASS"

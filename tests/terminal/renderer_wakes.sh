#!/usr/bin/env bash
# While polling reads a moving machine, the readout loop tells the renderer of a change once
# a drawing, not once a pass: every write to the wake pipe wakes the renderer, and the
# polling loop pays for each with a system call and sometimes its processor, which loses
# steps. The renderer's own wakes a second show it (a frame is about 60 a second; a wake a
# pass would be thousands).
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# Voluntary context switches of the process's thread named renderer.
renderer_switches() {
    local t
    for t in /proc/"$pid"/task/*; do
        [[ $(cat "$t/comm" 2>/dev/null) == renderer ]] || continue
        awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status"
        return 0
    done
    fail "no renderer thread in process $pid"
}

printf 'move x 200000 at 5000\n' >"$work/motion.txt"
start_dro 80 25 --script "$work/motion.txt"
wait_file pid
pid=$(cat "$work/pid")
wait_for "Press any key to continue..."
keys Enter
wait_for "Read Encoders" "IRQ OFF"
keys r
wait_moving X
# The values change on every pass for the next few seconds.
before=$(renderer_switches)
sleep 1
after=$(renderer_switches)
woken=$((after - before))
echo "  the renderer woke $woken times in a second of motion"
((woken < 600)) || fail "the renderer woke $woken times in a second while the values changed (at most 600 expected)"
wait_moving X  # still moving: the second measured was one of motion
keys Escape
echo "ok: the renderer is told of changes once a drawing"

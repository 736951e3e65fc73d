#!/usr/bin/env bash
# dro --counter on a counter adapter played on a pseudo-terminal, through every fault: what
# counts is shown in the menu, damaged lines change nothing and are counted, an unplugged
# adapter is marked and counts on exactly when back, a restarted one is marked until each
# axis is zeroed, its invalid totals are the E count, and a device that is no adapter is
# named. Then dro-sim's simulated adapter, moved by the machine, ends on its position.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"
[[ -x $build/dro && -x $build/fake_adapter ]] || fail "no dro or fake_adapter in $build"

# Starts dro with these arguments in $work (encode.cfg there: no first-run message).
start_counter_dro() {
    default_cfg >"$work/encode.cfg"
    local options
    options=$(printf ' %q' "$@")
    rm -f "$work/status"
    cat >"$work/run.sh" <<SCRIPT
cd '$work' || exit 99
env LANG=C.UTF-8 TERM=xterm-256color '$build/dro'$options
echo \$? > status.tmp
mv status.tmp status
exec sleep 3600
SCRIPT
    tmx new-session -d -s dro -x 80 -y 25 "bash $work/run.sh" || fail "cannot start tmux"
}

# The fake adapter on $work/adapter, driven through a pipe on descriptor 3.
start_adapter() {
    rm -f "$work/ctl"
    mkfifo "$work/ctl"
    "$build/fake_adapter" "$work/adapter" "$@" <"$work/ctl" 2>"$work/adapter.err" &
    adapter_pid=$!
    exec 3>"$work/ctl"
    local deadline=$((SECONDS + 10))
    until [[ -L $work/adapter ]]; do ((SECONDS < deadline)) || fail "no fake adapter"; sleep 0.05; done
}
say() { echo "$*" >&3; }
stop_adapter() {
    say quit
    exec 3>&-
    wait "$adapter_pid" 2>/dev/null
}

# Bad arguments are answered before anything opens.
out=$("$build/dro" --counter 2>&1 </dev/null)
[[ $? == 2 && $out == *"--counter needs a device"* ]] || fail "dro --counter alone said: $out"
out=$(cd "$work" && "$build/dro" --counter "$work/nothing" --counter "$work/nothing" 2>&1 </dev/null)
[[ $? == 2 && $out == *"--counter is given twice"* ]] || fail "two --counter said: $out"
"$build/dro" --help | grep -q -- "--counter DEVICE" || fail "--help does not name --counter"
if [[ ! -e /dev/serial/by-id ]]; then
    out=$(cd "$work" && "$build/dro" --counter auto 2>&1 </dev/null)
    [[ $? == 1 && $out == "dro: no serial device under /dev/serial/by-id: is the counter adapter plugged in?" ]] ||
        fail "dro --counter auto with no serial device said: $out"
fi

# --- the faults ---
start_adapter 5A3C0F12
start_counter_dro --counter "$work/adapter"
wait_for "Read Encoders" "IRQ N/A" "Counter adapter: live, 0 damaged lines"
pts=$(readlink "$work/adapter")
wait_for "USB ${pts#/dev/}"
keys r
wait_narrow "Master Mode" "X 0.0000"
say "count 1000 -500 7"
wait_value X 1.0000 E0
wait_value Y -0.5000 E0
wait_value Z 0.0070 E0

# Damaged lines: a frame of other counts under a wrong CRC, one cut, noise, a megabyte.
say "badcrc 999999 0 0"
say cut
say noise
say megabyte
say "count 1500 -500 7"
wait_value X 1.5000 E0
[[ $(axis_value X) == 1.5000 ]] || fail "X is not 1.5000"
keys Escape
wait_for "Counter adapter: live, 4 damaged lines"
keys r
wait_value X 1.5000 E0

# Unplugged: the values stay, marked; back with the same boot id it counts on exactly, the
# moves made meanwhile included.
say unplug
wait_narrow "COUNTER NOT LIVE: UNPLUGGED"
wait_value X 1.5000 E0
say "count 2250 -500 7"
say plug
wait_value X 2.2500 E0
[[ $(narrow) != *"COUNTER NOT LIVE"* ]] || fail "the mark stays after the adapter came back"

# Silent: marked while no frame comes, gone when they do.
say "silence 2000"
wait_narrow "COUNTER NOT LIVE"
say "move 10 0 0"
wait_value X 2.2600 E0
[[ $(narrow) != *"COUNTER NOT LIVE"* ]] || fail "the not-live mark stays"

# Its invalid totals are the E count.
say "invalid 3 0 1"
wait_value X 2.2600 E3
wait_value Z 0.0070 E1

# Restarted (a new boot id, counts from 0): marked until every axis is zeroed or set; the
# counting goes on from the new start meanwhile.
say "reboot 0BADB007"
wait_narrow "COUNTER RESTARTED: ZERO OR SET X Y Z"
say "count 100 0 0"
wait_value X 2.3600
keys F1
wait_narrow "COUNTER RESTARTED: ZERO OR SET Y Z"
wait_value X 0.0000
keys F2
keys F3
wait_value Z 0.0000
deadline=$((SECONDS + timeout_s))
while [[ $(narrow) == *"COUNTER RESTARTED"* ]]; do ((SECONDS < deadline)) || fail "restart mark stays"; sleep 0.1; done
say "move 5 0 0"
wait_value X 0.0050

# Put right after each fault: every axis zeroed, the restart mark gone.
zero_all() {
    keys F1 F2 F3
    local deadline=$((SECONDS + timeout_s))
    while [[ $(narrow) == *"ZERO OR SET"* ]]; do ((SECONDS < deadline)) || fail "the mark stays after zeroing"; sleep 0.1; done
}
# The fake answered the PC's request for the banner of this boot.
wait_answered() {
    local deadline=$((SECONDS + timeout_s))
    until grep -q "answered $1" "$work/adapter.err"; do ((SECONDS < deadline)) || fail "no banner asked for $1"; sleep 0.1; done
}
zero_all

# A reset in the middle of a frame: its banner joins the cut line and is lost, but the
# frames say whose counts they are, so none is taken against the old ones; the PC asks for
# the banner of the boot it does not know.
say "reset 0000FEED"
wait_narrow "COUNTER RESTARTED: ZERO OR SET X Y Z"
wait_value X 0.0000
wait_answered 0000FEED
zero_all
say "move 3 0 0"
wait_value X 0.0030
# A banner lost on the line, and one damaged: the same.
say "lose 1"
say "reboot 0000F00D"
wait_narrow "COUNTER RESTARTED: ZERO OR SET X Y Z"
wait_answered 0000F00D
zero_all
say "move 4 0 0"
wait_value X 0.0040
say "damage"
say "reboot 0000D00D"
wait_narrow "COUNTER RESTARTED: ZERO OR SET X Y Z"
wait_answered 0000D00D
zero_all
say "move 2 0 0"
wait_value X 0.0020
# The same boot id again (a board whose boot counter began again): its sequence runs back.
say "seq 0"
wait_narrow "COUNTER RESTARTED: ZERO OR SET X Y Z"
zero_all
say "move 6 0 0"
wait_value X 0.0060
zero_all

# A frame no machine makes (a damage its checksum missed): X keeps its position, gets a
# possible error and is marked; the next frames go on from the last good count.
say "once 2147483000 0 0"
wait_narrow "COUNTER JUMPED: ZERO OR SET X"
axis_line X | grep -q " E[1-9]" || fail "no possible error on X after the jump: $(axis_line X)"
say "move 5 0 0"
wait_value X 0.0050
[[ $(narrow) == *"COUNTER JUMPED: ZERO OR SET X"* ]] || fail "the jump's mark went before X was zeroed"
zero_all

# Flags: frames skipped on the adapter's line, a loss on Y as its possible error, the
# totals on the menu.
say "flags 08"
wait_narrow "COUNTER SKIPPING FRAMES"
say "flags 02"
deadline=$((SECONDS + timeout_s))
until axis_line Y | grep -q " E[1-9]"; do ((SECONDS < deadline)) || fail "no E on Y for its loss: $(axis_line Y)"; sleep 0.1; done
keys Escape
wait_for "losses 1, skipped 1"
keys r
wait_narrow "Master Mode"

# An adapter that counts no invalid transitions shows no E count.
say "caps -"
say "reboot 00C0FFEE"
wait_narrow "COUNTER RESTARTED"
keys m m m m m  # round the modes back to Master: the frame is drawn again
wait_narrow "Master Mode"
deadline=$((SECONDS + timeout_s))
while axis_line X | grep -q " E[0-9]"; do ((SECONDS < deadline)) || fail "E count shown for caps -"; sleep 0.1; done

keys Escape
exit_dro
stop_adapter
tmx kill-session -t dro

# --- a device that is no adapter: named, and the readout runs on ---
start_adapter
say mute
start_counter_dro --counter "$work/adapter"
wait_for "$work/adapter sent no counter adapter banner in 3 seconds"
keys Enter
wait_for "Counter adapter: no banner"
keys r
wait_narrow "COUNTER NOT LIVE: NO BANNER"
# It speaks up after all: its first frame is the starting point, and counting starts.
say unmute
say plug
deadline=$((SECONDS + timeout_s))
while [[ $(narrow) == *"COUNTER NOT LIVE"* ]]; do ((SECONDS < deadline)) || fail "not-live mark stays"; sleep 0.1; done
say "count 42 0 0"
wait_value X 0.0420
keys Escape
exit_dro
stop_adapter
tmx kill-session -t dro

# --- paths that are no adapter's line: refused at once, naming the path and what it is ---
for refused in "$work:is a folder" "/dev/null:such as /dev/null" "$work/encode.cfg:is a plain file"; do
    path=${refused%%:*}
    out=$(cd "$work" && "$build/dro" --counter "$path" 2>&1 </dev/null)
    [[ $? == 1 && $out == "dro: $path "*"${refused#*:}"* ]] || fail "dro --counter $path said: $out"
done
# The program's own terminal, and another session's: refused, nothing written to them.
cat >"$work/tty.sh" <<SCRIPT
cd '$work' || exit 99
'$build/dro' --counter "\$(tty)" >tty_out.txt 2>&1
echo \$? > tty_status
exec sleep 3600
SCRIPT
tmx new-session -d -s ttys -x 80 -y 25 "bash $work/tty.sh" || fail "cannot start tmux"
deadline=$((SECONDS + timeout_s))
until [[ -s $work/tty_status ]]; do ((SECONDS < deadline)) || fail "dro --counter \$(tty) did not end"; sleep 0.1; done
[[ $(cat "$work/tty_status") == 1 && $(cat "$work/tty_out.txt") == *"is this program's own terminal"* ]] ||
    fail "dro --counter \$(tty) said: $(cat "$work/tty_out.txt")"
other=$(tmx display-message -p -t ttys '#{pane_tty}')
out=$(cd "$work" && "$build/dro" --counter "$other" 2>&1 </dev/null)
[[ $? == 1 && $out == *"$other is the terminal of another session"* ]] || fail "dro --counter $other said: $out"
tmx kill-session -t ttys

# --- dro-sim's simulated adapter, moved by the machine: ends on its position ---
cat >"$work/short.txt" <<'MOTION'
move x 1234 at 5000
move y -777 at 3000
MOTION
default_cfg >"$work/encode.cfg"
start_dro 80 25 --counter sim --script "$work/short.txt"
wait_for "Read Encoders" "IRQ N/A" "Counter adapter: live"
keys r
wait_value X 1.2340 E0
wait_value Y -0.7770 E0
keys Escape
exit_dro
[[ $(tmx capture-pane -p -t dro -S -30 2>/dev/null) == *"stopped at X 1234, Y -777, Z 0 steps"* ]] ||
    fail "dro-sim did not end on the machine's position"
echo "PASS"

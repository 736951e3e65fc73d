#!/usr/bin/env bash
# Steps the reader could not have seen are marked, end to end: dro-sim runs a motion
# script, the readout opens, and the whole program is stopped (SIGSTOP) and continued at a
# chosen moment while the machine runs on; then the readout is read. Each case: a loss that
# must show an E, or a stop where nothing was lost and no E may show.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# Seconds since the motion began (dro-sim starts it as it starts).
since_start() { awk -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { printf "%.3f", now - t0 }'; }
# Sleeps until `at` seconds since the motion began.
sleep_until() {
    local left
    left=$(awk -v t0="$t0" -v at="$1" -v now="$(date +%s.%N)" 'BEGIN { d = t0 + at - now; printf "%.3f", (d > 0 ? d : 0) }')
    sleep "$left"
}

# name | reading | dro-sim options | each axis's fastest rate in readout.cfg (empty: the
# default) | script (; for new lines) | stops ("at:for" in seconds, ; apart) | the three
# readout lines expected at the end (; apart)
# Low rates, each stated in readout.cfg, keep a busy host's own gaps out of the way.
cases=(
    "a move that starts during a stall|polling|||wait 3;move x 1000 at 10000|2.6:0.9|X 0.0000 E1;Y 0.0000 E0;Z 0.0000 E0"
    "an acceleration across a stall|polling|||wait 2.5;move x 2 at 2;move x 99 at 10000|3.2:0.6|X 0.0010 E1;Y 0.0000 E0;Z 0.0000 E0"
    "two short stalls at 20 steps a second|polling||20|wait 2;move x 40 at 20|2.51:0.069;2.64:0.103|X ~ E>=1;Y 0.0000 E0;Z 0.0000 E0"
    "slow interrupts|interrupt|--irq-latency 10000||wait 2;move x 1600 at 400||X ~ E>=100;Y 0.0000 E0;Z 0.0000 E0"
    "a stop, the chain resting after it|interrupt||100|wait 2;move x 100 at 100;wait 1||X 0.1000 E0;Y 0.0000 E0;Z 0.0000 E0"
    "a stall while everything stands|polling||30|wait 2;move y 30 at 30;wait 2|3.5:0.5|X 0.0000 E0;Y 0.0300 E0;Z 0.0000 E0"
)

# A line matches its expectation: "~" stands for any value, and "E>=N" for an E of N or more.
matches() {
    local line=$1 want=$2
    local axis=${want%% *} rest=${want#* }
    local value=${rest%% *} mark=${rest#* }
    [[ $line == "$axis "* ]] || return 1
    local got_value got_mark
    got_value=$(cut -d' ' -f2 <<<"$line")
    got_mark=$(awk '{ print $NF }' <<<"$line")
    [[ $value == "~" || $got_value == "$value" ]] || return 1
    if [[ $mark == "E>="* ]]; then [[ $got_mark == E* ]] && ((${got_mark#E} >= ${mark#E>=}))
    else [[ $got_mark == "$mark" ]]
    fi
}

for c in "${cases[@]}"; do
    IFS='|' read -r name reading options rates script stops expected <<<"$c"
    tr ';' '\n' <<<"$script" >"$work/motion.txt"
    rm -f "$work/encode.cfg" "$work/readout.cfg"  # each case from a first start
    [[ -z $rates ]] || printf 'readout.cfg 1\nfastest_rate.x %s\nfastest_rate.y %s\nfastest_rate.z %s\n' \
        "$rates" "$rates" "$rates" >"$work/readout.cfg"
    # The script's last step: when the machine stands for good.
    end=$(awk '/^wait/ { t += $2 } /^move/ { n = 0; for (i = 2; i < NF - 1; i += 2) if ($(i + 1) + 0 > n || -$(i + 1) > n) n = ($(i + 1) < 0 ? -$(i + 1) : $(i + 1)); t += n / $NF } END { print t }' "$work/motion.txt")
    # shellcheck disable=SC2086
    start_dro 80 25 --script "$work/motion.txt" $options
    wait_file pid
    t0=$(date +%s.%N)
    pid=$(cat "$work/pid")
    wait_for "Press any key to continue..."
    keys Enter
    wait_for "Read Encoders" "IRQ OFF"
    [[ $reading == interrupt ]] && { keys o; wait_for "IRQ ON"; }
    keys r
    wait_value X 0.0000
    awk -v t="$(since_start)" 'BEGIN { exit !(t < 2) }' || fail "$name: the readout opened only $(since_start) s after the start"
    IFS=';' read -ra stop_list <<<"$stops"
    for s in "${stop_list[@]}"; do
        sleep_until "${s%%:*}"
        echo "  stop at $(since_start) s for ${s##*:} s"
        kill -STOP "$pid"
        sleep "${s##*:}"
        kill -CONT "$pid"
    done
    sleep_until "$(awk -v e="$end" 'BEGIN { print e + 0.5 }')"
    IFS=';' read -ra want <<<"$expected"
    for i in 0 1 2; do
        axis=${want[i]%% *}
        deadline=$((SECONDS + 10))
        until matches "$(axis_line "$axis")" "${want[i]}"; do
            ((SECONDS < deadline)) || fail "$name: '$(axis_line "$axis")', expected '${want[i]}'"
            sleep 0.1
        done
    done
    echo "ok: $name: $(axis_line X) / $(axis_line Y) / $(axis_line Z)"
    keys Escape
    wait_for "Read Encoders"
    exit_dro
    tmx kill-server 2>/dev/null || true
done

# Counts missed while the menu was open with polling (the interrupt reading switched on and
# off again there) are said once on the readout.
rm -f "$work/encode.cfg" "$work/readout.cfg"
printf 'move x 100000 at 1000\n' >"$work/motion.txt"
start_dro 80 25 --script "$work/motion.txt"
wait_for "Press any key to continue..."
keys Enter
wait_for "Read Encoders" "IRQ OFF"
keys r
wait_moving X
keys Escape
wait_for "Read Encoders"
keys o
wait_for "IRQ ON"
sleep 1
keys o
wait_for "IRQ OFF"
keys r
wait_narrow "COUNTS MAY HAVE BEEN MISSED WHILE AWAY"
keys m
deadline=$((SECONDS + 10))
while [[ $(narrow) == *"COUNTS MAY HAVE BEEN MISSED"* ]]; do
    ((SECONDS < deadline)) || fail "the note stays after a key"
    sleep 0.1
done
echo "ok: a switch of reading in the menu is said once on the readout"

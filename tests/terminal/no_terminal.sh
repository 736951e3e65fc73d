#!/usr/bin/env bash
# dro-sim without a usable terminal, many times over: every run ends with the message and
# status 1, never a crash. Without a terminal at all no thread of the machine may start;
# with a terminal the program cannot use, the machine's threads already run and must be
# stopped before the exit takes the jog link away under them.
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

cd "$work"
default_cfg >encode.cfg

# A verdict per run: the status, and the message it left on standard error.
check_runs() {
    local what=$1 runs=$2 message=$3 log=$4
    local bad
    bad=$(grep -cv "^1 .*${message}" "$log")
    [[ $(wc -l <"$log") == "$runs" ]] || fail "$what: $(wc -l <"$log") of $runs runs recorded"
    [[ $bad == 0 ]] || fail "$what: $bad of $runs runs ended otherwise: $(grep -v "^1 .*${message}" "$log" | sort | uniq -c | head -5)"
}

runs=1000
for ((i = 0; i < runs; i++)); do
    timeout 10 "$build/dro-sim" --motion demo --link "$dro_link" </dev/null >/dev/null 2>err
    echo "$? $(head -c 200 err | tr '\n' ' ')"
done >no_tty.log
check_runs "input not a terminal" "$runs" "dro-sim: standard input is not a terminal" no_tty.log

# In a real terminal that names a terminal type nobody knows.
runs=300
cat >loop.sh <<SCRIPT
cd "$work"
for ((i = 0; i < $runs; i++)); do
    TERM=no-such-terminal timeout --foreground 10 "$build/dro-sim" --motion demo --link "$dro_link" </dev/tty >/dev/tty 2>err
    echo "\$? \$(head -c 200 err | tr '\n' ' ')"
done >bad_term.part
mv bad_term.part bad_term.log
SCRIPT
tmx new-session -d -s dro -x 80 -y 25 "bash $work/loop.sh"
wait_file bad_term.log
check_runs "unknown terminal type" "$runs" "dro-sim: cannot use the terminal (TERM=no-such-terminal)" bad_term.log
echo "ok"

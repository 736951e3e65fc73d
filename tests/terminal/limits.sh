#!/usr/bin/env bash
# dro-sim started and ended under small memory (ulimit -v) and descriptor (ulimit -n)
# limits: every run either works or ends with a message that names what ran short, never
# by a signal, and encode.cfg keeps its bytes. Prints one line a run.
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"

default_cfg | sed 's/^888$/632/' >"$work/original.cfg"
timeout_s=30

# $1: v or n, $2: the limit. Answers every question on the way out as an operator would
# who does not want the file replaced.
run_under() {
    local kind=$1 limit=$2 s ended deadline=$((SECONDS + timeout_s)) readout=
    cat >"$work/limited.sh" <<SCRIPT
#!/bin/sh
ulimit -$kind $limit || exit 98
exec "$build/dro-sim" "\$@"
SCRIPT
    chmod +x "$work/limited.sh"
    cp "$work/original.cfg" "$work/encode.cfg"
    tmx kill-server 2>/dev/null || true
    DRO_PROGRAM=$work/limited.sh start_dro 80 25 --motion still ${DRO_LIMITS_OPTIONS:-}
    while [[ ! -s $work/ended ]] && ((SECONDS < deadline)); do
        s=$(screen)
        if [[ $s == *"Press y to save them"* ]]; then keys n
        elif [[ $s == *"Are you sure you want to exit? y/n"* ]]; then keys y
        elif [[ $s == *"Press any key to continue..."* ]]; then keys Enter
        elif [[ $s == *"Read Encoders"* && -z $readout ]]; then keys r; readout=1
        elif [[ $s == *"Read Encoders"* ]]; then keys q
        elif [[ -n $readout ]]; then keys Escape
        fi
        sleep 0.2
    done
    [[ -s $work/ended ]] || fail "ulimit -$kind $limit: dro-sim did not end"
    ended=$(cat "$work/ended")
    s=$(screen | grep -v '^$' | grep -v "encoders stopped" | tail -n 3 | tr '\n' ' ')
    echo "ulimit -$kind $limit: $ended${s:+: $s}"
    [[ $ended != signal* ]] || fail "ulimit -$kind $limit: dro-sim was ended by $ended"
    if [[ $ended != "exit 0" ]]; then
        [[ $s == *"ulimit -$kind"* ]] || fail "ulimit -$kind $limit: ended with $ended without naming the limit"
    fi
    cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "ulimit -$kind $limit: encode.cfg changed"
}

# Below 8 MB the system cannot even load its libraries.
for kb in ${DRO_LIMITS_V:-8000 10000 12000 15000 20000 30000 40000 60000 100000 150000 200000}; do run_under v "$kb"; done
# Below 5 the system cannot even load the program's libraries.
for n in ${DRO_LIMITS_N:-5 6 7 8 9 10 11 12 13 14 16 20}; do run_under n "$n"; done
# The web server's descriptors too, at the smallest limit that is let through.
DRO_LIMITS_OPTIONS="--web 0" run_under n 14
echo "ok"

# Helpers for the real-terminal tests: dro-sim in a detached tmux session on a private
# server, polled with capture-pane. Sourced by the tests/terminal/*.sh scripts.
# Expects: build (folder of dro-sim).

command -v tmux >/dev/null || { echo "skipped: tmux is not installed (the terminal tests run the programs in tmux)"; exit 77; }
[[ -x $build/dro-sim ]] || { echo "no dro-sim in $build"; exit 1; }

unset TMUX  # the tests may themselves run inside tmux
work=$(mktemp -d)
# The server's socket lives in the test's own folder, which goes with it on every way out.
socket="$work/tmux-socket"
timeout_s=${DRO_TERMINAL_TIMEOUT:-60}
# A jog link of this test's own, so tests running together never share one; and its folder
# too, so a dro-sim the user runs meanwhile is never in the way.
dro_link="t$$-$RANDOM"
export XDG_RUNTIME_DIR=$work

cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Ended by a signal (a timeout, Ctrl+C), the script still goes through its exit.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

tmx() { tmux -S "$socket" -f /dev/null "$@"; }

fail() {
    echo "FAIL: $*"
    echo "--- screen:"
    tmx capture-pane -p -t dro 2>/dev/null || true
    exit 1
}

# Starts dro-sim in $work in a session of the given size (default 80x25), with any further
# arguments as its options. The wrapper records the terminal modes before and after, the
# program's pid, its exit status as a shell gives it (128 + N for signal N) and in `ended`
# how it ended: "exit N" or "signal N". The session ends once the test script is gone.
start_dro() {
    local width=${1:-80} height=${2:-25}
    shift 2 2>/dev/null || shift $#
    local options
    options=$(printf ' %q' --link "$dro_link" "$@")
    rm -f "$work/status" "$work/pid" "$work/modes.before" "$work/modes.after" "$work/ended"
    cat >"$work/run.sh" <<SCRIPT
cd '$work' || exit 99
trap 'true' INT QUIT
ulimit -c 0  # no core files of the crash tests
stty -g > modes.before
perl -e 'system { \$ARGV[0] } @ARGV; my \$s = \$?; open(my \$f, ">", "ended.tmp") or die;
    print \$f ((\$s & 127) ? "signal " . (\$s & 127) : "exit " . (\$s >> 8)), "\\n"; close \$f;
    exit((\$s & 127) ? 128 + (\$s & 127) : \$s >> 8)' \\
    sh -c 'echo \$\$ > pid; exec env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C.UTF-8 TERM=${DRO_TERM:-xterm-256color} "\$0" "\$@"' '${DRO_PROGRAM:-$build/dro-sim}'$options
echo \$? > status.tmp
stty -g > modes.after
mv ended.tmp ended
mv status.tmp status
while kill -0 $$ 2>/dev/null; do sleep 1; done
SCRIPT
    # A server just killed may still be going away on the socket: the next one starts once it has.
    local deadline=$((SECONDS + timeout_s))
    until tmx new-session -d -s dro -x "$width" -y "$height" "bash $work/run.sh" 2>"$work/tmux.err"; do
        grep -q "server exited unexpectedly" "$work/tmux.err" && ((SECONDS < deadline)) ||
            fail "cannot start tmux: $(cat "$work/tmux.err")"
        sleep 0.05
    done
}

screen() { tmx capture-pane -p -t dro 2>/dev/null || true; }

# Waits until what READER prints (a function: screen, narrow) shows every text given.
wait_shown_by() {
    local reader=$1 deadline=$((SECONDS + timeout_s)) text s missing
    shift
    while ((SECONDS < deadline)); do
        s=$($reader)
        missing=
        for text in "$@"; do [[ $s == *"$text"* ]] || missing=$text; done
        [[ -z $missing ]] && return 0
        sleep 0.1
    done
    fail "timed out waiting for: $missing"
}

# Waits until the screen shows every text given.
wait_for() { wait_shown_by screen "$@"; }

# Waits until what READER prints is no longer BEFORE.
wait_changed() {
    local reader=$1 before=$2 deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        [[ $($reader) != "$before" ]] && return 0
        sleep 0.05
    done
    fail "timed out waiting for the screen to change"
}

wait_file() {
    local deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        [[ -s $work/$1 ]] && return 0
        sleep 0.1
    done
    fail "timed out waiting for $1"
}

keys() { tmx send-keys -t dro "$@"; }

# Waits until process $1 is stopped (by SIGSTOP or a terminal stop).
wait_stopped() {
    local deadline=$((SECONDS + timeout_s)) state
    while ((SECONDS < deadline)); do
        state=$(sed -E 's/^[0-9]+ \(.*\) (.).*/\1/' "/proc/$1/stat" 2>/dev/null)
        [[ $state == T ]] && return 0
        sleep 0.05
    done
    fail "process $1 did not stop"
}

# Types the tmux keys given one at a time, each once the screen has answered the one before
# (every key given must change the screen).
type_keys() {
    local k before
    for k in "$@"; do
        before=$(screen)
        keys "$k"
        wait_changed screen "$before"
    done
}

# One of tmux's formats for the pane, such as '#{cursor_flag}'.
pane() { tmx display-message -p -t dro "$1"; }

# The terminal is given back as it was: the same tty modes, the program's screen gone.
check_terminal_restored() {
    wait_file modes.after
    cmp -s "$work/modes.before" "$work/modes.after" ||
        fail "terminal modes not restored: $(cat "$work/modes.before") -> $(cat "$work/modes.after")"
    [[ $(screen) != *"Quadrature encoder reader"* ]] || fail "the program's screen is still shown after exit"
}

# The 45 lines of a default encode.cfg, without a final line end.
default_cfg() {
    printf '%s' "888
10
0.001
0.001
0.001
0.01
0.01
0.01
0
0
0
0
0
0
1
1
1
4
4
4
0
0
0
0
0
0
888
889
890
15
128
0
0
0
0
0
0
720
720
720
0
0
0
0
10"
}

# Helpers for the journeys (tests/terminal/journey_*.sh), over tmux_session.bash: the
# screen read as plain text, the readout's values, and dro-jog in a second window.
# Expects: build, src (the source folder).

source "$src/tests/terminal/tmux_session.bash"

# The screen with the double-width readout read back as plain ASCII, runs of blanks as one.
narrow() {
    screen | perl -CS -pe 'tr/\x{FF01}-\x{FF5E}/\x{21}-\x{7E}/; s/ +/ /g; s/^ //'
}

# Waits until the narrowed screen shows every text given.
wait_narrow() { wait_shown_by narrow "$@"; }

# The readout line of an axis (X, Y or Z): "X 0.5020 B E0".
axis_line() { narrow | grep -m1 "^$1 " || true; }

# Waits until an axis shows exactly this value (and, given, this marker text after it).
wait_value() {
    local axis=$1 value=$2 rest=${3-} deadline=$((SECONDS + timeout_s)) line
    while ((SECONDS < deadline)); do
        line=$(axis_line "$axis")
        if [[ -z $rest ]]; then
            [[ $line == "$axis $value" || $line == "$axis $value "* ]] && return 0
        else
            [[ $line == "$axis $value $rest" ]] && return 0
        fi
        sleep 0.1
    done
    fail "timed out waiting for '$axis $value${rest:+ $rest}'; the line reads '$line'"
}

# An axis's shown value alone.
axis_value() { axis_line "$1" | cut -d' ' -f2; }

# Waits until an axis shows a value, and then another one.
wait_moving() {
    local first= now deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        now=$(axis_value "$1")
        if [[ -z $first ]]; then first=$now
        elif [[ -n $now && $now != "$first" ]]; then return 0
        fi
        sleep 0.1
    done
    fail "$1 stays at '$first'"
}

# dro-jog in a second window of the session, on this test's jog link.
start_jog() {
    tmx new-window -d -t dro -n jog \
        "env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 TERM=xterm-256color '$build/dro-jog' --link '$dro_link'; exec sleep 3600" ||
        fail "cannot start dro-jog"
    wait_jog "steps per key 100"
}
jog_screen() { tmx capture-pane -p -t dro:jog 2>/dev/null | tr -s " " || true; }
jog_keys() { tmx send-keys -t dro:jog "$@"; }
wait_jog() {
    local deadline=$((SECONDS + timeout_s)) s
    while ((SECONDS < deadline)); do
        s=$(jog_screen)
        [[ $s == *"$1"* ]] && return 0
        sleep 0.1
    done
    echo "--- dro-jog:"
    jog_screen
    fail "timed out waiting for dro-jog to show: $1"
}

# Leaves with q then y, and checks the exit status.
exit_dro() {
    keys q
    wait_for "Are you sure you want to exit? y/n"
    keys y
    wait_file status
    [[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status"), expected 0"
}

# A first run of dro-sim with nothing moving (paced: every change is read and shown before
# the next), past the missing-file message, in the readout.
open_still_readout() {
    start_dro 80 25 --motion still --paced "$@"
    wait_for "Press any key to continue..."
    keys Enter
    wait_for "Read Encoders"
    keys r
    wait_narrow "Master Mode" "X 0.0000"
}

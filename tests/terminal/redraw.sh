#!/usr/bin/env bash
# Ctrl+L sends the whole screen again, wherever the program is, as curses programs do: marks a
# terminal left behind (here written straight to the terminal, behind the program's back)
# are gone afterwards. The key itself reaches no screen: nothing changes, nothing beeps. The
# too-small message and dro-jog's screen are redrawn the same way.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# Waits until the screen is exactly $1 again.
wait_screen_is() {
    local deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        [[ $(screen) == "$1" ]] && return 0
        sleep 0.1
    done
    diff <(echo "$1") <(screen)
    fail "$2: the screen was not drawn again in full"
}

# Scribbles over the pane of $1 (a tmux target) without the program knowing.
scribble() {
    local tty
    tty=$(tmx display-message -p -t "$1" '#{pane_tty}')
    printf '\e[3;3HMARKS LEFT BEHIND\e[12;30H######\e[25;70H@@@@' >"$tty"
}

# On the screen now: scribbled over, then Ctrl+L shows it as it was, with no bell. $2 and
# what follows: the next key and what it shows; keys are taken in turn, so a bell for
# Ctrl+L comes before that. Without them the caller checks for the bell once the screen
# has answered something later.
check_redraw() {
    local what=$1 next=${2-} before
    shift 2 2>/dev/null || shift $#
    before=$(screen)
    scribble dro
    wait_for "MARKS LEFT BEHIND"
    : >"$work/output"
    keys C-l
    wait_screen_is "$before" "$what"
    [[ -z $next ]] && return
    keys "$next"
    wait_narrow "$@"
    check_no_bell "$what"
}
check_no_bell() { ! grep -q $'\a' "$work/output" || fail "$1: Ctrl+L beeped (a screen took it as a key)"; }

open_still_readout
tmx pipe-pane -o -t dro "cat >>'$work/output'"
# The key did nothing there: the mode is the same and the next keys act as ever.
check_redraw "the readout" m "Mode A"
keys m m m m
wait_narrow "Master Mode"
keys Escape
wait_for "Read Encoders"
check_redraw "the main menu" h "Esc"
check_redraw "the help viewer" Escape "Read Encoders"
keys r
wait_narrow "Master Mode"
keys x
wait_narrow "X Master Mode" "Current Value"
# In an entry field the key is not typed: 12 would show as 12.
check_redraw "the axis settings" v "Change current value to"
keys 3 C-l 4 Enter
wait_narrow "Current Value 34.000000"
keys Escape
wait_narrow "Master Mode" "X 34.0000"

# The too-small message.
tmx resize-window -t dro -x 70 -y 25
wait_for "Terminal too small: need 80 x 25, have 70 x 25."
check_redraw "the too-small message"
tmx resize-window -t dro -x 80 -y 25
wait_narrow "X 34.0000"
check_no_bell "the too-small message"

# dro-jog in a second window.
start_jog
jog_before=$(tmx capture-pane -p -t dro:jog)
scribble dro:jog
deadline=$((SECONDS + timeout_s))
until [[ $(tmx capture-pane -p -t dro:jog) == *"MARKS LEFT BEHIND"* ]]; do
    ((SECONDS < deadline)) || fail "the marks never showed on dro-jog's screen"
    sleep 0.1
done
jog_keys C-l
deadline=$((SECONDS + timeout_s))
until [[ $(tmx capture-pane -p -t dro:jog) == "$jog_before" ]]; do
    ((SECONDS < deadline)) || fail "dro-jog's screen was not drawn again: $(tmx capture-pane -p -t dro:jog)"
    sleep 0.1
done

keys Escape
wait_for "Read Encoders"
exit_dro
check_terminal_restored
echo "ok"

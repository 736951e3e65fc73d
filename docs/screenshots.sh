#!/usr/bin/env bash
# Makes the README's screenshots from the real program: dro-sim in an 80x25 tmux session,
# each screen captured with its colours (capture-pane -e) and drawn to docs/screens/*.png by
# ansi_to_png.py, which keeps the screen's text in the picture; the same text goes to
# docs/screens/*.txt. Needs tmux, python3-pil and fonts-dejavu-core, and a built dro-sim.
# With --check it makes nothing: each screen dro-sim shows now must be the text of its
# .txt, and each picture must hold that same text (so it was drawn from it); the terminal
# test tests/terminal/screenshots.sh runs this, which needs tmux and python3 alone.
# Usage: docs/screenshots.sh [--check] [BUILD_DIR]   (default: build)
set -euo pipefail
check=
[ "${1-}" = --check ] && { check=1; shift; }
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
out=$src/docs/screens
[ -x "$build/dro-sim" ] || { echo "screenshots.sh: no dro-sim in $build (make programs)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
tmx() { tmux -S "$work/tmux-socket" -f /dev/null "$@"; }
trap 'tmx kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
unset TMUX
differ=0

cp "$src/quad.hlp" "$work/"
# The default settings, with backlash on for X and a lash of 0.05.
printf '%s\n' 888 10 0.001 0.001 0.001 0.05 0.01 0.01 1 0 0 0 0 0 1 1 1 4 4 4 0 0 0 0 0 0 \
    888 889 890 15 128 0 0 0 0 0 0 720 720 720 0 0 0 0 10 >"$work/encode.cfg"
# Its companion, without tools or a pattern: a readout.cfg missing beside an encode.cfg is
# news the readout would show.
printf 'readout.cfg 1\n' >"$work/readout.cfg"
# The jog link's folder of this run's own: another dro-sim on the machine is not in the way.
export XDG_RUNTIME_DIR=$work

tmx new-session -d -s dro -x 80 -y 25 \
    "cd '$work' && env XDG_RUNTIME_DIR='$work' LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$build/dro-sim' --script '$src/examples/milling_pass.txt' --paced; sleep 60"

# wait_for TEXT: until the screen shows it (at most 20 s).
wait_for() {
    local deadline=$((SECONDS + 20))
    until tmx capture-pane -p -t dro | grep -qF -- "$1"; do
        ((SECONDS < deadline)) || { echo "screenshots.sh: '$1' never appeared" >&2; tmx capture-pane -p -t dro >&2; exit 1; }
        sleep 0.2
    done
    sleep 0.5  # the renderer finishes the frame
}
# One capture: its colours for the picture, its text (the same capture without them, each
# line's trailing blanks dropped) to keep and to check.
capture() {
    tmx capture-pane -e -p -t dro >"$work/$1.ansi"
    sed -E 's/\x1b\[[0-9;]*m//g; s/ +$//' "$work/$1.ansi" >"$work/$1.txt"
}
shot() {
    capture "$1"
    if [ -n "$check" ]; then
        # A loaded machine may still be drawing: the screen has some seconds to come to it.
        local deadline=$((SECONDS + 10))
        while ! cmp -s "$work/$1.txt" "$out/$1.txt" && ((SECONDS < deadline)); do
            sleep 0.2
            capture "$1"
        done
        if ! cmp -s "$work/$1.txt" "$out/$1.txt"; then
            echo "docs/screens/$1.txt is not what dro-sim shows now (docs/screenshots.sh makes it again):"
            diff "$out/$1.txt" "$work/$1.txt" | sed 's/^/    /' || true
            differ=$((differ + 1))
        fi
        if ! /usr/bin/python3 "$src/docs/png_text.py" "$out/$1.png" | cmp -s - "$out/$1.txt"; then
            echo "docs/screens/$1.png was not drawn from docs/screens/$1.txt (docs/screenshots.sh makes both)"
            differ=$((differ + 1))
        fi
        return
    fi
    cp "$work/$1.txt" "$out/$1.txt"
    /usr/bin/python3 "$src/docs/ansi_to_png.py" "$work/$1.ansi" "$out/$1.png" 80 25 "$out/$1.txt"
    echo "docs/screens/$1.png"
}

wait_for "Read Encoders"
shot main_menu
tmx send-keys -t dro r
# X backs off inside the lash after the cut: the reading holds there for seconds.
wait_for "１９．９４９０"
shot readout
tmx send-keys -t dro x
wait_for "Ｌａｓｈ"
shot axis_settings
tmx send-keys -t dro Escape
sleep 0.5
tmx send-keys -t dro Escape
wait_for "Read Encoders"
tmx send-keys -t dro h
wait_for "HELP"
shot help
tmx send-keys -t dro Escape
wait_for "Read Encoders"
tmx send-keys -t dro q
sleep 0.3
tmx send-keys -t dro n  # leave without saving: the settings are this script's own

if [ -n "$check" ]; then
    # Every picture in docs/screens is one this script makes and checks.
    for png in "$out"/*.png; do
        name=$(basename "$png" .png)
        [ -f "$work/$name.txt" ] || { echo "docs/screens/$name.png is not made by docs/screenshots.sh"; differ=$((differ + 1)); }
    done
    [ "$differ" = 0 ] && echo "screenshots: each is what dro-sim shows"
    exit $((differ > 0))
fi

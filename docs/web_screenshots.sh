#!/usr/bin/env bash
# Makes the web readout's screenshots from the real program: dro-sim --web in a tmux session,
# its page in headless Chromium (tests/browser/page.py) as a phone shows it, upright and on
# its side, and upright in the light theme, into docs/screens/web/*.png. Needs tmux,
# chromium, chromium-driver and python3-selenium, and a built dro-sim.
# Usage: docs/web_screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
out=$src/docs/screens/web
[ -x "$build/dro-sim" ] || { echo "web_screenshots.sh: no dro-sim in $build (make programs)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
socket=dro-web-shots-$$
tmx() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmx kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
unset TMUX
export HOME=$work XDG_RUNTIME_DIR=$work

cp "$src/quad.hlp" "$work/"
# The default settings, with backlash on for X and a lash of 0.05 (as the terminal's shots).
printf '%s\n' 888 10 0.001 0.001 0.001 0.05 0.01 0.01 1 0 0 0 0 0 1 1 1 4 4 4 0 0 0 0 0 0 \
    888 889 890 15 128 0 0 0 0 0 0 720 720 720 0 0 0 0 10 >"$work/encode.cfg"
tmx new-session -d -s dro -x 80 -y 25 \
    "cd '$work' && env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$build/dro-sim' --script '$src/examples/milling_pass.txt' --paced --glitches 0.5 --web 0 --link shots$$; sleep 60"

wait_for() {
    local deadline=$((SECONDS + 20))
    until tmx capture-pane -p -t dro | grep -qF -- "$1"; do
        ((SECONDS < deadline)) || { echo "web_screenshots.sh: '$1' never appeared" >&2; tmx capture-pane -p -t dro >&2; exit 1; }
        sleep 0.2
    done
}
wait_for "The readout is on the web at"
url=$(tmx capture-pane -p -t dro | grep -o 'http://[^ ]*' | head -n 1)
tmx send-keys -t dro Enter
wait_for "Read Encoders"
tmx send-keys -t dro r
wait_for "Ｍａｓｔｅｒ"
sleep 4  # the milling pass moves X and Z, and a glitch or two shows in an E count
# Once round the modes back to Master Mode: the note of a first run (no readout.cfg) goes.
tmx send-keys -t dro m m m m m
wait_for "Ｍａｓｔｅｒ"

coproc PAGE { /usr/bin/python3 "$src/tests/browser/page.py" 2>"$work/page.err"; }
page() {
    echo "$*" >&"${PAGE[1]}"
    IFS= read -r -t 120 reply <&"${PAGE[0]}" || { cat "$work/page.err" >&2; exit 1; }
    [[ $reply != error* ]] || { echo "web_screenshots.sh: $reply" >&2; exit 1; }
}
shot() {  # NAME WIDTH HEIGHT URL
    page size "$2" "$3"
    page open "$4"
    page wait_state live 10
    sleep 1  # the digits fitted to the window
    page shot "$out/$1.png"
    echo "docs/screens/web/$1.png"
}
if [[ $url == *"?"* ]]; then theme="$url&theme="; else theme="$url?theme="; fi
shot portrait 540 960 "${theme}dark"
shot landscape 960 540 "${theme}dark"
shot light 540 960 "${theme}light"
page quit
tmx send-keys -t dro Escape
sleep 0.3
tmx send-keys -t dro q
sleep 0.3
tmx send-keys -t dro y

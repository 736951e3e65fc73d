#!/usr/bin/env bash
# In every screen: a resize to too small and back (and larger) redraws that screen, and
# Ctrl+C, SIGTERM and SIGHUP end dro-sim promptly with the terminal given back and
# encode.cfg left as it was.
export LC_ALL=C.UTF-8  # the tests' own text matching (the program gets its locale below)
set -u
build=$(cd "$1" && pwd)
source "$2/tests/terminal/tmux_session.bash"
cp "$2/quad.hlp" "$work/quad.hlp"

# The 40-column screens are drawn at double width: full-width forms, a blank as two.
wide() {
    local s=$1 out= i c
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        if [[ $c == " " ]]; then out+="  "; else out+=$(printf "\\U$(printf %08x $(($(printf %d "'$c") - 0x21 + 0xFF01)))"); fi
    done
    printf %s "$out"
}

# A configuration that differs from the defaults, so a save would show.
default_cfg | sed 's/^10$/12/' >"$work/original.cfg"

# name | keys from the main menu | a text the screen shows
screens=(
    "main menu||Read Encoders"
    "LPT dialog|l|Choose a Port:"
    "help|h|Esc to return..."
    "About|a|DRO - digital readout for three quadrature encoders"
    "readout|r|$(wide "Master Mode")"
    "Master settings|r x|$(wide "Unit to Count by")"
    "conversion box|r x F2|$(wide "Conversion setup")"
    "rotary settings|r r x|$(wide "Axis Rotary Settings")"
    "mode settings|r Space x|$(wide "Mode A")"
)

# $1 screen entry, $2 signal: int (typed Ctrl+C), term or hup; $3 the exit status expected.
run_screen() {
    local name keys_to text
    IFS='|' read -r name keys_to text <<<"$1"
    cp "$work/original.cfg" "$work/encode.cfg"
    tmx kill-server 2>/dev/null || true
    start_dro 80 25
    wait_for "Read Encoders" "LPT1 IRQ7"
    # shellcheck disable=SC2086  # one key a word
    type_keys $keys_to
    wait_for "$text"
    tmx resize-window -t dro -x 60 -y 20
    wait_for "Terminal too small: need 80 x 25, have 60 x 20."
    tmx resize-window -t dro -x 100 -y 30
    wait_for "$text"
    tmx resize-window -t dro -x 80 -y 25
    wait_for "$text"
    [[ $(screen) != *"Terminal too small"* ]] || fail "$name: the message stayed after the resize"
    wait_file pid
    case $2 in
    int) keys C-c ;;
    term) kill -TERM "$(cat "$work/pid")" || fail "$name: cannot signal dro-sim" ;;
    hup) kill -HUP "$(cat "$work/pid")" || fail "$name: cannot signal dro-sim" ;;
    esac
    wait_file status
    [[ $(cat "$work/status") == "$3" ]] || fail "$name, $2: exit status $(cat "$work/status"), expected $3"
    cmp -s "$work/encode.cfg" "$work/original.cfg" || fail "$name, $2: encode.cfg changed: $(cat "$work/encode.cfg")"
    [[ -z $(find "$work" -name 'encode.cfg.*') ]] || fail "$name, $2: a temporary file was left"
    check_terminal_restored
}

for entry in "${screens[@]}"; do
    run_screen "$entry" int 130
    run_screen "$entry" term 143
    run_screen "$entry" hup 129
done
echo "ok"

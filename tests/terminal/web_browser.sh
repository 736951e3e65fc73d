#!/usr/bin/env bash
# The web readout in a real browser (headless Chromium) beside the terminal's: the page's
# numbers and marks are the terminal's after jogs, a glitch, a zero and a mode pressed on
# the page; it says not live while the readout is off the screen, stopped within 2 s of a
# stream that stops, and again at once when the program ends. Then dro on a counter
# adapter played on a pseudo-terminal, listening beyond loopback (127.0.0.2): no page
# without the key, and COUNTER NOT LIVE and COUNTER RESTARTED on the page as on the screen.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# The browser is part of the test: missing in CI it is a failure, elsewhere a skip.
missing=
[[ -x /usr/bin/chromium ]] || missing+=" chromium"
[[ -x /usr/bin/chromedriver ]] || missing+=" chromium-driver"
/usr/bin/python3 -c 'import selenium' 2>/dev/null || missing+=" python3-selenium"
if [[ -n $missing ]]; then
    [[ -n ${CI:-} ]] && fail "the browser tests need these Debian packages:$missing (./test.sh installs them)"
    echo "skipped: no$missing"
    exit 77
fi
[[ -x $build/dro && -x $build/fake_adapter ]] || fail "no dro or fake_adapter in $build"

# The page in its own process, one command a line (tests/browser/page.py).
export HOME=$work  # Chromium's profile and caches go with the test
coproc PAGE { /usr/bin/python3 "$src/tests/browser/page.py" 2>"$work/page.err"; }
page() {
    echo "$*" >&"${PAGE[1]}"
    IFS= read -r -t 120 reply <&"${PAGE[0]}" || { cat "$work/page.err"; fail "the browser did not answer '$*'"; }
    [[ $reply != error* ]] || fail "the browser, for '$*': $reply"
}
field() { page field "$1"; }
wait_page_state() {
    page wait_state "$1" "$2"
    [[ $reply == ok* ]] || fail "the page did not show '$1' within $2 s: $reply"
    echo "page $1 after ${reply#ok }s"
}
# Waits until the page shows a field's text.
wait_page() {
    local deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        field "$1"
        [[ $reply == "$2" ]] && return 0
        sleep 0.1
    done
    fail "the page's $1 is '$reply', not '$2'"
}
axes=(X Y Z)
# Waits until the page shows every axis's value and E count as the terminal does.
same_as_terminal() {
    local deadline=$((SECONDS + timeout_s)) i line value errors ok
    while ((SECONDS < deadline)); do
        ok=1
        for i in 0 1 2; do
            line=$(axis_line "${axes[$i]}")
            value=$(cut -d' ' -f2 <<<"$line")
            errors=$(grep -o 'E[0-9]*$' <<<"$line")
            field "axes.$i.value"
            [[ -n $value && $reply == "$value" ]] || { ok=0; break; }
            field "axes.$i.errors"
            [[ $reply == "$errors" ]] || { ok=0; break; }
        done
        ((ok)) && return 0
        sleep 0.1
    done
    fail "the page's ${axes[$i]} shows '$reply', the terminal '$line'"
}
# The address the program printed at start.
printed_url() { screen | grep -o 'http://[^ ]*' | head -n 1; }

# --- dro-sim on loopback, the page pressing keys ---
start_dro 80 25 --motion still --paced --web 0 --web-control
wait_for "The readout is on the web at" "Press any key to continue..."
url=$(printed_url)
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+/\?t=[a-z2-7]{26}$ ]] || fail "printed address: '$url'"
[[ $(screen) == *"█"* ]] || fail "no QR code under the address"
keys Enter
wait_for "ENCODE.CFG file does not exist"
keys Enter
wait_for "Read Encoders" "Web readout: $url"

page open "$url"
wait_page_state closed 20  # the readout is not on the PC's screen yet
field control
[[ $reply == True ]] || fail "the page shows no keys with --web-control"
keys r
wait_narrow "Master Mode" "X 0.0000"
wait_page_state live 20
wait_page mode "Master Mode"
same_as_terminal

# Jogs on all three axes, then a glitch's E count.
start_jog
jog_keys 3 Right Right Right Right Right
wait_jog "made X +500"
wait_value X 0.5000 E0
jog_keys Down Down 4 PgUp
wait_jog "made X +500 Y -200 Z +1000"
wait_value Z 1.0000 E0
same_as_terminal
jog_keys 1 Right  # the glitch goes on the axis jogged last
wait_jog "made X +501"
jog_keys g
wait_jog "glitch sent on X"
wait_value X 0.5010 E2
same_as_terminal

# The page's keys: zero X, then the next mode.
page click zero-x
wait_value X 0.0000 E0  # a zero clears the count too
same_as_terminal
page click mode
wait_narrow "Mode A"
wait_page mode "Mode A"
same_as_terminal
page click mode  # Mode B, then the keyboard's own way back to the menu and in again
wait_narrow "Mode B"

# Off the screen (the help viewer over it) the page says so; back, it is live again.
keys h
wait_for "HELP"
wait_page_state closed 10
keys Escape
wait_narrow "Mode B"
wait_page_state live 10

# A stream that stops (the program held still) is shown stopped within 2 s, and live
# again when it goes on.
pid=$(cat "$work/pid")
kill -STOP "$pid"
wait_page_state stopped 2
field note
[[ $reply == STOPPED* ]] || fail "the stopped page says '$reply'"
kill -CONT "$pid"
wait_page_state live 20
same_as_terminal

# The program ends: at once, stopped.
keys Escape
wait_for "Read Encoders"
wait_page_state closed 10
exit_dro
wait_page_state stopped 2
tmx kill-session -t dro 2>/dev/null

# --- dro on a counter adapter, beyond loopback ---
rm -f "$work/ctl"
mkfifo "$work/ctl"
"$build/fake_adapter" "$work/adapter" 5A3C0F12 <"$work/ctl" 2>"$work/adapter.err" &
adapter_pid=$!
exec 3>"$work/ctl"
say() { echo "$*" >&3; }
deadline=$((SECONDS + 10))
until [[ -L $work/adapter ]]; do ((SECONDS < deadline)) || fail "no fake adapter"; sleep 0.05; done
default_cfg >"$work/encode.cfg"
rm -f "$work/status"
cat >"$work/run.sh" <<SCRIPT
cd '$work' || exit 99
env LANG=C.UTF-8 TERM=xterm-256color '$build/dro' --counter '$work/adapter' --web 127.0.0.2:0
echo \$? > status.tmp
mv status.tmp status
exec sleep 3600
SCRIPT
tmx new-session -d -s dro -x 80 -y 25 "bash $work/run.sh" || fail "cannot start tmux"
wait_for "The readout is on the web at"
url=$(printed_url)
[[ $url =~ ^http://127\.0\.0\.2:[0-9]+/\?t=[a-z2-7]{26}$ ]] || fail "printed address: '$url'"
bare=${url%%\?*}
keys Enter
wait_for "Read Encoders" "Counter adapter: live"

# Without the key, or with a wrong one, nothing but a refusal.
for wrong in "$bare" "${bare}?t=aaaaaaaaaaaaaaaaaaaaaaaaaa" "${bare}events" "${bare}state?t="; do
    page status "$wrong"
    [[ $reply == 401 ]] || fail "$wrong answered $reply, not 401"
done
page open "$bare"
page text
[[ $reply == *"needs its key"* && $reply != *"Master Mode"* ]] || fail "the page without the key shows: $reply"
page status "$url"
[[ $reply == 200 ]] || fail "the page with its key answered $reply"

page open "$url"
keys r
wait_narrow "Master Mode" "X 0.0000"
wait_page_state live 20
field control
[[ $reply == False ]] || fail "the page shows keys without --web-control"
say "count 1000 -500 7"
wait_value X 1.0000 E0
same_as_terminal
say "invalid 3 0 1"
wait_value X 1.0000 E3
same_as_terminal

say unplug
wait_narrow "COUNTER NOT LIVE: UNPLUGGED"
wait_page link "COUNTER NOT LIVE: UNPLUGGED"
say "count 2250 -500 7"
say plug
wait_value X 2.2500 E3
wait_page link ""
same_as_terminal

say "reboot 0BADB007"
wait_narrow "COUNTER RESTARTED: ZERO OR SET X Y Z"
wait_page restart "COUNTER RESTARTED: ZERO OR SET X Y Z"
keys F1
wait_narrow "COUNTER RESTARTED: ZERO OR SET Y Z"
wait_page restart "COUNTER RESTARTED: ZERO OR SET Y Z"
same_as_terminal

keys Escape
exit_dro
say quit
exec 3>&-
wait "$adapter_pid" 2>/dev/null
page quit
echo "ok"

#!/usr/bin/env bash
# dro-jog in a second terminal moves a running dro-sim's axes by exactly the steps it sent,
# and its glitch key shows as errors; it says so when no dro-sim runs, or when it ends.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

# Nobody to jog.
out=$("$build/dro-jog" --link "$dro_link" 2>&1 </dev/null)
[[ $? == 1 ]] || fail "dro-jog without dro-sim: status is not 1"
[[ $out == "dro-jog: no dro-sim is running with --link $dro_link (no jog link at $XDG_RUNTIME_DIR/dro-sim-jog-$dro_link); start it first." ]] ||
    fail "dro-jog without dro-sim said: $out"

version=$("$build/dro-jog" --version)
[[ $? == 0 && $version =~ ^dro-jog\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "dro-jog --version said: $version"

# Paced: no step can be missed however busy this computer is.
open_still_readout
start_jog
link_file=$XDG_RUNTIME_DIR/dro-sim-jog-$dro_link
[[ -S $link_file ]] || fail "no jog link (a socket) at $link_file"

# A second dro-sim on the same link is stopped before its screen, and told how to go on.
out=$("$build/dro-sim" --link "$dro_link" 2>&1 </dev/null)
[[ $? == 1 ]] || fail "a second dro-sim on the link: status is not 1"
[[ $out == "dro-sim: another dro-sim is running with the jog link $link_file; to run one more, give it a link of its own: dro-sim --link NAME, and dro-jog --link NAME" ]] ||
    fail "a second dro-sim on the link said: $out"

# The first changes after start-up count in full: two single steps.
jog_keys 1 Right Right
wait_jog "made X +2"
wait_value X 0.0020 E0
# Five presses of Right at 100 steps a press, at the default unit of 0.001.
jog_keys 3 Right Right Right Right Right
wait_jog "sent X +502"
wait_jog "made X +502"
wait_value X 0.5020 E0
wait_value Y 0.0000 E0
# Down and back on Y; then Z with PgUp, PgDn.
jog_keys Down Down Up 1 Down Down
wait_jog "made X +502 Y -102"
wait_value Y -0.1020 E0
jog_keys 4 PgUp PgDn PgUp 2 PgDn
wait_jog "made X +502 Y -102 Z +990"
wait_value Z 0.9900 E0
# A glitch on a standing axis: both phases flip and come back, two invalid transitions;
# the decoder's window then holds them for the next two steps, which are lost.
jog_keys Right
wait_jog "made X +512"
wait_value X 0.5120 E0
jog_keys g
wait_jog "glitch sent on X"
wait_value X 0.5120 E2
jog_keys 1 Left Left Left
wait_jog "made X +509"
wait_value X 0.5110 E4

keys Escape
wait_for "Read Encoders"
exit_dro
wait_jog "dro-sim has ended."
[[ $(screen) == *"dro-sim: the encoders stopped at X 509, Y -102, Z 990 steps"* ]] ||
    fail "dro-sim's last line is wrong"
[[ ! -e $link_file ]] || fail "dro-sim left its jog link behind"
echo "ok"

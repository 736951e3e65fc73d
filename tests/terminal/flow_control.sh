#!/usr/bin/env bash
# Flow control is off while the screen is up, so a reflex Ctrl+S cannot freeze the screen
# while counting goes on; the modes from before are back while the program is suspended
# (Ctrl+Z) and at exit, and flow control is off again once it is continued.
set -u
build=$(cd "$1" && pwd)
src=$2
source "$src/tests/terminal/journey_lib.bash"

pane_tty() { tmx display-message -p -t dro '#{pane_tty}'; }
flow_control() { [[ " $(stty -a -F "$(pane_tty)" | tr '\n' ' ') " == *" -ixon "* ]] && echo off || echo on; }

# A shell's job control, as much as the test needs: dro-sim in a process group of its own
# in the foreground of the terminal; when it stops, the terminal goes back to this wrapper
# until the file "continue" appears. The tty modes before, the status after.
cat >"$work/job.py" <<'PY'
import os, signal, sys, time
os.chdir(sys.argv[1])
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
open("modes.before", "w").write(os.popen("stty -g").read())
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.environ.update(LANG="C.UTF-8", TERM="xterm-256color")
    os.execv(sys.argv[2], sys.argv[2:])
os.setpgid(child, child) if os.getpgid(child) != child else None
open("pid", "w").write(str(child))
while True:
    _, status = os.waitpid(child, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(0, os.getpgrp())
        open("stopped", "w").write("1")
        while not os.path.exists("continue"):
            time.sleep(0.05)
        os.remove("continue")
        os.remove("stopped")
        os.tcsetpgrp(0, child)
        os.killpg(child, signal.SIGCONT)
        continue
    code = os.waitstatus_to_exitcode(status)
    open("modes.after", "w").write(os.popen("stty -g").read())
    open("status", "w").write(str(code if code >= 0 else 128 - code))
    break
time.sleep(3600)
PY

default_cfg >"$work/encode.cfg"
tmx new-session -d -s dro -x 80 -y 25 \
    "env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES python3 $work/job.py $work $build/dro-sim --link $dro_link" ||
    fail "cannot start tmux"
wait_for "DIGITAL READOUT  Quadrature encoder reader" "Read Encoders"
[[ $(flow_control) == off ]] || fail "flow control is on while the screen is up"
# Ctrl+S, then a key that changes the screen: the change must be seen.
keys C-s
keys a
wait_for "See dro.txt"
keys Enter
wait_for "Read Encoders"

keys C-z
wait_file stopped
[[ $(stty -g -F "$(pane_tty)") == "$(cat "$work/modes.before")" ]] ||
    fail "suspended, the terminal modes are not those from before the start: $(stty -a -F "$(pane_tty)")"
[[ $(screen) != *"Read Encoders"* ]] || fail "suspended, the program's screen is still shown"
touch "$work/continue"
wait_for "Read Encoders"
[[ $(flow_control) == off ]] || fail "flow control is on again after the program was continued"
keys C-s
keys a
wait_for "See dro.txt"
keys Enter
wait_for "Read Encoders"
exit_dro
check_terminal_restored
[[ $(flow_control) == on ]] || fail "flow control was not given back at exit"
echo "ok"

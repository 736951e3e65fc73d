#!/usr/bin/env bash
# The README's screenshots are what dro-sim shows: docs/screenshots.sh --check runs the same
# keys and compares each screen's text with the text kept beside its picture, and each
# picture with the text it was drawn from.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
command -v tmux >/dev/null || { echo "skipped: tmux is not installed (this test runs dro-sim in tmux)"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "skipped: /usr/bin/python3 is not installed"; exit 77; }
exec bash "$src/docs/screenshots.sh" --check "$build"

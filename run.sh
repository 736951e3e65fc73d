#!/usr/bin/env bash
# Builds the programs (not the tests) and starts dro-sim with the demo motion in run/.
# First installs what the build needs that is missing; arguments go to dro-sim.
set -euo pipefail
cd "$(dirname "$0")"
script_name=run.sh
. scripts/packages.bash

# libqrencode-dev: the web readout's address as a QR code in the terminal.
need_packages "building dro, dro-sim and dro-jog" build-essential cmake libncurses-dev libqrencode-dev
make --no-print-directory programs JOBS="${JOBS:-$(nproc)}"

mkdir -p run
# The help text, and the two files the About box points to.
cp -f quad.hlp docs/dro.txt docs/no_irq.gif run/
# No locale chosen at all (a fresh container): C.UTF-8, which every Debian has, gives the box
# lines and double-width numbers. A locale the user chose is kept.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ] && locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then
    export LC_CTYPE=C.UTF-8
fi
case "$(locale charmap 2>/dev/null)" in
UTF-8) ;;
*) echo "run.sh: the locale is not UTF-8, so the screens use ASCII lines; for box lines and" \
    "double-width numbers start me with LC_ALL=C.UTF-8 in a UTF-8 terminal" ;;
esac
cd run
exec ../build/dro-sim "$@"

#!/usr/bin/env bash
# The manual pages: no format warnings from man or groff, nothing from mandoc -Tlint (its
# style notes included), and every option a program's --help lists is in its page.
# Usage: man_pages.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for page in "$src"/man/*.1; do
    name=$(basename "$page" .1)
    warnings=$( { LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null; } 2>&1)
    [ -z "$warnings" ] || fail "$name.1, man: $warnings"
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$name.1, groff: $warnings"
    if command -v mandoc >/dev/null; then
        warnings=$(mandoc -Tlint "$page" 2>&1) || fail "$name.1, mandoc: $warnings"
    else
        fail "mandoc is not installed (apt-get install mandoc): the pages' lint cannot run"
    fi
    shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    grep -q "^NAME" <<<"$shown" && grep -qE "^ *$name +- " <<<"$shown" || fail "$name.1 has no NAME line for $name"
    if [ -x "$build/$name" ]; then
        # The options from --help (a leading "--word" on a line); dro may print none.
        options=$("$build/$name" --help 2>/dev/null | grep -oE '^ *--[a-z-]+' | tr -d ' ' | sort -u)
        for o in $options; do
            grep -q -- "$o" <<<"$shown" || fail "$name.1 does not describe $o, which $name --help lists"
        done
    fi
done
for prog in dro dro-sim dro-jog; do
    [ -f "$src/man/$prog.1" ] || fail "no manual page for $prog"
done
[ "$fails" = 0 ] && echo "manual pages: all checks pass"
exit $((fails > 0))

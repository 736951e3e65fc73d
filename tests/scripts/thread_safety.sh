#!/usr/bin/env bash
# The thread-safety marks refuse what they should: a snippet that touches a field the
# interrupt handler writes without the interrupt held off does not compile under clang's
# -Wthread-safety, the same access behind the guard or in a handler does, and g++ sees no
# marks at all. Usage: thread_safety.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
command -v clang++ >/dev/null || { echo "clang++ not found"; exit 77; }
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT

# name | expected (refused or clean) | body of a function in the main loop
cases='unguarded read|refused|return channel[0].changed;
unguarded write|refused|encoder[1].count = 2.0L; return 0;
unguarded revolutions|refused|return rotary[2].revolutions;
unguarded handler reader|refused|reader::irq_reader.last_byte = -1; return 0;
decoder without the guard|refused|decode_sample(0u, reader::poll); return 0;
behind the guard|clean|platform::interrupts_off guard; encoder[1].count = 2.0L; return channel[0].changed;
in a handler|clean|platform::handler_entry(); return channel[0].errors > 0;
a field of the main loop|clean|return channel[0].places;'

while IFS='|' read -r name expected body; do
    file=$tmp/snippet.cpp
    printf '#include "acquire/readers.h"\n#include "platform/platform.h"\nint touch();\nint touch() { %s }\n' "$body" >"$file"
    out=$(clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$src/src" "$file" 2>&1)
    rc=$?
    case $expected in
        refused)
            if [ $rc = 0 ]; then fail "$name: clang accepted '$body'";
            elif ! grep -q "requires holding interrupt flag" <<<"$out"; then fail "$name: refused for another reason: $out"; fi ;;
        clean) [ $rc = 0 ] || fail "$name: clang refused '$body': $out" ;;
    esac
    # Other compilers see no marks: every snippet compiles with all warnings as errors.
    if command -v g++ >/dev/null; then
        out=$(g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$src/src" "$file" 2>&1) || fail "$name: g++ refused it: $out"
    fi
done <<<"$cases"
[ "$fails" = 0 ] && echo "thread-safety marks: all checks pass"
exit $((fails > 0))

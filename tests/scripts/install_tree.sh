#!/usr/bin/env bash
# cmake --install into a DESTDIR: exactly the programs, their data, the documents and the
# manual pages, in their places under the configured prefix; then `make uninstall`'s script
# removes exactly those again. Usage: install_tree.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "no install prefix in $build/CMakeCache.txt"; exit 1; }
if ! DESTDIR=$tmp/stage cmake --install "$build" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    exit 1
fi
root=$tmp/stage$prefix
expected="bin/dro
bin/dro-jog
bin/dro-sim
share/doc/dro/README.md
$(cd "$src" && ls docs/*.md docs/*.png docs/dro.txt docs/house.svg docs/screens/*.png docs/screens/web/*.png 2>/dev/null | sed 's|^|share/doc/dro/|')
share/dro/dro.txt
$(cd "$src" && find examples -type f | sed 's|^|share/dro/|')
share/dro/no_irq.gif
$(for f in dro-counter-avr.hex dro-counter-stm32.bin; do [ -f "$build/firmware/images/$f" ] && echo "share/dro/firmware/$f"; done)
share/dro/quad.hlp
share/man/man1/dro-jog.1
share/man/man1/dro-sim.1
share/man/man1/dro.1"
got=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(grep . <<<"$expected" | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$got"))"
for p in dro dro-sim dro-jog; do
    [ -x "$root/bin/$p" ] || fail "bin/$p is not executable"
done
cmp -s "$src/quad.hlp" "$root/share/dro/quad.hlp" || fail "share/dro/quad.hlp is not the project's copy"
for f in dro.txt no_irq.gif; do
    cmp -s "$src/docs/$f" "$root/share/dro/$f" || fail "share/dro/$f is not the project's copy"
done
# The pages name the data folder of this prefix, where help looks for quad.hlp.
grep -q "$prefix/share/dro/examples" "$root/share/man/man1/dro-sim.1" || fail "dro-sim.1 does not name $prefix/share/dro"
grep -q "$prefix/share/dro/quad.hlp" "$root/share/man/man1/dro.1" || fail "dro.1 does not name $prefix/share/dro/quad.hlp"
grep -q "$prefix/share/doc/dro" "$root/share/man/man1/dro.1" || fail "dro.1 does not name $prefix/share/doc/dro"
cmp -s "$src/README.md" "$root/share/doc/dro/README.md" || fail "share/doc/dro/README.md is not the project's copy"
# The installed documents' links to pictures and to each other hold where they are installed.
for doc in "$root/share/doc/dro/README.md" "$root"/share/doc/dro/docs/*.md; do
    [ -f "$doc" ] || continue
    while read -r link; do
        [ -e "$(dirname "$doc")/$link" ] || fail "${doc#"$root"/} links $link, which is not installed"
    done < <(grep -oE '\]\([^)# ]+' "$doc" | cut -c3- | grep -vE '^[a-z]+:')
done
# Nothing lands outside the DESTDIR's prefix.
[ "$(cd "$tmp/stage" && find . -type f | grep -vc "^\.$prefix/")" = 0 ] || fail "files outside $prefix"

# Uninstalled: every file the install put there is gone, with the program's own folders;
# what others put beside them stays.
mkdir -p "$root/share/man/man1" && echo other >"$root/bin/other" && echo other >"$root/share/man/man1/other.1"
if ! DESTDIR=$tmp/stage cmake -DMANIFEST="$build/install_manifest.txt" -P "$src/cmake/uninstall.cmake" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    fail "uninstall failed"
fi
left=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$left" = "bin/other
share/man/man1/other.1" ] || fail "after uninstall: $left"
for d in share/dro share/doc/dro; do [ ! -e "$root/$d" ] || fail "uninstall left $d"; done
[ -d "$root/bin" ] || fail "uninstall removed bin"
[ "$fails" = 0 ] && echo "install tree: all checks pass"
exit $((fails > 0))

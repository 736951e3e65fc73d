#!/usr/bin/env bash
# The shipped documents: dro.txt plain ASCII within 80 columns, no_irq.gif a GIF, and every
# picture the README shows present. Usage: docs.sh SOURCE_DIR
set -uo pipefail
src=$1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

txt=$src/docs/dro.txt
LC_ALL=C grep -n '[^ -~]' "$txt" && fail "dro.txt has characters other than printable ASCII (tabs included)"
wide=$(awk 'length > 80 { print FNR ": " length }' "$txt")
[ -z "$wide" ] || fail "dro.txt lines over 80 columns: $wide"
[ "$(head -c 6 "$src/docs/no_irq.gif")" = GIF89a ] || [ "$(head -c 6 "$src/docs/no_irq.gif")" = GIF87a ] ||
    fail "no_irq.gif is not a GIF"
while read -r picture; do
    [ -s "$src/$picture" ] || fail "README shows $picture, which is missing"
done < <(grep -oE '!\[[^]]*\]\([^)]+\)' "$src/README.md" | sed -E 's/.*\(([^)]+)\)/\1/')
[ "$fails" = 0 ] && echo "documents: all checks pass"
exit $((fails > 0))

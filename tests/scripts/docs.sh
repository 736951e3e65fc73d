#!/usr/bin/env bash
# The shipped documents: dro.txt plain ASCII within 80 columns, no_irq.gif a GIF, and every
# picture and document the README and docs/*.md link to present. Usage: docs.sh SOURCE_DIR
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
# Every picture and page the README and docs/*.md link to is there (paths from the document).
for doc in "$src/README.md" "$src"/docs/*.md; do
    while read -r link; do
        [ -s "$(dirname "$doc")/$link" ] || fail "${doc#"$src"/} links $link, which is missing"
    done < <(grep -oE '\]\([^)# ]+' "$doc" | cut -c3- | grep -vE '^[a-z]+:')
done
[ "$fails" = 0 ] && echo "documents: all checks pass"
exit $((fails > 0))

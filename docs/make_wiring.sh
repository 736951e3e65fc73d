#!/usr/bin/env bash
# Renders the wiring diagram wiring.svg to no_irq.gif (shipped, named by the About box) and
# no_irq.png (for the README). Needs rsvg-convert (librsvg2-bin) and python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert --background-color=white -o "$tmp/wiring.png" wiring.svg
/usr/bin/python3 - "$tmp/wiring.png" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
img.save("no_irq.png", optimize=True)
img.convert("P", palette=Image.ADAPTIVE, colors=64).save("no_irq.gif", optimize=True)
PY
echo "docs/no_irq.gif, docs/no_irq.png: $(/usr/bin/python3 -c 'from PIL import Image; print(*Image.open("no_irq.gif").size)')"

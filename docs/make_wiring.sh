#!/usr/bin/env bash
# Renders the wiring diagrams: wiring.svg (the parallel port) to no_irq.gif (shipped, named
# by the About box) and no_irq.png (for the README), and adapter_wiring.svg (the counter
# adapter) to adapter_wiring.png. Needs rsvg-convert (librsvg2-bin) and python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert --background-color=white -o "$tmp/wiring.png" wiring.svg
rsvg-convert --background-color=white -o "$tmp/adapter_wiring.png" adapter_wiring.svg
/usr/bin/python3 - "$tmp/wiring.png" "$tmp/adapter_wiring.png" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
img.save("no_irq.png", optimize=True)
img.convert("P", palette=Image.ADAPTIVE, colors=64).save("no_irq.gif", optimize=True)
Image.open(sys.argv[2]).convert("RGB").save("adapter_wiring.png", optimize=True)
PY
echo "docs/no_irq.gif, docs/no_irq.png: $(/usr/bin/python3 -c 'from PIL import Image; print(*Image.open("no_irq.gif").size)')"
echo "docs/adapter_wiring.png: $(/usr/bin/python3 -c 'from PIL import Image; print(*Image.open("adapter_wiring.png").size)')"

#!/usr/bin/env bash
# The house drawn from the build: CMake's own graph of the targets (cmake --graphviz), cut
# to the rooms of docs/floors.txt, each floor a row, the top floor at the top.
#   docs/house.sh          writes docs/house.svg (needs dot, Debian's graphviz)
#   docs/house.sh links    prints the rooms' links, "FROM TO" a line
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every link between two targets named dro*: the rooms, the programs, and a room not yet
# placed (which the floors test then names).
links() {
    cat >"$tmp/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
OPTIONS
    cmake -S "$src" -B "$tmp/build" -DDRO_TESTS=OFF -DDRO_BENCH=OFF --graphviz="$tmp/targets.dot" >"$tmp/cmake.log" 2>&1 ||
        { cat "$tmp/cmake.log" >&2; exit 1; }
    # Lines such as:   "node7" -> "node8"  // dro_acquire -> dro_console
    sed -nE 's|.*// (dro[^ ]*) -> (dro[^ ]*)$|\1 \2|p' "$tmp/targets.dot" | sort -u
}

if [[ ${1-} == links ]]; then
    links
    exit 0
fi

command -v dot >/dev/null || { echo "docs/house.sh: needs dot (apt-get install graphviz)" >&2; exit 1; }
links >"$tmp/links"
{
    echo 'digraph house {'
    echo '  graph [rankdir=TB, ranksep=0.6, nodesep=0.3, fontname="Helvetica", label="The house: rooms on their floors, arrows to the rooms each links", labelloc=t];'
    echo '  node [shape=box, style="rounded,filled", fillcolor="#eef3fb", fontname="Helvetica", fontsize=11];'
    echo '  edge [color="#556677", arrowsize=0.6];'
    awk '$1 ~ /^[0-9]+$/ { room[$2] = $1; dir[$2] = $3 }
         FILENAME == ARGV[2] { used[$1] = 1; used[$2] = 1; next }
         END {
             for (r in room) if (r in used) floors[room[r]] = floors[room[r]] " \"" r "\""
             for (f = 1; f <= 20; f++) if (f in floors) {
                 printf "  subgraph floor%d { rank=same; \"floor %d\" [shape=plaintext, style=\"\", fontcolor=\"#888888\"];%s; }\n", f, f, floors[f]
             }
             for (f = 20; f > 1; f--) if (f in floors) for (g = f - 1; g >= 1; g--) if (g in floors) {
                 printf "  \"floor %d\" -> \"floor %d\" [style=invis];\n", f, g; break
             }
             for (r in room) if (r in used) printf "  \"%s\" [label=\"%s\\nsrc/%s\"];\n", r, r, dir[r]
         }' "$here/floors.txt" "$tmp/links"
    # An arrow that does not go down a floor is drawn red (the floors test fails on it).
    awk 'FILENAME == ARGV[1] { if ($1 ~ /^[0-9]+$/) floor[$2] = $1; next }
         { printf "  \"%s\" -> \"%s\"%s;\n", $1, $2, (floor[$1] > floor[$2] ? "" : " [color=red, penwidth=2]") }' \
        "$here/floors.txt" "$tmp/links"
    echo '}'
} >"$tmp/house.gv"
dot -Tsvg "$tmp/house.gv" >"$here/house.svg"
echo "wrote $here/house.svg"

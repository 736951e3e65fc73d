#!/usr/bin/env bash
# The Debian packages of this tree, dro_VERSION_ARCH.deb and dro-firmware_VERSION_all.deb:
# `dpkg-buildpackage -us -uc -b` in a copy of the sources (the files git knows, as they are
# now) in OUT_DIR/dro-VERSION, so the packages and the .changes land in OUT_DIR. The
# Maintainer comes from DEBFULLNAME and DEBEMAIL where they are set. DEB_BUILD_OPTIONS
# passes through (nocheck: no tests); JOBS jobs in parallel (default: nproc).
# Usage: build_deb.sh OUT_DIR     (make deb)
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: build_deb.sh OUT_DIR}
jobs=${JOBS:-$(nproc)}
for tool in dpkg-buildpackage dpkg-checkbuilddeps dh; do
    command -v $tool >/dev/null || { echo "build_deb.sh: $tool is not installed (apt-get install dpkg-dev debhelper)"; exit 1; }
done
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree=$out/dro-$version
rm -rf "$tree" "$out"/dro_* "$out"/dro-firmware_*
mkdir -p "$tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files --cached --others --exclude-standard | while read -r f; do
        [[ -e $f ]] && printf '%s\n' "$f"; done | tar -cf - -T -) | tar -xf - -C "$tree"
else
    (cd "$src" && tar -cf - --exclude='./build*' --exclude=./run --exclude=./obj-\* .) | tar -xf - -C "$tree"
fi

if [[ -n ${DEBEMAIL:-} ]]; then
    # DEBEMAIL may hold the name too ("Name <address>"), as dch reads it.
    if [[ $DEBEMAIL == *"<"* ]]; then who=$DEBEMAIL
    else who="${DEBFULLNAME:-$(getent passwd "$(id -un)" | cut -d: -f5 | cut -d, -f1)} <$DEBEMAIL>"; fi
    sed -i "s|^Maintainer: .*|Maintainer: $who|" "$tree/debian/control"
    sed -i "s|^ -- [^<]*<[^>]*>| -- $who|" "$tree/debian/changelog"
fi

cd "$tree" || exit 1
if ! deps=$(dpkg-checkbuilddeps 2>&1); then
    echo "build_deb.sh: $deps"
    exit 3
fi
if ! dpkg-buildpackage -us -uc -b -j"$jobs" >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log"
    echo "build_deb.sh: dpkg-buildpackage failed (the whole log: $out/build.log)"
    exit 1
fi
cd "$out" && ls dro_*.deb dro-firmware_*.deb dro_*.changes

#!/usr/bin/env bash
# The Debian package as `make deb` builds it, looked into without installing it: its files in
# their places under /usr, the manual pages compressed and naming /usr/share/dro, the
# binaries stripped, the copyright there, and the libraries it needs as its dependencies.
# (scripts/deb_check.sh installs it with apt and removes it: as root, by hand.)
# Usage: deb_contents.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
for tool in dpkg-deb dpkg-shlibdeps cpack readelf gzip; do
    command -v $tool >/dev/null || { echo "$tool is not installed"; exit 1; }
done
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pkg=$build/deb-contents  # kept between runs, so a second run builds only what changed
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

generator=()
[[ -f $pkg/CMakeCache.txt ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
if ! { cmake -S "$src" -B "$pkg" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DDRO_TESTS=OFF -DDRO_DEB=ON && cmake --build "$pkg" -j 4 &&
        (cd "$pkg" && rm -f dro_*.deb && cpack -G DEB); } >"$tmp/log" 2>&1; then
    tail -n 40 "$tmp/log"
    exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$pkg/CMakeCache.txt")
deb=$pkg/dro_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "FAIL: no $deb; cpack made: $(ls "$pkg"/*.deb 2>/dev/null)"; exit 1; }

# The files, each where Debian looks for it.
expected="./usr/bin/dro
./usr/bin/dro-jog
./usr/bin/dro-sim
$(cd "$src" && for f in README.md docs/*.md; do [[ -f $f ]] && echo "./usr/share/doc/dro/${f##*/}"; done)
./usr/share/doc/dro/copyright
./usr/share/dro/dro.txt
$(cd "$src" && find examples -type f | sed 's|^|./usr/share/dro/|')
./usr/share/dro/no_irq.gif
./usr/share/dro/quad.hlp
./usr/share/man/man1/dro-jog.1.gz
./usr/share/man/man1/dro-sim.1.gz
./usr/share/man/man1/dro.1.gz"
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<<"$expected")
[[ $got == "$expected" ]] || fail "the package's files differ:
$(diff <(echo "$expected") <(echo "$got"))"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $2 != "root/root" { print }' | grep . && fail "files not owned by root"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dro && $(field Version) == "$version" ]] || fail "package $(field Package) $(field Version)"
depends=$(field Depends)
for lib in libc6 libncursesw6 libstdc++6; do
    [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no Maintainer or Description"
wide=$(field Description | awk 'length > 79')
[[ -z $wide ]] || fail "Description lines over 79 columns: $wide"

# Unpacked: stripped binaries, the pages, the data as in the sources.
dpkg-deb -x "$deb" "$tmp/root"
for p in dro dro-sim dro-jog; do
    readelf -S "$tmp/root/usr/bin/$p" | grep -qE '\.(symtab|debug_info)' && fail "usr/bin/$p is not stripped"
done
"$tmp/root/usr/bin/dro-sim" --version | grep -qx "dro-sim $version" || fail "the packaged dro-sim --version is wrong"
for page in dro dro-sim dro-jog; do
    gz=$tmp/root/usr/share/man/man1/$page.1.gz
    gzip -t "$gz" || fail "$page.1.gz is not gzip"
    zcat "$gz" | grep -q '/usr/local' && fail "$page.1 names /usr/local in a /usr package"
done
zcat "$tmp/root/usr/share/man/man1/dro.1.gz" | grep -q /usr/share/dro/quad.hlp || fail "dro.1 does not name /usr/share/dro/quad.hlp"
shown=$(zcat "$tmp/root/usr/share/man/man1/dro.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=80 man -l - 2>&1)
[[ $shown == *"digital readout for machine tools"* ]] || fail "dro.1 from the package does not show: $shown"
cmp -s "$src/quad.hlp" "$tmp/root/usr/share/dro/quad.hlp" || fail "quad.hlp is not the project's copy"
cmp -s "$src/README.md" "$tmp/root/usr/share/doc/dro/README.md" || fail "README.md is not the project's copy"
# The help viewer looks for the installed copy where the package puts it.
grep -qa /usr/share/dro/quad.hlp "$tmp/root/usr/bin/dro" || fail "dro does not look for /usr/share/dro/quad.hlp"
[ "$fails" = 0 ] && echo "Debian package: all checks pass ($(basename "$deb"), Depends: $depends)"
exit $((fails > 0))

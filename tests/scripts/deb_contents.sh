#!/usr/bin/env bash
# The Debian packages as `make deb` builds them (dpkg-buildpackage, scripts/build_deb.sh),
# looked into without installing them: their files in their places under /usr, the manual
# pages compressed and naming /usr/share/dro, the binaries stripped and hardened, the
# firmware images in dro-firmware, the libraries as dependencies; the source package; and
# lintian --pedantic on all of them with no error or warning (but the placeholder maintainer
# address while DEBEMAIL is unset).
# The package's own test run is left out (nocheck): the run this test is part of runs the
# same tests on the same sources. (scripts/deb_check.sh installs it with apt: as root.)
# Usage: deb_contents.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
[[ -z ${DRO_PACKAGE_BUILD:-} ]] || { echo "skipped: inside a package build, which this test would start again"; exit 77; }
# Outside CI a missing tool skips; CI (./test.sh installs them all) fails.
missing() {
    echo "$1"
    [[ ${CI:-} == true ]] && exit 1
    exit 77
}
for tool in dpkg-buildpackage dh lintian readelf gzip; do
    command -v $tool >/dev/null || missing "skipped: $tool is not installed (./test.sh installs it)"
done
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
out=$build/deb-contents
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" JOBS=${DRO_DEB_JOBS:-4} \
    bash "$src/scripts/build_deb.sh" "$out" >"$tmp/log" 2>&1
case $? in
0) ;;
3) missing "skipped: $(cat "$tmp/log")" ;;
*) cat "$tmp/log"; exit 1 ;;
esac
version=$(sed -n 's/^project(dro VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=$out/dro_${version}_$arch.deb
fw=$out/dro-firmware_${version}_all.deb
for f in "$deb" "$fw"; do
    [[ -f $f ]] || { echo "FAIL: no $(basename "$f") (CMakeLists.txt's version and debian/changelog's must agree); made: $(ls "$out")"; exit 1; }
done

# The files, each where Debian looks for it.
expected="./usr/bin/dro
./usr/bin/dro-jog
./usr/bin/dro-sim
./usr/share/doc/dro/README.md
$(cd "$src" && ls docs/*.md docs/*.png docs/dro.txt docs/house.svg docs/screens/*.png docs/screens/web/*.png 2>/dev/null | sed 's|^|./usr/share/doc/dro/|')
./usr/share/doc/dro/changelog.gz
./usr/share/doc/dro/copyright
./usr/share/dro/dro.txt
$(cd "$src" && find examples -type f | sed 's|^|./usr/share/dro/|')
./usr/share/dro/no_irq.gif
./usr/share/dro/quad.hlp
./usr/share/man/man1/dro-jog.1.gz
./usr/share/man/man1/dro-sim.1.gz
./usr/share/man/man1/dro.1.gz"
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort; }
got=$(files "$deb")
expected=$(LC_ALL=C sort <<<"$expected")
[[ $got == "$expected" ]] || fail "dro's files differ:
$(diff <(echo "$expected") <(echo "$got"))"
expected="./usr/share/doc/dro-firmware/changelog.gz
./usr/share/doc/dro-firmware/copyright
./usr/share/dro/firmware/dro-counter-avr.hex
./usr/share/dro/firmware/dro-counter-stm32.bin"
got=$(files "$fw")
[[ $got == "$expected" ]] || fail "dro-firmware's files differ:
$(diff <(echo "$expected") <(echo "$got"))"
for f in "$deb" "$fw"; do
    dpkg-deb -c "$f" | awk '$2 != "root/root" { print }' | grep . && fail "$(basename "$f"): files not owned by root"
done

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dro && $(field Version) == "$version" ]] || fail "package $(field Package) $(field Version)"
depends=$(field Depends)
for lib in libc6 libncursesw6 libstdc++6; do
    [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done
[[ $(field Suggests) == *dro-firmware* ]] || fail "dro does not suggest dro-firmware"
[[ $(field Description) == *"USB counter adapter"* ]] || fail "the description does not name the counter adapter"
for f in "$deb" "$fw"; do
    for name in Maintainer Section Priority Description; do
        [[ -n $(dpkg-deb -f "$f" $name) ]] || fail "$(basename "$f") has no $name"
    done
    wide=$(dpkg-deb -f "$f" Description | awk 'length > 79')
    [[ -z $wide ]] || fail "$(basename "$f"): Description lines over 79 columns: $wide"
done
[[ $(dpkg-deb -f "$fw" Architecture) == all ]] || fail "dro-firmware is not Architecture: all"

# Unpacked: stripped and hardened binaries, the pages, the data as in the sources.
dpkg-deb -x "$deb" "$tmp/root"
dpkg-deb -x "$fw" "$tmp/root"
for p in dro dro-sim dro-jog; do
    bin=$tmp/root/usr/bin/$p
    readelf -S "$bin" | grep -qE '\.(symtab|debug_info|comment)' && fail "usr/bin/$p is not stripped"
    readelf -h "$bin" | grep -q 'Type: *DYN' || fail "usr/bin/$p is not position-independent"
    readelf -l "$bin" | grep -q GNU_RELRO || fail "usr/bin/$p has no RELRO"
    readelf -d "$bin" | grep -qE 'BIND_NOW|FLAGS.*NOW' || fail "usr/bin/$p is not linked with -z now"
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
grep -qa /usr/share/dro/quad.hlp "$tmp/root/usr/bin/dro" || fail "dro does not look for /usr/share/dro/quad.hlp"
[[ $(head -c 1 "$tmp/root/usr/share/dro/firmware/dro-counter-avr.hex") == : ]] || fail "the AVR image is not Intel hex"
[[ -s $tmp/root/usr/share/dro/firmware/dro-counter-stm32.bin ]] || fail "the STM32 image is empty"

# The source package too, from the tree the build cleaned up after.
tree=$out/dro-$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
rm -f "$out"/dro_*.dsc "$out"/dro_*.tar.*
if ! { (cd "$tree" && debian/rules clean) && (cd "$out" && dpkg-source -b "$(basename "$tree")"); } >"$tmp/source.log" 2>&1; then
    cat "$tmp/source.log"
    fail "dpkg-source could not build the source package"
fi

# lintian on everything the build made. The placeholder maintainer address of debian/control
# is the one complaint allowed, and only while DEBEMAIL is unset.
lintian --pedantic --tag-display-limit 0 "$out"/dro_*.changes "$out"/dro_*.dsc >"$tmp/lintian" 2>&1
sed 's/^/  lintian: /' "$tmp/lintian"
allowed='^$'
[[ -z ${DEBEMAIL:-} ]] && allowed=' bogus-mail-host(-in-debian-changelog)? '
complaints=$(grep -E '^[EW]: ' "$tmp/lintian" | grep -vE "$allowed")
[[ -z $complaints ]] || fail "lintian: $complaints"
[ "$fails" = 0 ] && echo "Debian packages: all checks pass ($(basename "$deb"), $(basename "$fw"), Depends: $depends)"
exit $((fails > 0))

#!/usr/bin/env bash
# The Debian packages tried as a user on Debian would: `apt install ./dro_*.deb
# ./dro-firmware_*.deb`, then dro-sim --version, man dro, the firmware images, and `apt
# remove`, which must leave none of their files behind.
# As root. It changes the system it runs on, so no test runs it: `make deb-check` does, on
# this machine; with --fresh (DRO_FRESH=1 make deb-check) on a fresh Debian 12 made by
# debootstrap in build-deb/fresh (needs debootstrap and Debian's package mirror).
# Usage: deb_check.sh [--fresh] DRO.deb DRO-FIRMWARE.deb
set -uo pipefail
fresh=${DRO_FRESH:-}
[[ ${1-} == --fresh ]] && { fresh=1; shift; }
deb=${1:?usage: deb_check.sh [--fresh] DRO.deb DRO-FIRMWARE.deb}
fw=${2:?usage: deb_check.sh [--fresh] DRO.deb DRO-FIRMWARE.deb}
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
fw=$(cd "$(dirname "$fw")" && pwd)/$(basename "$fw")
for f in "$deb" "$fw"; do [[ -f $f ]] || { echo "no package $f (make deb builds it)"; exit 1; }; done
[[ $(id -u) == 0 ]] || { echo "deb_check.sh installs a package: run it as root"; exit 1; }
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
version=$(dpkg-deb -f "$deb" Version)

# Runs a command on the system under test: this one, or the fresh one.
root=
on() {
    if [[ -n $root ]]; then chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
    else DEBIAN_FRONTEND=noninteractive "$@"; fi
}

if [[ -n $fresh ]]; then
    command -v debootstrap >/dev/null || { echo "debootstrap is not installed: apt-get install debootstrap"; exit 1; }
    root=$(cd "$(dirname "$0")/.." && pwd)/build-deb/fresh
    if [[ ! -x $root/usr/bin/apt-get ]]; then
        rm -rf "$root"
        echo "== a fresh Debian 12 in $root (debootstrap, a few minutes)"
        debootstrap --variant=minbase bookworm "$root" >"$root.log" 2>&1 ||
            { tail -n 20 "$root.log"; echo "debootstrap failed"; exit 1; }
    fi
    mount -t proc proc "$root/proc"
    trap 'umount "$root/proc"' EXIT
    cp "$deb" "$fw" "$root/tmp/"
    pkg=/tmp/$(basename "$deb")
    fwpkg=/tmp/$(basename "$fw")
    # man is part of a standard installation; the minimal one has none.
    on apt-get install -y -q man-db >/dev/null || fail "cannot install man-db in the fresh system"
else
    pkg=$deb
    fwpkg=$fw
fi

on dpkg -s dro >/dev/null 2>&1 && { echo "dro is installed already: apt remove dro first"; exit 1; }
echo "== apt install $(basename "$deb") $(basename "$fw")"
on apt-get install -y -q "$pkg" "$fwpkg" >/tmp/deb_check.log 2>&1 || { cat /tmp/deb_check.log; fail "apt-get install failed"; }
files=$(on dpkg -L dro dro-firmware)
[[ $(on dpkg -s dro | sed -n 's/^Status: //p') == "install ok installed" ]] || fail "dro is not installed"
out=$(on dro-sim --version) && [[ $out == "dro-sim $version" ]] || fail "dro-sim --version said: $out"
out=$(on dro --version) && [[ $out == "dro $version" ]] || fail "dro --version said: $out"
page=$(on env MANPAGER=cat MANWIDTH=80 man dro 2>&1)
[[ $page == *"digital readout for machine tools"* && $page == *"/usr/share/dro/quad.hlp"* ]] ||
    fail "man dro did not show the page: $(head -n 5 <<<"$page")"
page=$(on env MANPAGER=cat man dro-sim 2>&1)
[[ $page == *"simulated PC"* ]] || fail "man dro-sim did not show the page"
# The help text where the help viewer looks for it.
on test -s /usr/share/dro/quad.hlp || fail "no /usr/share/dro/quad.hlp"
on test -s /usr/share/doc/dro/copyright || fail "no /usr/share/doc/dro/copyright"
# The package's own smoke test (debian/tests), as autopkgtest runs it.
smoke=$(cd "$(dirname "$0")/.." && pwd)/debian/tests/smoke
if [[ -n $root ]]; then cp "$smoke" "$root/tmp/smoke" && smoke=/tmp/smoke; fi
out=$(on sh "$smoke" 2>&1) || fail "debian/tests/smoke: $out"
# The adapter's images, to flash without the cross compilers.
on test -s /usr/share/dro/firmware/dro-counter-avr.hex || fail "no /usr/share/dro/firmware/dro-counter-avr.hex"
on test -s /usr/share/dro/firmware/dro-counter-stm32.bin || fail "no /usr/share/dro/firmware/dro-counter-stm32.bin"

echo "== apt remove dro dro-firmware"
on apt-get remove -y -q --purge dro dro-firmware >>/tmp/deb_check.log 2>&1 || { cat /tmp/deb_check.log; fail "apt-get remove failed"; }
on dpkg -s dro >/dev/null 2>&1 && fail "dro is still known to dpkg after the purge"
on dpkg -s dro-firmware >/dev/null 2>&1 && fail "dro-firmware is still known to dpkg after the purge"
left=
while read -r f; do
    [[ $f == /usr/bin/* || $f == /usr/share/dro* || $f == /usr/share/doc/dro* || $f == /usr/share/man/man1/dro* ]] || continue
    on test -e "$f" && left+=" $f"
done <<<"$files"
[[ -z $left ]] || fail "left after apt remove:$left"
[ "$fails" = 0 ] && echo "deb check: all checks pass$([[ -n $fresh ]] && echo " (on a fresh Debian 12)")"
exit $((fails > 0))

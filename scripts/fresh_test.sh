#!/usr/bin/env bash
# ./test.sh as a new user runs it: on a fresh minimal Debian 12 (debootstrap) holding nothing
# but the committed repository, as root, so test.sh itself installs every package it needs.
# As root; needs debootstrap and Debian's package mirror. The fresh system is kept in
# build-fresh/root, and each run starts from a clean copy of it.
# Usage: [JOBS=N] fresh_test.sh   (make test-fresh)
set -uo pipefail
cd "$(dirname "$0")/.."
src=$PWD
[[ $(id -u) == 0 ]] || { echo "fresh_test.sh makes a chroot: run it as root"; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is not installed: apt-get install debootstrap"; exit 1; }
base=$src/build-fresh/base
root=$src/build-fresh/root
if [[ ! -x $base/usr/bin/apt-get ]]; then
    rm -rf "$base"
    mkdir -p "$base"
    echo "== a fresh Debian 12 in $base (debootstrap, a few minutes)"
    debootstrap --variant=minbase bookworm "$base" >"$base.log" 2>&1 ||
        { tail -n 20 "$base.log"; echo "debootstrap failed"; exit 1; }
fi
rm -rf "$root"
cp -a "$base" "$root"
mkdir -p "$root/root/dro"
git archive HEAD | tar -x -C "$root/root/dro"

# The host's /dev (its pseudo-terminals for tmux), /proc and /sys.
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}"; done
}
trap cleanup EXIT
mount_in() { mount "$@" && mounted+=("${@: -1}"); }
mount_in -t proc proc "$root/proc"
mount_in --rbind /dev "$root/dev"
mount_in -t sysfs sysfs "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "== ./test.sh in the fresh Debian 12 ($(date -u +%H:%M:%S))"
start=$(date +%s)
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
    TERM=xterm-256color ${JOBS:+JOBS=$JOBS} bash -c 'cd /root/dro && ./test.sh' </dev/null
rc=$?
echo "== fresh Debian 12: ./test.sh ended with status $rc after $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"
exit $rc

# Installs the Debian packages a top-level script needs that are missing (sourced by run.sh
# and test.sh). Assumes only bash and the Debian base system: no make, no compiler.

# The command that runs apt-get as root: nothing when we are root, else sudo.
_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "$script_name: installing needs root: run me as root, or install sudo" >&2
        return 1
    fi
}

# The packages among "$@" that dpkg does not have installed, one a line.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || echo "$p"
    done
}

# need_packages WHY PACKAGE...: says what it installs and why, then asks apt-get to (with
# no question in CI or without a terminal).
need_packages() {
    local why=$1
    shift
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        echo "$script_name: this is not a Debian system (no dpkg-query/apt-get); install the" \
            "equivalents of these Debian packages yourself: $*" >&2
        return 1
    fi
    local missing
    missing=$(missing_packages "$@" | tr '\n' ' ')
    missing=${missing% }
    [ -z "$missing" ] && return 0
    echo "$script_name: $why needs these Debian packages, which are missing:"
    echo "    $missing"
    local yes=() frontend=
    if [ "${CI:-}" = true ] || ! [ -t 0 ]; then
        yes=(-y)
        frontend=noninteractive
        echo "$script_name: installing them with apt-get (no questions asked: CI or no terminal)"
    else
        echo "$script_name: installing them with apt-get, which asks first"
    fi
    _as_root env DEBIAN_FRONTEND=noninteractive apt-get update || return 1
    # shellcheck disable=SC2086  # one word a package
    _as_root env ${frontend:+DEBIAN_FRONTEND=$frontend} apt-get install "${yes[@]}" $missing ||
        return 1
    missing=$(missing_packages "$@" | tr '\n' ' ')
    if [ -n "$missing" ]; then
        echo "$script_name: still missing after apt-get: $missing" >&2
        return 1
    fi
}

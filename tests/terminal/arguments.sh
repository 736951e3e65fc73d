#!/usr/bin/env bash
# The front doors' own arguments: --help and --version answer and exit 0 before the port,
# the terminal or encode.cfg is touched (no terminal here, an empty folder); any other
# argument to dro is a one-line usage error with status 2.
set -u
build=$(cd "$1" && pwd)
version=$(sed -n 's/^project(dro VERSION \([0-9.]*\).*/\1/p' "$2/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

# run PROGRAM ARGS...: status, standard output and standard error of one run.
run() {
    "$build/$@" </dev/null >out 2>err
    status=$?
}

for program in dro dro-sim; do
    [[ -x $build/$program ]] || fail "no $program in $build"
    run "$program" --version
    [[ $status == 0 && $(cat out) == "$program $version" && ! -s err ]] ||
        fail "$program --version: status $status, '$(cat out)', '$(cat err)'"
    run "$program" --help
    [[ $status == 0 && $(head -n 1 out) == "usage: $program "* && ! -s err ]] ||
        fail "$program --help: status $status, '$(head -n 1 out)', '$(cat err)'"
    grep -q -- "--version" out || fail "$program --help does not list --version"
done

# dro: whatever else it is given.
cases=("port" "--help --version" "--version extra" "-h" "--verbose" "")
for args in "${cases[@]}"; do
    read -r -a argv <<<"$args"
    [[ -z $args ]] && argv=("")
    run dro "${argv[@]}"
    [[ $status == 2 ]] || fail "dro $args: status $status, expected 2"
    [[ ! -s out ]] || fail "dro $args wrote to standard output: $(cat out)"
    [[ $(wc -l <err) == 1 && $(cat err) == "dro: "*"usage: dro [--counter DEVICE | --help | --version]"* ]] ||
        fail "dro $args: not a one-line usage error: $(cat err)"
done

# None of it touched the folder (encode.cfg is written only by a run of the readout).
[[ -z $(ls -A) || $(ls -A | sort | tr '\n' ' ') == "err out " ]] || fail "files left: $(ls -A)"
echo "ok"

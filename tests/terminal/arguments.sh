#!/usr/bin/env bash
# The front doors' own arguments: --help and --version (and -h, -V) answer and exit 0
# before the port, the terminal or encode.cfg is touched (no terminal here, an empty
# folder); any other argument to dro is a one-line usage error with status 2. Every help
# line fits an 80-column terminal, and lists the help and version options.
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

for program in dro dro-sim dro-jog; do
    [[ -x $build/$program ]] || fail "no $program in $build"
    for v in --version -V; do
        run "$program" $v
        [[ $status == 0 && $(cat out) == "$program $version" && ! -s err ]] ||
            fail "$program $v: status $status, '$(cat out)', '$(cat err)'"
    done
    run "$program" -h
    cp out short_help
    run "$program" --help
    [[ $status == 0 && $(head -n 1 out) == "usage: $program "* && ! -s err ]] ||
        fail "$program --help: status $status, '$(head -n 1 out)', '$(cat err)'"
    cmp -s out short_help || fail "$program -h differs from $program --help"
    for o in "--help, -h" "--version, -V"; do
        grep -q -- "^ *$o " out || fail "$program --help does not list $o"
    done
    wide=$(awk 'length($0) > 80 { printf "line %d has %d columns; ", NR, length($0) }' out)
    [[ -z $wide ]] || fail "$program --help: $wide"
    grep -q "man $program" out || fail "$program --help does not point at man $program"
    ! grep -qi "readme" out || grep -q "/usr/share/doc/dro" out ||
        fail "$program --help names the README but not where it is installed"
done
rm -f short_help

# dro-sim and dro-jog: a bad option is one line naming it, with status 2.
while IFS='|' read -r program args expected; do
    read -r -a argv <<<"$args"
    run "$program" "${argv[@]}"
    [[ $status == 2 && ! -s out && $(cat err) == "$expected" ]] ||
        fail "$program $args: status $status, '$(cat err)', expected '$expected'"
done <<'CASES'
dro-sim|--speed 3|dro-sim: unknown option '--speed' (dro-sim --help lists them)
dro-sim|-x|dro-sim: unknown option '-x' (dro-sim --help lists them)
dro-sim|--motion|dro-sim: --motion needs a value (dro-sim --help)
dro-sim|--paced=yes|dro-sim: --paced takes no value
dro-sim|--web|dro-sim: --web needs [ADDR:]PORT (8080, or 0.0.0.0:8080 for every network)
dro-sim|--web 70000|dro-sim: --web takes [ADDR:]PORT with PORT from 0 (any free one) to 65535, not '70000'
dro-sim|--web shop-pc:80|dro-sim: --web takes [ADDR:]PORT with ADDR an IP address (0.0.0.0, 192.168.1.20, [::1]) or localhost, not 'shop-pc:80'
dro-sim|--web-control|dro-sim: --web-control goes with --web [ADDR:]PORT
dro-sim|--web 1 --web 2|dro-sim: --web is given twice
dro-jog|--speed|dro-jog: unknown option '--speed' (try --help)
dro-jog|-x|dro-jog: unknown option '-x' (try --help)
dro-jog|extra|dro-jog: unknown option 'extra' (try --help)
dro-jog|--link|dro-jog: --link needs a name
dro-jog|--link=a/b|dro-jog: --link takes 1 to 32 letters, digits, '-' or '_', not 'a/b'
CASES

# dro: whatever else it is given.
cases=("port" "--help --version" "--version extra" "-x" "-hV" "--verbose" "--help=x" "")
for args in "${cases[@]}"; do
    read -r -a argv <<<"$args"
    [[ -z $args ]] && argv=("")
    run dro "${argv[@]}"
    [[ $status == 2 ]] || fail "dro $args: status $status, expected 2"
    [[ ! -s out ]] || fail "dro $args wrote to standard output: $(cat out)"
    [[ $(wc -l <err) == 1 && $(cat err) == "dro: "*"usage: dro [--counter DEVICE] [--web [ADDR:]PORT [--web-control]] | --help | --version"* ]] ||
        fail "dro $args: not a one-line usage error: $(cat err)"
done

# None of it touched the folder (encode.cfg is written only by a run of the readout).
[[ -z $(ls -A) || $(ls -A | sort | tr '\n' ' ') == "err out " ]] || fail "files left: $(ls -A)"
echo "ok"

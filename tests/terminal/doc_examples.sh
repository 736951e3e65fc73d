#!/usr/bin/env bash
# Every example the README, the documents of docs/ and the manual pages give is run here, so
# the documents cannot drift from the program. An example is marked by a comment just before it,
#   README, docs/*.md: <!-- example: run ARGS ; keys K... ; jog K... ; shows LINE, LINE... ; says TEXT, TEXT... -->
#   man pages:  .\" example: (the same fields)
# run: dro-sim's options (examples/ and the installed examples folder are the source's
# examples/); file NAME: LINE | LINE...: a file made in the working folder first (a motion
# script); keys: tmux key names typed into dro-sim from the main menu, one by one; jog:
# keys typed into dro-jog in a second window; shows: lines the screen must show (read as
# plain text, runs of blanks as one); fails: instead, the one line dro-sim refuses the
# options with (status 2); says: texts the document must say within the lines after the
# mark (by default the shows lines, or the fails line). A code block right after the mark
# must be the screen itself. DRO_DOC_PRINT=1 prints each screen, to paste into a document.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/terminal/journey_lib.bash"

# A document's text read as plain words: roff escapes and fonts gone, fullwidth forms as
# ASCII, runs of blanks as one.
plain_text() {
    sed -E 's/`//g; s/\\-/-/g; s/\\f[BIRP]//g; s/^\.(B|I|BR|RB|IR|BI|RI) //; s/^\.[A-Za-z]+.*$//; s/\\ / /g' |
        perl -CS -pe 'tr/\x{FF01}-\x{FF5E}/\x{21}-\x{7E}/; s/[ \t]+/ /g'
}

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

# The screen, each line's trailing blanks dropped, trailing blank lines dropped.
screen_block() { screen | sed -E 's/ +$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

both_screens() { screen; jog_screen; }

# The screen given read as narrow() reads it, each line's trailing blanks dropped.
narrowed() { perl -CS -pe 'tr/\x{FF01}-\x{FF5E}/\x{21}-\x{7E}/; s/ +/ /g; s/^ //; s/ +$//' <<<"$1"; }

# Whether every line after the first argument is a line of the screen it gives.
missing=
has_lines() {
    local s=$'\n'$(narrowed "$1")$'\n' want
    shift
    missing=
    for want in "$@"; do [[ $s == *$'\n'"$want"$'\n'* ]] || missing=$want; done
    [[ -z $missing ]]
}

# Waits until every line given is a line of the narrowed screen.
wait_lines() {
    local deadline=$((SECONDS + timeout_s))
    while ((SECONDS < deadline)); do
        has_lines "$(screen)" "$@" && return 0
        sleep 0.1
    done
    fail "$where: the screen never showed the line '$missing'"
}

# The screen of each run made, by what made it.
declare -A run_screens

examples=0
run_example() {
    local doc=$1 line=$2 mark=$3 field name value
    local args= keys= jog= shows= says= fails= files=()
    IFS=';' read -ra fields <<<"$mark"
    for field in "${fields[@]}"; do
        field=$(trim "$field")
        name=${field%% *}
        value=$(trim "${field#"$name"}")
        case $name in
        run) args=$value ;;
        keys) keys=$value ;;
        jog) jog=$value ;;
        shows) shows=$value ;;
        fails) fails=$value ;;
        file) files+=("$value") ;;
        says) says=$value ;;
        *) fail "$doc:$line: unknown field '$name' in the example mark" ;;
        esac
    done
    where="$doc:$line"
    [[ $args == dro-sim* ]] || fail "$where: the example does not run dro-sim: '$args'"
    [[ -n $shows || -n $fails ]] || fail "$where: the example shows nothing to compare"
    local -a show_lines say_texts argv
    IFS=',' read -ra show_lines <<<"$shows"
    for i in "${!show_lines[@]}"; do show_lines[i]=$(trim "${show_lines[i]}"); done
    if [[ -n $says ]]; then
        IFS=',' read -ra say_texts <<<"$says"
        for i in "${!say_texts[@]}"; do say_texts[i]=$(trim "${say_texts[i]}"); done
    elif [[ -n $fails ]]; then
        say_texts=("$fails")
    else
        say_texts=("${show_lines[@]}")
    fi

    # What the document says after the mark (a code block is compared whole, below).
    local after has_block=
    [[ -z $fails && $(sed -n "$((line + 1)),$((line + 3))p" "$src/$doc") == *'```'* ]] && has_block=1
    after=$(tail -n +"$((line + 1))" "$src/$doc" | head -n 40 | plain_text | tr '\n' ' ' | tr -s ' ')
    for text in "${say_texts[@]}"; do
        [[ -n $has_block || $after == *"$text"* ]] || fail "$where: the document does not say '$text' after the mark"
    done

    read -ra argv <<<"${args#dro-sim}"
    for i in "${!argv[@]}"; do
        argv[i]=$(sed -E "s|^(/usr/local/share/dro/)?examples/|$src/examples/|" <<<"${argv[i]}")
    done
    local f
    for f in "${files[@]}"; do
        tr '|' '\n' <<<"$(trim "${f#*:}")" | sed -E 's/^ +//; s/ +$//' >"$work/$(trim "${f%%:*}")"
    done
    if [[ -n $fails ]]; then
        local out status
        out=$(cd "$work" && "$build/dro-sim" "${argv[@]}" 2>&1 </dev/null)
        status=$?
        [[ $status == 2 && $out == "$fails" ]] || fail "$where: dro-sim said (status $status): $out"
        examples=$((examples + 1))
        return
    fi
    # A run that an earlier example made alike (the same files, options and keys) and that
    # showed these lines already is not made again: its screen stands for this one too.
    local run_key shown=
    run_key=$(printf '%s\n' "${files[@]}" "${argv[@]}" "keys $keys" "jog $jog")
    if [[ -n ${run_screens[$run_key]+set} ]] && has_lines "${run_screens[$run_key]}" "${show_lines[@]}"; then
        shown=${run_screens[$run_key]}
    else
        tmx kill-server 2>/dev/null || true
        default_cfg >"$work/encode.cfg"
        start_dro 80 25 "${argv[@]}"
        wait_for "Read Encoders"
        # shellcheck disable=SC2086  # one key a word
        type_keys $keys
        if [[ -n $jog ]]; then
            start_jog
            local k before
            for k in $jog; do
                before=$(both_screens)
                jog_keys "$k"
                wait_changed both_screens "$before"
            done
        fi
        wait_lines "${show_lines[@]}"
        shown=$(screen_block)
        run_screens[$run_key]=$shown
    fi
    [[ -n ${DRO_DOC_PRINT:-} ]] && printf '%s\n%s\n' "--- $where" "$shown"
    # A code block right after the mark is the screen as the terminal shows it.
    if [[ -n $has_block ]]; then
        local block
        block=$(tail -n +"$((line + 1))" "$src/$doc" | awk '/^```/ { if (open) exit; open = 1; next } open' | sed -E 's/ +$//')
        [[ $block == "$shown" ]] || {
            diff <(echo "$block") <(echo "$shown")
            fail "$where: the code block is not the screen (above: the block, then the screen)"
        }
    fi
    examples=$((examples + 1))
}

for doc in README.md $(cd "$src" && ls docs/*.md) man/dro.1 man/dro-sim.1 man/dro-jog.1; do
    while IFS=: read -r line mark; do
        mark=${mark#*example:}
        mark=${mark% -->}
        run_example "$doc" "$line" "$mark"
    done < <(grep -nE '^(<!-- |\.\\" )example:' "$src/$doc")
done
# The documents hold examples: a mark lost in an edit shows here.
((examples >= 6)) || fail "only $examples marked examples in the README, docs/ and the manual pages"
echo "ok: $examples examples"

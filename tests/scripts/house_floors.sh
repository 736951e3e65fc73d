#!/usr/bin/env bash
# The house keeps its floors: every room of the build is on a floor of docs/floors.txt, every
# link and every include of src/ goes down to a lower floor (so none runs back up and no
# circle can form), and docs/house.svg draws the links the build has.
set -u
src=$(cd "$1" && pwd)
floors=$src/docs/floors.txt
failed=0
fail() { echo "FAIL: $*"; failed=1; }

declare -A floor_of folder_floor folder_room never
while read -r f room folder rest; do
    [[ -z $f || $f == \#* ]] && continue
    if [[ $f == never ]]; then
        never[$room]="$folder $rest"
        continue
    fi
    floor_of[$room]=$f
    folder_floor[$folder]=$f
    folder_room[$folder]=${folder_room[$folder]:+${folder_room[$folder]} }$room
done <"$floors"

# --- the links, as CMake has them ---
links=$(bash "$src/docs/house.sh" links) || { echo "FAIL: cannot read the build's links"; exit 1; }
[[ -n $links ]] || { echo "FAIL: the build has no links between rooms"; exit 1; }
while read -r from to; do
    for room in "$from" "$to"; do
        [[ -n ${floor_of[$room]+set} ]] || fail "the room $room is on no floor of docs/floors.txt"
    done
    [[ -n ${floor_of[$from]+set} && -n ${floor_of[$to]+set} ]] || continue
    ((floor_of[$from] > floor_of[$to])) ||
        fail "$from (floor ${floor_of[$from]}) links $to (floor ${floor_of[$to]}): not a floor down"
done <<<"$links"

# --- the includes of src/ ---
# The folder entry a file of src/ belongs to: the longest that starts its path.
entry_of() {
    local path=$1 best= folder
    for folder in "${!folder_floor[@]}"; do
        if [[ $path == "$folder/"* || $path == "$folder."* ]] && ((${#folder} > ${#best})); then best=$folder; fi
    done
    printf '%s' "$best"
}
declare -A entry_cache
cached_entry() {
    [[ -n ${entry_cache[$1]+set} ]] || entry_cache[$1]=$(entry_of "$1")
    printf '%s' "${entry_cache[$1]}"
}
includes=0
while IFS= read -r file; do
    rel=${file#"$src/src/"}
    own=$(cached_entry "$rel")
    [[ -n $own ]] || { fail "src/$rel is in no room of docs/floors.txt"; continue; }
    while IFS= read -r inc; do
        [[ -e $src/src/$inc ]] || continue  # the system's or the firmware's headers
        includes=$((includes + 1))
        target=$(cached_entry "$inc")
        [[ -n $target ]] || { fail "src/$rel includes $inc, which is in no room"; continue; }
        [[ ${folder_room[$target]} == "${folder_room[$own]}" ]] && continue  # within one room
        for room in ${folder_room[$own]}; do
            [[ " ${never[$room]-} " == *" $target "* ]] && fail "src/$rel includes $inc: $room never includes src/$target"
        done
        ((folder_floor[$own] > folder_floor[$target])) ||
            fail "src/$rel (floor ${folder_floor[$own]}) includes $inc (floor ${folder_floor[$target]}): not a floor down"
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(find "$src/src" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
((includes > 100)) || fail "only $includes includes of src/ read: the search is broken"

# --- the picture ---
drawn=$(sed -nE 's|.*<title>(.*)&#45;&gt;(.*)</title>.*|\1 \2|p' "$src/docs/house.svg" | sed 's/&#45;/-/g' | sort -u)
[[ $drawn == "$links" ]] || {
    diff <(echo "$links") <(echo "$drawn")
    fail "docs/house.svg does not draw the build's links (above: the build, then the picture); run docs/house.sh"
}

((failed == 0)) && echo "ok: $(wc -l <<<"$links") links and $includes includes, each a floor down"
exit "$failed"

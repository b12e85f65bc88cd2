#!/usr/bin/env bash
# The bash completions loaded into a real bash offer the options, the long options, the test
# numbers after -i and the forms of --results-format; then, typed into an interactive bash on a
# pseudo-terminal, names with blanks complete as one word, directories get their slash, and -F
# takes a name for every worker (completion_check.py).
set -u
src=${SOURCE_DIR:?}
failures=0
# complete_words SCRIPT WORDS...: the completions bash offers for the last word.
complete_words() {
    local script=$1
    shift
    bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        fn=$(complete -p "$1" | sed "s/.*-F \([^ ]*\).*/\1/")
        "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$script" "$@"
}
check() {  # name, expected word, script, words...
    local name=$1 want=$2
    shift 2
    if ! complete_words "$@" | grep -qx -- "$want"; then
        echo "FAIL $name: '$want' not offered"; failures=$((failures + 1))
    fi
}
t="$src/completion/tamrok"
k="$src/completion/ketrel"
check "tamrok long option" --results "$t" tamrok --res
check "tamrok latency" --latency "$t" tamrok -a --lat
check "tamrok letter" -R "$t" tamrok -
check "tamrok plus option" -+u "$t" tamrok -+
check "tamrok test number" 8 "$t" tamrok -i ""
check "tamrok results form" csv "$t" tamrok --results-format ""
check "ketrel letter" -f "$k" ketrel -
check "ketrel long option" --progress "$k" ketrel --pro
check "ketrel directory" /etc "$k" ketrel -d /e
if complete_words "$t" tamrok -s "" | grep -q .; then
    echo "FAIL tamrok: a size operand is offered words"; failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "completions offer the options"
if /usr/bin/python3 -c 'import pyte' 2>/dev/null; then
    /usr/bin/python3 "$(dirname "$0")/completion_check.py" || failures=$((failures + 1))
else
    echo "SKIPPED: completion in an interactive bash: python3-pyte (a terminal emulator) is not installed"
    [ "$failures" -eq 0 ] && exit 77
fi
exit $((failures > 0))

#!/usr/bin/env bash
# --time-limit and --stonewall in a run on this host alone: a tree far too large to finish, every
# pass cut at the limit (the create passes by --stonewall too); the passes after a cut create
# visit exactly what it made (no missing name, the same counts), a cut delete's rest is removed,
# the results file says the limit per kind, and nothing is left.
set -u
bin=${1:?usage: time_limit.sh KETREL}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
for option in --time-limit --stonewall; do
    mkdir -p "$dir/$option"
    (cd "$dir/$option" && timeout 120 "$bin" -f 80 "$option" 0.2 --results r.json >out 2>err)
    status=$?
    [ "$status" -eq 0 ] || fail "$option: status $status: $(cat "$dir/$option/err")"
    grep -q '^A   80 ' "$dir/$option/out" || fail "$option: no A row"
    grep -qiE 'failed|mis-compare' "$dir/$option/out" && fail "$option: a call failed"
    grep -q '^ketrel: note: the directory create pass stopped at its limit' "$dir/$option/err" ||
        fail "$option: no note: $(cat "$dir/$option/err")"
    [ -z "$(ls "$dir/$option" | grep ketrel_)" ] || fail "$option: tree left"
    /usr/bin/python3 - "$dir/$option/r.json" "$option" <<'PY' || fail "$option: results file"
import json, sys
doc = json.load(open(sys.argv[1]))
every = sys.argv[2] == "--time-limit"
key = "time_limit_s" if every else "stonewall_s"
assert doc["settings"][key] == 0.2, doc["settings"]
f = {x["test"]: x for x in doc["figures"]}
assert f["mkdir"]["limit_hit"] and f["create"]["limit_hit"]
made = f["create"]["ops"]
assert 0 < made < 80 ** 3
for kind in ("write", "close", "stat", "open", "read", "access", "chmod"):
    # A pass cut by --time-limit visits a part of what was made, never more.
    assert f[kind]["ops"] == made or (every and f[kind]["ops"] < made and f[kind]["limit_hit"]), kind
if not every:
    assert f["delete"]["ops"] == made and f["chdir"]["ops"] == f["mkdir"]["ops"] == f["rmdir"]["ops"]
    assert not any(f[k]["limit_hit"] for k in ("stat", "read", "delete", "chdir", "rmdir"))
PY
done
# Without the options the document says nothing of limits.
(cd "$dir" && "$bin" -f 2 --results plain.json >/dev/null 2>&1)
/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert "time_limit_s" not in d["settings"] and all("limit_hit" not in f and "per_worker" not in f for f in d["figures"]) and d["cluster"] is None' \
    "$dir/plain.json" || fail "a plain run's document names limits or workers"
[ "$failures" -eq 0 ] || exit 1
echo "time limits cut every pass at the limit and visit only what was made"

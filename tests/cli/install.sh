#!/usr/bin/env bash
# cmake --install into a temporary prefix: the installed programs run, every man page formats
# without a warning through man -l, and the completions, plot command and docs are in place.
set -u
build=${BUILD_DIR:?}
prefix=$(mktemp -d /tmp/fsbench-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install"; }
rm -f "$prefix.log"
for f in bin/tamrok bin/ketrel bin/fsbench-plot bin/fsbench-compare share/man/man1/tamrok.1 share/man/man1/ketrel.1 \
         share/man/man1/fsbench-plot.1 share/man/man1/fsbench-compare.1 share/bash-completion/completions/tamrok \
         share/bash-completion/completions/ketrel share/bash-completion/completions/fsbench-plot \
         share/bash-completion/completions/fsbench-compare \
         share/doc/fsbench/README.md share/doc/fsbench/platform.md share/doc/fsbench/reading-output.md; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done

out=$("$prefix/bin/tamrok" -v); status=$?
[ $status -eq 0 ] && printf '%s\n' "$out" | grep -qF "Version \$Revision: 3.343 \$" || fail "installed tamrok -v ($status)"
out=$("$prefix/bin/tamrok" --version); status=$?
[ $status -eq 0 ] && printf '%s\n' "$out" | grep -q "^Build revision: " || fail "installed tamrok --version ($status)"
out=$("$prefix/bin/ketrel" -v); status=$?
[ $status -eq 0 ] && printf '%s\n' "$out" | grep -q "Ketrel" || fail "installed ketrel -v ($status)"
work=$(mktemp -d "$prefix/run-XXXXXX")
(cd "$work" && "$prefix/bin/tamrok" -i 0 -s 64 -r 4 -f "$work/t" >out.txt 2>/dev/null) || fail "installed tamrok run"
grep -q "tamrok test complete." "$work/out.txt" || fail "installed tamrok run output"
for tool in fsbench-plot fsbench-compare; do
    "$prefix/bin/$tool" --help >/dev/null || fail "installed $tool --help"
done

for page in tamrok ketrel fsbench-plot fsbench-compare; do
    file="$prefix/share/man/man1/$page.1"
    text=$(MANWIDTH=80 man -l "$file" 2>/dev/null) || fail "man -l $page.1"
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page.1 warns: $warnings"
    printf '%s\n' "$text" | grep -q "EXIT STATUS" || fail "$page(1) has no EXIT STATUS section"
done
# The installed pages point at the installed docs, never at the source tree.
for page in tamrok ketrel; do
    file="$prefix/share/man/man1/$page.1"
    grep -q "$prefix/share/doc/fsbench/platform.md" "$file" || fail "$page(1) does not name the installed docs"
    ! grep -Eq '@DOCDIR@|(^|[ /])(docs|src)/' "$file" || fail "$page(1) names a source path: $(grep -E '@DOCDIR@|(^|[ /])(docs|src)/' "$file" | head -1)"
    for doc in $(grep -o "$prefix/share/doc/fsbench/[a-z-]*\.md" "$file" | sort -u); do
        [ -e "$doc" ] || fail "$page(1) names $doc, which is not installed"
    done
done
# Every option of tamrok's help text is in its man page.
page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/tamrok.1" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
for option in $("$prefix/bin/tamrok" -h | grep -o '^ *-+\?[A-Za-z]' | tr -d ' ' | sort -u); do
    printf '%s\n' "$page" | grep -q -- "$option" || fail "tamrok(1) does not describe $option"
done
# The cluster tools, their pages and the Slurm page.
for f in bin/tamrok-clients bin/tamrok-srun share/man/man1/tamrok-clients.1 \
         share/man/man1/tamrok-srun.1 share/doc/fsbench/cluster-slurm.md; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
"$prefix/bin/tamrok-clients" --help >/dev/null || fail "installed tamrok-clients --help"
for page in tamrok-clients tamrok-srun; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page.1 warns: $warnings"
    MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>/dev/null | grep -q "EXIT STATUS" ||
        fail "$page(1) has no EXIT STATUS section"
done
[ "$failures" -eq 0 ] && echo "install, man pages and installed programs are right"
exit $((failures > 0))

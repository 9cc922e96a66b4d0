#!/usr/bin/env bash
# scripts/steps: small scripts stand in for CI's steps; each case runs one and looks for the lines
# its table must hold (and a status), so that a slow, a failed or a nested step shows as it should.
#
#   steps_test.sh <scripts/steps>
set -uo pipefail
steps=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The script a nested case starts: it adds its own steps to the caller's table.
cat >"$work/inner" <<INNER
#!/usr/bin/env bash
set -euo pipefail
. "$steps"
step inner-ok true
step inner-\${1:-ok} \${1:-true}
INNER
chmod +x "$work/inner"

# name @ body of the script @ its exit status @ lines (regular expressions, ";" between them) the
# output must hold @ a line it must not hold
cases='
all pass@step one sleep 1; step two sleep 1@0@^  one +1\.[0-9] s  ok$;^  two +1\.[0-9] s  ok$;^  total +2\.[0-9] s$@failed
first failure ends the run@step one true; step two false; step three true@1@^  two +0\.[0-9] s  failed \(1\)$;^failed step: two$@three
status of the step kept@step one sh -c "exit 3"@3@^  one +0\.[0-9] s  failed \(3\)$;^failed step: one$@total +[1-9]
a function step returns its failure@f() { true || return; false || return; echo never; }; step fn f@1@^  fn +0\.[0-9] s  failed \(1\)$@never
failure outside a step@step one true; false@1@^  one +0\.[0-9] s  ok$;^failed outside a timed step \(exit status 1\)$@failed step
nested scripts make one table@step outer true; "$WORK/inner"; "$WORK/inner" false; step after true@1@^  outer .* ok$;^  inner-ok .* ok$;^  inner-false +0\.[0-9] s  failed \(1\)$;^failed step: inner-false$@after
no step, no table@true@0@@step times
'
while IFS='@' read -r name body expected want unwanted; do
    [ -n "$name" ] || continue
    printf '#!/usr/bin/env bash\nset -euo pipefail\n. "%s"\n%s\n' "$steps" "$body" >"$work/run"
    out=$(env -u PANEL_STEP_TIMES WORK="$work" bash "$work/run" 2>&1)
    status=$?
    problems=()
    [ "$status" = "$expected" ] || problems+=("exit status $status, expected $expected")
    IFS=';' read -r -a lines <<<"$want"
    for line in "${lines[@]}"; do
        grep -qE -- "$line" <<<"$out" || problems+=("no line matching /$line/")
    done
    if [ -n "$unwanted" ] && grep -qE -- "$unwanted" <<<"$out"; then
        problems+=("a line matching /$unwanted/")
    fi
    if [ "$(grep -c '^step times:' <<<"$out")" -gt 1 ]; then
        problems+=("more than one table")
    fi
    if [ ${#problems[@]} -gt 0 ]; then
        echo "FAIL: $name: $(IFS=';'; echo "${problems[*]}")"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
done <<<"$cases"

[ "$failures" -eq 0 ] && echo "steps: every case as expected"
exit $((failures > 0))

#!/usr/bin/env bash
# The suite runner's verdict (support/run-suite), on made-up suites whose
# output and status each row gives: a suite passes only when it ends with
# status 0 on its closing line, and, for a Qt Test suite, after a test
# function of its own passed; under CI=true a skip fails it unless
# platform-skips allows that skip for that suite in that kind of build.
# Then the closing patterns that tests/CMakeLists.txt gives the suites, each
# "NAME=PATTERN" argument: none takes another line of the same lead for its
# own.
#
#   tst_runsuite.sh [NAME=PATTERN]...
set -uo pipefail
runner=$(cd "$(dirname "$0")" && pwd)/support/run-suite

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The made-up suite, named as a suite that platform-skips lists for the
# sanitized build: prints $SUITE_OUTPUT and ends with $SUITE_STATUS.
suite=$scratch/tst_outofmemory
cat >"$suite" <<'EOF'
#!/usr/bin/env bash
printf '%b\n' "$SUITE_OUTPUT"
exit "$SUITE_STATUS"
EOF
chmod +x "$suite"

totals='Totals: 3 passed, 0 failed, 0 skipped, 0 blacklisted, 12ms'
ran='PASS   : Test::initTestCase()\nPASS   : Test::one()\nPASS   : Test::cleanupTestCase()'
frame='PASS   : Test::initTestCase()\nPASS   : Test::cleanupTestCase()'
# A skip that platform-skips gives for this suite in the sanitized build
# only, and one that it gives for none.
platform='SKIP   : Test::one() the sanitizers reserve more address space than the limit'
other='SKIP   : Test::one() no memory here'
closing='^PASS: every case ran$'

# Each row: the verdict (pass or fail), the kind of build, CI (true or
# empty), the suite's status, its kind (qtest or closing) and its output.
rows=(
    "pass|plain||0|qtest|$ran\n$totals"
    "fail|plain||1|qtest|$ran\n$totals"
    "fail|plain||0|qtest|$ran"
    "fail|plain||0|qtest|$ran\nTotals: 2 passed, 1 failed, 0 skipped, 0 blacklisted, 9ms"
    "fail|plain||0|qtest|$frame\nTotals: 2 passed, 0 failed, 1 skipped, 0 blacklisted, 9ms"
    "fail|plain||0|qtest|$ran\n$totals\nTotals: 1 passed, 1 failed, 0 skipped, 0 blacklisted, 9ms"
    "pass|plain||0|closing|PASS: every case ran"
    "fail|plain||1|closing|PASS: every case ran"
    "fail|plain||0|closing|a first case"
    "fail|plain||0|closing|PASS: every case ran\nPASS: one case"
    "fail|plain||0|closing|PASS: every case ran and then some"
    "fail|plain||0|closing|PASS: one case"
    "pass|plain|true|0|qtest|$ran\n$totals"
    "pass|plain||0|qtest|$ran\n$platform\n$totals"
    "fail|plain|true|0|qtest|$ran\n$platform\n$totals"
    "pass|sanitized|true|0|qtest|$ran\n$platform\n$totals"
    "fail|sanitized|true|0|qtest|$ran\n$other\n$totals"
    "fail|sanitized|true|0|qtest|$ran\n$platform, and more\n$totals"
    "pass|plain||0|qtest|$ran\n$other\n$totals"
)

failed=0
for row in "${rows[@]}"; do
    IFS='|' read -r expected build ci status kind output <<<"$row"
    if [ "$kind" = qtest ]; then verdict=(--qtest); else verdict=(--closing "$closing"); fi
    printed=$(SUITE_OUTPUT=$output SUITE_STATUS=$status CI=$ci \
        "$runner" --build "$build" "${verdict[@]}" -- "$suite" 2>&1)
    got=$([ $? -eq 0 ] && echo pass || echo fail)
    what="$build build${ci:+, CI=$ci}, status $status, $kind: ${output//\\n/ | }"
    if [ "$got" = "$expected" ]; then
        echo "ok: $([ "$expected" = pass ] && echo passes || echo fails): $what"
    else
        echo "FAIL: the runner gave $got where $expected was due: $what" >&2
        echo "$printed" >&2
        failed=1
    fi
done

# The closing patterns of the suites that are not Qt Test suites: each holds
# for a whole line, from its start to its end, and a line with the pattern's
# lead and other words is not the closing line.
for argument in "$@"; do
    name=${argument%%=*}
    pattern=${argument#*=}
    lead=$(sed -E 's/^\^?([A-Za-z]+:?).*/\1/' <<<"$pattern")
    line="$lead one case of $name"
    if [[ $pattern != ^* || $pattern != *'$' ]]; then
        echo "FAIL: $name's closing pattern $pattern does not hold for a whole line (^...\$)" >&2
        failed=1
    elif grep -q -E -- "$pattern" <<<"$line"; then
        echo "FAIL: $name's closing pattern $pattern takes \"$line\" for its closing line" >&2
        failed=1
    else
        echo "ok: $name's closing pattern $pattern takes no other \"$lead\" line"
    fi
done
[ $# -gt 0 ] || { echo "FAIL: no closing patterns given" >&2; failed=1; }
[ $failed -eq 0 ] || exit 1
echo "PASS: the suite runner passes only complete runs and the skips allowed, and every closing pattern is exact"

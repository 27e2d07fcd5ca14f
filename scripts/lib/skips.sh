# Prints what the last ctest run in a build folder skipped, suite by suite,
# from ctest's log of it, so that a run whose suites all passed still shows
# each case that did not run: ctest's own summary counts such a suite as
# passed, and --output-on-failure hides its output.
#
#   print_skips BUILD_FOLDER
print_skips() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -r "$log" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / { suite = $3 }
        /^SKIP   : / { skips[++count] = suite ": " substr($0, 10); suites[suite] = 1 }
        END {
            if (count == 0) {
                print "Skipped: nothing"
                exit
            }
            n = 0
            for (s in suites) n++
            printf "Skipped: %d case(s) in %d suite(s); each would fail under CI=true unless tests/platform-skips allows it:\n", count, n
            for (i = 1; i <= count; i++) print "    " skips[i]
        }' "$log"
}

# shellcheck shell=bash
# Sourced by scripts/test.sh: the counts of the tests a ctest run ran, read
# from ctest's own per-test results (ctest --output-junit), not from its
# summary line, which counts a skipped test among those that passed.
#
#   ctest_counts <results.xml> <title>
#
# prints "<title>: N passed, M failed, K skipped" and, one a line, each test
# that did not pass with why; adds the three counts to counts_passed,
# counts_failed and counts_skipped. A test that did not run although it was
# to (its fixture failed, its program is missing) counts as failed; one
# skipped by its own exit status or output (SKIP_RETURN_CODE,
# SKIP_REGULAR_EXPRESSION) or disabled counts as skipped. Returns 1 when a
# test failed, when one was skipped (unless KILN_ALLOW_SKIPS is 1: the
# caller allows tests whose tools cannot be had here to skip), and when the
# file is missing or holds no test.
counts_passed=0 counts_failed=0 counts_skipped=0

ctest_counts() { # results.xml title
  local results=$1 title=$2 lines passed failed skipped
  if [ ! -s "$results" ]; then
    echo "$title: no results from ctest ($results)" >&2
    return 1
  fi
  # One line per test: "<kind> <name> <why>", kind passed, failed or skipped.
  lines=$(awk '
    function attr(line, name,   m) {
      if (match(line, " " name "=\"[^\"]*\"") == 0) return ""
      m = substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
      gsub(/&quot;/, "\"", m); gsub(/&apos;/, "'\''", m); gsub(/&lt;/, "<", m)
      gsub(/&gt;/, ">", m); gsub(/&amp;/, "\\&", m)
      return m
    }
    function flush() {
      if (name == "") return
      if (status == "run") print "passed", name
      else if (status == "fail") print "failed", name, "(failed)"
      else if (status == "disabled") print "skipped", name, "(disabled)"
      else if (why ~ /^SKIP_/) print "skipped", name, "(" why ")"
      else print "failed", name, "(did not run: " (why == "" ? status : why) ")"
      name = ""
    }
    /<testcase / { flush(); name = attr($0, "name"); status = attr($0, "status"); why = "" }
    /<skipped / && name != "" { why = attr($0, "message") }
    END { flush() }
  ' "$results")
  passed=$(grep -c '^passed ' <<<"$lines" || true)
  failed=$(grep -c '^failed ' <<<"$lines" || true)
  skipped=$(grep -c '^skipped ' <<<"$lines" || true)
  counts_passed=$((counts_passed + passed))
  counts_failed=$((counts_failed + failed))
  counts_skipped=$((counts_skipped + skipped))
  echo "$title: $passed passed, $failed failed, $skipped skipped"
  sed -n '/^passed /!{/./s/^/  /p}' <<<"$lines"
  if [ $((passed + failed + skipped)) = 0 ]; then
    echo "$title: ctest ran no test" >&2
    return 1
  fi
  [ "$failed" = 0 ] || return 1
  if [ "$skipped" != 0 ] && [ "${KILN_ALLOW_SKIPS:-}" != 1 ]; then
    echo "$title: a skipped test fails the run (KILN_ALLOW_SKIPS=1 lets tests skip whose tools cannot be had here)" >&2
    return 1
  fi
  return 0
}

# ctest_counts_line: the totals, the test command's last line.
ctest_counts_line() {
  echo "$counts_passed passed, $counts_failed failed, $counts_skipped skipped"
}

#!/usr/bin/env bash
# The suite step of ./test (scripts/run-suite.sh) with a stand-in ctest: its
# exit status must be ctest's whether ctest runs on the caller's display or
# under the virtual X server of scripts/with-xvfb.sh, a clean run must pass,
# and a run that lists tests that did not run must fail.
#
#   tests/scripts/run_suite_test.sh <repository root>
set -uo pipefail
root=${1:?usage: $0 <repository root>}
suite="$root/scripts/run-suite.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/upf-run-suite.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/build"

# The stand-in records where and how it ran, prints a line, optionally the
# heading ctest gives to skipped tests, and ends with the status it is told.
cat >"$work/bin/ctest" <<'STANDIN'
#!/usr/bin/env bash
printf '%s\n%s\n%s\n' "$PWD" "$*" "${DISPLAY:-}" >"$STANDIN_RECORD"
echo "stand-in ctest output"
if [ "$STANDIN_NOT_RUN" = 1 ]; then
  printf 'The following tests did not run:\n\t 12 - core/Some.Test (Skipped)\n\n'
fi
exit "$STANDIN_STATUS"
STANDIN
chmod +x "$work/bin/ctest"

failures=0
fail() {
  echo "FAILED [$1]: $2" >&2
  failures=$((failures + 1))
}

# name | display ("" = none: the virtual X server) | ctest's status |
# "did not run" heading | expected status of the suite step
cases=(
  "failing ctest under the virtual X server||8|0|8"
  "failing ctest on the caller's display|:upf-test|8|0|8"
  "clean ctest under the virtual X server||0|0|0"
  "clean ctest on the caller's display|:upf-test|0|0|0"
  "ctest that passes with tests that did not run|:upf-test|0|1|1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name display standinStatus notRun expected <<<"$entry"
  record="$work/record"
  rm -f "$record" "$work/build/ctest.log"
  if [ -n "$display" ]; then
    envDisplay=(env "DISPLAY=$display")
  else
    envDisplay=(env -u DISPLAY)
  fi
  "${envDisplay[@]}" PATH="$work/bin:$PATH" STANDIN_RECORD="$record" STANDIN_STATUS="$standinStatus" \
    STANDIN_NOT_RUN="$notRun" bash "$suite" "$work/build" -j 3 --timeout 60 >"$work/out" 2>&1
  status=$?
  [ "$status" -eq "$expected" ] || fail "$name" "exit status $status, expected $expected; output:
$(cat "$work/out")"
  if [ ! -f "$record" ]; then
    fail "$name" "the stand-in ctest did not run; output:
$(cat "$work/out")"
    continue
  fi
  mapfile -t ran <"$record"
  [ "${ran[0]}" = "$(cd "$work/build" && pwd -P)" ] || [ "${ran[0]}" = "$work/build" ] ||
    fail "$name" "ctest ran in ${ran[0]}, not in the build folder"
  [ "${ran[1]}" = "--no-tests=error -j 3 --timeout 60" ] || fail "$name" "ctest arguments: ${ran[1]}"
  if [ -n "$display" ]; then
    [ "${ran[2]}" = "$display" ] || fail "$name" "ctest saw DISPLAY=${ran[2]}, not the caller's"
  else
    [[ "${ran[2]}" =~ ^:[0-9]+$ ]] || fail "$name" "ctest saw DISPLAY=${ran[2]}, not a virtual X server's"
  fi
  grep -q "stand-in ctest output" "$work/build/ctest.log" 2>/dev/null ||
    fail "$name" "ctest's output is not in the build folder's ctest.log"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all ${#cases[@]} cases passed"

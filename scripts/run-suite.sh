#!/usr/bin/env bash
# Runs ctest in a build folder, keeps its output and fails on anything but a
# clean run: the suite step of ./test.
#
#   scripts/run-suite.sh <build dir> [ctest arguments...]
#
# - The output goes to the terminal and to <build dir>/ctest.log.
# - Without a display, ctest runs under scripts/with-xvfb.sh: the gl and
#   plug-in tests find their virtual X server ready before the first test
#   starts (the window tests start their own servers beside it).
# - The exit status is ctest's when ctest fails (never tee's: pipefail), and
#   1 when ctest passes but lists tests that were skipped, disabled or did not
#   run: a broken set-up must never pass as a skip.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <build dir> [ctest arguments...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
shift

run_ctest() {
  if [ -z "${DISPLAY:-}" ]; then
    bash "$here/with-xvfb.sh" ctest "$@"
  else
    ctest "$@"
  fi
}

status=0
(cd "$dir" && run_ctest --no-tests=error "$@") 2>&1 | tee "$dir/ctest.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "ctest failed in $dir (exit status $status)" >&2
  exit "$status"
fi
# ctest lists skipped, disabled and not-run tests under this heading.
if grep -q "The following tests did not run:" "$dir/ctest.log"; then
  echo "ctest in $dir reports tests that did not run (skipped, disabled or not run):" >&2
  sed -n '/The following tests did not run:/,/^$/p' "$dir/ctest.log" >&2
  exit 1
fi

#!/usr/bin/env bash
# Runs a command with a virtual X server of its own: the test suite's gl and
# plug-in tests, a GL benchmark, or any other X client.
#
#   scripts/with-xvfb.sh command [args...]
#
# - Xvfb picks a free display number itself and reports it once it accepts
#   connections (-displayfd): no server that other programs start at the same
#   moment can take the number, and the command starts only when its server is
#   ready. (xvfb-run -a guesses a number from the lock files in /tmp, which
#   servers started with -displayfd do not leave.)
# - The server never resets (-noreset). An X server that resets when its last
#   client disconnects closes every connection that is still being set up at
#   that moment: with test programs starting and ending beside each other, one
#   that connects just then fails to open the display.
# - Only the command's clients connect: the server takes a fresh cookie
#   (-auth), and the command gets it through XAUTHORITY.
# - A 1920x1080x24 screen (the default one has no GLX) and no TCP.
# The command's exit status is returned. The server is stopped and its files
# removed when the command ends, fails or is interrupted.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
for tool in Xvfb xauth mcookie; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/upf-xvfb.XXXXXX")
server=""
guard=""
cleanup() {
  # The guard may be gone already (a signal sent to the whole group): writing
  # to its pipe must not end this script before the files are removed.
  trap '' PIPE
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  if [ -n "$guard" ]; then echo stopped >&"$guard" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server takes every cookie of its authority file, whatever display an
# entry names; clients look theirs up by display number, known only once the
# server has chosen it.
cookie=$(mcookie)
: >"$work/server.auth"
: >"$work/client.auth"
xauth -q -f "$work/server.auth" add :0 . "$cookie"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$work/server.auth" \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
# Should this script be killed outright (no trap runs), the guard's pipe
# closes without a word once the command's processes, which share it, have
# ended too; the guard then stops the server and removes its files.
exec {guard}> >(read -r _ || { kill "$server" 2>/dev/null; rm -rf "$work"; })
# The number arrives once the server accepts connections; a server that ends
# first closes the pipe, and the read fails at once.
number=""
read -r -t 120 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$work/client.auth" add ":$number" . "$cookie"
export DISPLAY=":$number" XAUTHORITY="$work/client.auth"

status=0
"$@" || status=$?
exit "$status"

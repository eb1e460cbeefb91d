#!/usr/bin/env bash
# Remakes docs/screenshot.png: the program on a virtual X server opens the cow
# turned so that it tips over, voxelizes it, balances it (the blank key) and
# the balanced model is captured in the crystal view.
#
#   scripts/screenshot.sh [program] [output.png]
#
# program defaults to build/app/uprightify (./run builds it), output to
# docs/screenshot.png. Needs Xvfb, xdotool and ImageMagick (scripts/install-deps.sh).
# Every step waits for a console line or a change on screen, with a time limit.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PROGRAM="$(realpath "${1:-$ROOT/build/app/uprightify}")"
OUTPUT="$(realpath -m "${2:-$ROOT/docs/screenshot.png}")"
[ -x "$PROGRAM" ] || { echo "No program at $PROGRAM: build it first (./run)"; exit 1; }
for tool in Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh"; exit 1; }
done

WORK="$(mktemp -d)"
XVFB_PID=""
PROGRAM_PID=""
cleanup() {
  [ -n "$PROGRAM_PID" ] && kill "$PROGRAM_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# === Working directory: the data layout, the cow and its tipping configuration
mkdir -p "$WORK/data/configs" "$WORK/data/meshes" "$WORK/data/prints"
cp "$ROOT/data/meshes/cow.obj" "$WORK/data/meshes/"
cp -r "$ROOT/resources" "$WORK/"
# Two handle points, on the snout and on the tail (the mesh's extreme vertices
# along x), let the optimiser bend the cow.
printf 'mesh cow.obj\nmesh_rotation 0.965926 0 0 -0.258819\nvertex_handle 0.975 0.651955 0.490237\nvertex_handle 0.025 0.356601 0.517256\n' \
  >"$WORK/data/configs/cow.upf"

# === X server on a free display
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
read -r -t 30 DISPLAY_NUMBER <&3 || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$DISPLAY_NUMBER"

# Waits (at most $2 seconds) until the program's log holds the text $1.
wait_for_line() {
  local deadline=$((SECONDS + $2))
  until grep -qF -- "$1" "$WORK/program.log"; do
    kill -0 "$PROGRAM_PID" 2>/dev/null || { cat "$WORK/program.log"; echo "the program ended"; exit 1; }
    [ $SECONDS -lt $deadline ] || { cat "$WORK/program.log"; echo "no line \"$1\""; exit 1; }
    sleep 0.1
  done
}
# Waits until the window's rectangle $2 (WxH+X+Y) differs from the picture $1.
wait_for_change() {
  local deadline=$((SECONDS + 60))
  while :; do
    import -window "$WID" -crop "$2" +repage "$WORK/now.png"
    local diff
    diff=$(compare -metric AE -fuzz 5% "$1" "$WORK/now.png" null: 2>&1 || true)
    [ "${diff%% *}" != "0" ] && return 0
    [ $SECONDS -lt $deadline ] || { echo "nothing changed on screen"; exit 1; }
  done
}
click() { xdotool mousemove --window "$WID" "$1" "$2" click "$3"; }

# === The program
cd "$WORK"
: >"$WORK/program.log"
UPF_NO_MESSAGEBOX=1 OMP_WAIT_POLICY=PASSIVE "$PROGRAM" >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
wait_for_line "LOADING UPF PLUGIN..." 60
WID=$(xdotool search --sync --onlyvisible --name "QBX Viewer")
WID=${WID%%$'\n'*}

# Bar "Uprightify" at (3, 3), 300 wide: title 18 px, rows of 15 px, values
# column centred at x = 229, buttons at x = 153. With "New..." chosen the rows
# are cfgFile, cfgNewFile, meshFile, Open/Create, Save, ...; once opened,
# Voxelize is row 13.
row() { echo $((3 + 18 + $1 * 15 + 7)); }
BAR="300x400+0+0"
import -window "$WID" -crop "$BAR" +repage "$WORK/empty.png"
wait_for_change "$WORK/empty.png" "$BAR" # the bar is drawn
import -window "$WID" -crop "$BAR" +repage "$WORK/before.png"

# The name of the existing configuration typed into the new-file field opens it.
click 229 "$(row 1)" 1
xdotool key --delay 20 End $(printf 'BackSpace %.0s' $(seq 1 12))
xdotool type --delay 20 "cow.upf"
xdotool key Return
click 153 "$(row 3)" 1
wait_for_change "$WORK/before.png" "$BAR" # the document's rows
click 153 "$(row 13)" 1
wait_for_line "Interpolating BBW for mesh vertices" 600

# Balance with plane carving ('b'): one optimiser step per frame until it
# stops by itself.
xdotool mousemove --window "$WID" 1000 600 key b space
wait_for_line "Average iteration time" 600
# The next frames show the final state; move the cursor off the model.
xdotool mousemove --window "$WID" 1270 10
import -window "$WID" "$WORK/a.png"
wait_for_change "$WORK/a.png" "1280x720+0+0"
mkdir -p "$(dirname "$OUTPUT")"
import -window "$WID" "$OUTPUT"
echo "Screenshot written to $OUTPUT"

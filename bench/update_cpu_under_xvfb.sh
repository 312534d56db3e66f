#!/usr/bin/env bash
# Runs the real window under a private Xvfb through a whole update of the
# default simulated drive, driven with xdotool as a person would (Yes to the
# administrator prompt, Update, No to the reboot), and prints the program's
# processor time against its wall time. Waiting must cost no processor time:
# the aim is at most 1 % of the wall time.
#
#   bench/update_cpu_under_xvfb.sh [build directory]   (default: build, as scripts/run makes it)
#
# Optional: SHOT_DIR=/tmp/shots keeps a screenshot of each step.
# Optional: HOLD_MS=10000 has the simulated drive hold PROGRAM FLASH that long,
# and the processor time of the hold alone is printed too: the window serves
# the desktop meanwhile, and that must cost next to nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin="$build/bin"
[[ -x "$bin/burnkit" && -f "$bin/wnaspi32.dll" ]] ||
  { echo "build the program first: cmake --build $build --target burnkit wnaspi32" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# The single-instance socket and lock of this run stay in the run's own directory.
export XDG_RUNTIME_DIR="$work"
export BURNKIT_SIM_TRACE="$work/trace.jsonl"
if [[ -n "${HOLD_MS:-}" ]]; then
  printf '{"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"program_flash": %d}}]}]}\n' "$HOLD_MS" \
    >"$work/hold.json"
  export BURNKIT_SIM_CONFIG="$work/hold.json"
fi

# Waits (bounded) for a visible window whose title matches and prints its id.
window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.05
  done
  echo "no window titled $1 appeared" >&2
  return 1
}
shot() { [[ -n "${SHOT_DIR:-}" ]] && mkdir -p "$SHOT_DIR" && import -window root "$SHOT_DIR/$1.png"; return 0; }
press() { xdotool windowfocus --sync "$1"; xdotool key "$2"; }

cd "$bin"
./burnkit &
program_pid=$!
start=$(date +%s.%N)

prompt=$(window '^Burnkit$')
shot 1-administrator-prompt
press "$prompt" Return  # Yes
main=$(window '^ BurnkitXR v4.7$')
sleep 0.3
shot 2-ready
# Update sits at 8, 8 inside pCtrl, which sits at 16, 64 in the client area.
read -r run_utime run_stime < <(awk '{print $14, $15}' "/proc/$program_pid/stat")
run_start=$(date +%s.%N)
xdotool mousemove --window "$main" 70 86 click 1
if [[ -n "${HOLD_MS:-}" ]]; then
  # The hold begins once the chunks have stopped coming (the trace shows a
  # command when it has ended) and ends when PROGRAM FLASH is traced.
  chunks=-1
  for _ in $(seq 600); do
    now_chunks=$(grep -c '"command":"write_memory"' "$BURNKIT_SIM_TRACE" || true)
    ((now_chunks > 0 && now_chunks == chunks)) && break
    chunks=$now_chunks
    sleep 0.3
  done
  read -r hold_utime hold_stime < <(awk '{print $14, $15}' "/proc/$program_pid/stat")
  hold_start=$(date +%s.%N)
  shot 3-holding-program-flash
  for _ in $(seq 100000); do
    grep -q '"command":"program_flash"' "$BURNKIT_SIM_TRACE" && break
    sleep 0.05
  done
  read -r hold_end_utime hold_end_stime < <(awk '{print $14, $15}' "/proc/$program_pid/stat")
  hold_end=$(date +%s.%N)
fi
done_box=$(window '^Burnkit $')
xdotool windowmove "$done_box" 0 500 2>/dev/null || true  # off the list, for the picture
shot 4-completed
# The processor time up to the last question: the whole run and its waits.
read -r utime stime < <(awk '{print $14, $15}' "/proc/$program_pid/stat")
now=$(date +%s.%N)
press "$done_box" Escape  # No: the program ends without a reboot
wait "$program_pid" || true
program_pid=""

ticks=$(getconf CLK_TCK)
report() {
  awk -v what="$1" -v u="$2" -v s="$3" -v t="$ticks" -v a="$4" -v b="$5" 'BEGIN {
    cpu = (u + s) / t; wall = b - a;
    printf "%s: wall time %.2f s, processor time %.2f s (user %.2f, system %.2f): %.2f %% of the wall time\n",
           what, wall, cpu, u / t, s / t, 100 * cpu / wall }'
}
report "whole program (start-up, prompt, run)" "$utime" "$stime" "$start" "$now"
report "the update run alone (Update to the last question)" "$((utime - run_utime))" "$((stime - run_stime))" \
  "$run_start" "$now"
if [[ -n "${HOLD_MS:-}" ]]; then
  report "while the drive holds PROGRAM FLASH" "$((hold_end_utime - hold_utime))" \
    "$((hold_end_stime - hold_stime))" "$hold_start" "$hold_end"
fi
echo "commands sent: $(grep -c '"kind":"exec"' "$BURNKIT_SIM_TRACE" || true)"

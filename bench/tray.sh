#!/usr/bin/env bash
# The tray app's costs, measured on the optimised build under Xvfb beside a
# real tray (trayer) with a private session bus:
#   - time from exec to the score panel on screen (the panel is due 2 s after
#     launch; the rest is start-up),
#   - resident memory once idle (the first panel answered, icon in the tray),
#   - wake-ups per minute while idle (context switches of every thread, from
#     /proc, over one minute; the half-hour timer does not fire in that time
#     unless the minute crosses :00 or :30).
# Usage: bench/tray.sh [seconds of idle measurement, default 60]
#                     [seconds to settle after the answer, default 40: Qt's
#                      caches and idle worker threads wind down within 35 s]
#                     [the command to start, default the optimised build's]
set -euo pipefail
cd "$(dirname "$0")/.."
idle=${1:-60}
settle=${2:-40}

quira=${3:-}
if [ -z "$quira" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  quira=build/release/Quira.app/Contents/MacOS/Quira
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -root -tree | grep '"panel": ("panel" "trayer")' >/dev/null && break; sleep 0.05; done

mkdir -m 700 "$work/run"
start=$(date +%s%N)
XDG_RUNTIME_DIR="$work/run" QUIRA_DIR="$work/data" QUIRA_SITE_URL=http://127.0.0.1:9 QUIRA_BACKEND_URL=http://127.0.0.1:9 LANG=fr_FR.UTF-8 "$quira" >"$work/log" 2>&1 &
qpid=$!
pids+=($qpid)

panel=""
for _ in $(seq 400); do
  panel=$(xwininfo -root -tree | awk '/"Quira": \("[Qq]uira" "[Qq]uira"\) +400x/{print $1; exit}')
  if [ -n "$panel" ] && xwininfo -id "$panel" | grep IsViewable >/dev/null; then break; fi
  panel=""
  sleep 0.01
done
shown=$(date +%s%N)
[ -n "$panel" ] || { echo "no panel"; cat "$work/log"; exit 1; }
echo "exec to panel on screen: $(( (shown - start) / 1000000 )) ms (the panel is due 2000 ms after launch)"

# Answer it, as a user would, then let the process settle.
geometry=$(xwininfo -id "$panel" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
read -r x y <<<"$geometry"
xdotool mousemove $((x + 106)) $((y + 71)) click 1
sleep "$settle"

rss=$(awk '/VmRSS/{print $2}' "/proc/$qpid/status")
echo "resident memory once idle: $((rss / 1024)) MB ($rss kB)"

# Context switches per thread (tid name count); a thread that ends or starts
# during the measurement counts only for the time both samples saw it.
switches() {
  for t in /proc/"$qpid"/task/*; do
    echo "$(basename "$t") $(tr ' ' '_' <"$t/comm") $(awk '/ctxt_switches/{s+=$2} END{print s}' "$t/status")"
  done
}
switches >"$work/before"
sleep "$idle"
switches >"$work/after"
join "$work/before" "$work/after" | awk -v idle="$idle" '
  { d = $5 - $3; total += d; detail = detail sprintf(" %s=%d", $2, d) }
  END { printf "wake-ups while idle: %d in %d s (%.1f per minute); per thread:%s\n", total, idle, total * 60 / idle, detail }'

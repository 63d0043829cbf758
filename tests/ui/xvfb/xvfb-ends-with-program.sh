#!/usr/bin/env bash
# Runs one case of the probe (a window test program on its private Xvfb)
# that aborts, crashes or is killed as CTest kills a test at its time-out,
# and checks that no process the program started outlives it: a survivor
# would keep CTest's output pipe open until the test's time-out.
# Usage: xvfb-ends-with-program.sh PROBE Abort|Segfault|Killed
set -uo pipefail

probe="$1"
case_name="$2"
command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/xvfb-end.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# A session of its own: whatever the probe starts stays in it, even once
# the probe is gone and its children are handed to init.
setsid "$probe" --gtest_filter="XvfbEndProbe.$case_name" >"$scratch/out" 2>&1 &
session="$!"

for _ in $(seq 1 300); do
  grep -q '^display ' "$scratch/out" && break
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
display="$(sed -n 's/^display //p' "$scratch/out")"
if [ -z "$display" ]; then
  cat "$scratch/out"
  echo "the probe did not get to its case"
  kill -KILL "$session" 2>/dev/null
  exit 1
fi
if [ "$display" = none ]; then
  echo "the probe runs without a private Xvfb"
  exit 77
fi
[ "$case_name" = Killed ] && kill -KILL "$session"
wait "$session"
echo "probe on display $display ended with status $?"

survivors=""
for _ in $(seq 1 100); do
  survivors="$(pgrep -s "$session" -a || true)"
  [ -z "$survivors" ] && break
  sleep 0.1
done
if [ -n "$survivors" ]; then
  echo "still running after the probe ended:"
  echo "$survivors"
  pkill -KILL -s "$session"
  exit 1
fi
echo "nothing the probe started is left"

#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, side by side:
#   fuzz/run.sh <fuzz build dir> <seconds each> <targets at a time>
# Each target fuzzes its corpus (<build>/corpus/<target>, kept between runs) and its seeds
# (fuzz/seeds/<name>, when there are any) for the seconds given, writing its output to
# <build>/<target>.log and what it finds to <build>/<target>-crash-... . When all have ended, the
# last two lines of each log are shown in the targets' order, and the last 60 lines of the log of
# every target that failed; the exit status is 1 when any failed.
#
# The targets run without libFuzzer's entropic schedule (-entropic=0): early in a run it keeps
# every feature seen fewer than 255 times as "rare" and looks each feature of each input up in
# that list, which for the targets that cover tens of thousands of features per input costs more
# than the input itself (the hardware attribute-log target spent four fifths of its time there). For
# runs of seconds more inputs find more than a finer choice of which to mutate.
set -uo pipefail
build=$1 secs=$2 jobs=$3
seedsDir=$(cd "$(dirname "$0")" && pwd)/seeds

targets=()
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }

fuzz() {
  local f=$1 name
  name=$(basename "$f")
  mkdir -p "$build/corpus/$name"
  local seeds=$seedsDir/${name#fuzz_}
  [ -d "$seeds" ] || seeds=
  "$f" -max_total_time="$secs" -entropic=0 -artifact_prefix="$build/$name-" "$build/corpus/$name" $seeds \
    > "$build/$name.log" 2>&1
  echo $? > "$build/$name.status"
}

echo "== ${#targets[@]} fuzz targets, ${secs}s each, $jobs at a time"
running=0
for f in "${targets[@]}"; do
  rm -f "$build/$(basename "$f").status"
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$f" &
  running=$((running + 1))
done
wait

failed=0
for f in "${targets[@]}"; do
  name=$(basename "$f")
  status=$(cat "$build/$name.status" 2>/dev/null || echo "none")
  echo "== $f (${secs}s)"
  if [ "$status" = 0 ]; then
    tail -n 2 "$build/$name.log"
  else
    tail -n 60 "$build/$name.log"
    echo "== $f FAILED (exit status $status)"
    failed=1
  fi
done
exit $failed

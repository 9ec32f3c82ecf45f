#!/usr/bin/env bash
# Runs every libFuzzer target of the build folder $1 for its time budget
# (FUZZ_SECONDS_<name>, default 30 s) with inputs of at most
# FUZZ_MAXLEN_<name> bytes (default 4096), starting from the committed seeds in
# fuzz/corpus/<name> and with the dictionary fuzz/<name>.dict where there is
# one. New inputs go to a scratch folder, never to the seeds.
set -euo pipefail
dir="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
for bin in "$dir"/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"
  var="FUZZ_SECONDS_${name}"
  secs="${!var:-30}"
  lenvar="FUZZ_MAXLEN_${name}"
  maxlen="${!lenvar:-4096}"
  work="$(mktemp -d)"
  seeds="$root/fuzz/corpus/$name"
  echo "fuzzing $name for ${secs}s"
  opts=()
  [ -f "$root/fuzz/$name.dict" ] && opts+=("-dict=$root/fuzz/$name.dict")
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if ! "$bin" -max_total_time="$secs" -max_len="$maxlen" -timeout=10 -rss_limit_mb=4096 "${opts[@]}" \
       "${dirs[@]}" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "fuzz target $name FAILED"
    status=1
  else
    echo "fuzz target $name passed: $(grep -E '^#[0-9]+' "$work.log" | tail -n 1)"
  fi
  rm -rf "$work" "$work.log"
done
exit $status

#!/usr/bin/env bash
# The text codec figures as a user meets them: JSON write and read, COCO
# load and free, literal read and write, each benchmark pinned to one core,
# and the fresh-process runs against CPython's json and ast.literal_eval.
# Usage: scripts/bench-codecs.sh [build folder (build/release)] [core (2)]
set -euo pipefail
dir="${1:-build/release}"
core="${2:-2}"
for b in json_bench literal_bench coco_bench fresh_bench; do
  echo "== $b (core $core)"
  taskset -c "$core" "$dir/bench/$b"
done

#!/usr/bin/env bash
# Lays the bundled sample ($1, default data/sample) out in the folder $2
# (default build/run) where the image-processing demo finds it: its folder
# button "dir0" lists the colour images of "dir1, dir2/" and, with the
# built-in configuration, pairs each with the depth image of the same name
# in "depth/"; the "CT" annotation view reads "instances/". Replaces only
# those three folders.
set -euo pipefail
src="${1:-data/sample}"
dest="${2:-build/run}"
for sub in image depth instances; do
  if [ ! -d "$src/$sub" ]; then
    echo "lay_out_sample: $src/$sub is missing" >&2
    exit 1
  fi
done
mkdir -p -- "$dest"
for pair in "image:dir1, dir2" "depth:depth" "instances:instances"; do
  from="$src/${pair%%:*}"
  to="$dest/${pair#*:}"
  rm -rf -- "$to"
  mkdir -p -- "$to"
  cp -- "$from"/*.png "$to/"
done

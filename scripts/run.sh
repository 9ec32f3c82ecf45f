#!/usr/bin/env bash
# Starts the image-processing demo trenvil from the Release build folder $1
# on the bundled sample: data/sample is laid out in build/run (colour images
# in "dir1, dir2/", depth in "depth/", masks in "instances/") and trenvil
# runs there, so its button "dir0" opens the sample at once.
set -euo pipefail
# A `cd` through CDPATH prints the folder into the paths taken below.
unset CDPATH
dir="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
prog="$dir/mylo/trenvil"
if [ ! -x "$prog" ]; then
  echo "mylo: $prog is not built" >&2
  exit 1
fi
bash "$root/scripts/lay_out_sample.sh" "$root/data/sample" "$root/build/run"
cd "$root/build/run"
echo "running $prog in $(pwd): press dir0 to open the sample, Up/Down to step through it"
exec "$prog"

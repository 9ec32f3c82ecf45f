#!/usr/bin/env bash
# Starts the main program from the Release build folder $1. The viewer and
# its demo program are not part of the tree yet: until they are, this lists
# what the build produced.
set -euo pipefail
dir="$1"
for prog in trenvil piccor; do
  if [ -x "$dir/mylo/$prog" ]; then
    echo "running $dir/mylo/$prog"
    exec "$dir/mylo/$prog"
  fi
done
echo "mylo: no program is built yet (the viewer comes later); built libraries:"
find "$dir/mylo" -maxdepth 1 -name 'libmylo_*.so' -printf '  %f\n' | sort

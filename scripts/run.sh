#!/usr/bin/env bash
# Starts the main program from the Release build folder $1, in the working
# directory (where the viewer looks for configs/default.cfg). Until the
# sample programs exist, the viewer's demonstration program stands in.
set -euo pipefail
dir="$1"
for prog in trenvil piccor vistrel_demo; do
  if [ -x "$dir/mylo/$prog" ]; then
    if [ "$prog" = vistrel_demo ]; then
      echo "running the viewer's demonstration program $dir/mylo/$prog (the sample programs are not built yet)"
    else
      echo "running $dir/mylo/$prog"
    fi
    exec "$dir/mylo/$prog"
  fi
done
echo "mylo: no program is built; built libraries:"
find "$dir/mylo" -maxdepth 1 -name 'libmylo_*.so' -printf '  %f\n' | sort

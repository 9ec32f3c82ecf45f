#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; names the files that
# differ and fails if there are any. `make format` fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."
total=$(git ls-files '*.cpp' '*.hpp' | wc -l)
bad=$(git ls-files -z '*.cpp' '*.hpp' |
  xargs -0 -P "$(nproc)" -n 1 sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' _ |
  sort)
if [ -n "$bad" ]; then
  echo "not formatted (run 'make format'):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "format: $total files formatted"

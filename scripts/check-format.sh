#!/usr/bin/env bash
# Fails, naming each file, when a C++ source is not laid out as .clang-format
# says. With --fix it lays them out instead.
#   scripts/check-format.sh [--fix]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
formatter=clang-format-14
mapfile -d '' sources < <(find bench cacheloader engine fuzz operations platform tests tools ui utility \
  -path tests/fixtures -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [[ ${1:-} == --fix ]]; then
  printf '%s\0' "${sources[@]}" | xargs -0 -n 32 -P "$(nproc)" "$formatter" -i
else
  printf '%s\0' "${sources[@]}" | xargs -0 -n 32 -P "$(nproc)" "$formatter" --dry-run -Werror
fi

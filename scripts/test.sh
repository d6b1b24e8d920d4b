#!/usr/bin/env bash
# Sets up, configures, builds and runs every test: the plain build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build. Exits non-zero on any failure.
#   scripts/test.sh          both builds
#   scripts/test.sh plain    the plain build only
#   scripts/test.sh asan     the sanitizer build only
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavours=("$@")
[[ ${#flavours[@]} -gt 0 ]] || flavours=(plain asan)

"$root/scripts/setup-deps.sh"

jobs=$(nproc)

run_flavour() {
  local flavour=$1 build_dir cmake_args=() test_env=()
  case "$flavour" in
    plain) build_dir="$root/build" ;;
    asan)
      build_dir="$root/build-asan"
      cmake_args=(-DKAVO_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug)
      test_env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
      ;;
    *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
  esac
  echo "=== $flavour build ($build_dir) ==="
  cmake -S "$root" -B "$build_dir" -G Ninja "${cmake_args[@]}"
  cmake --build "$build_dir" -j "$jobs"
  env "${test_env[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
}

for flavour in "${flavours[@]}"; do
  run_flavour "$flavour"
done

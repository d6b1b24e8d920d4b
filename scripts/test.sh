#!/usr/bin/env bash
# Sets up, configures, builds and runs every test: the plain build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the ThreadSanitizer
# build of the tests of threads and locks. Exits non-zero on any failure.
#   scripts/test.sh                 every flavour
#   scripts/test.sh plain asan ...  the flavours named
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavours=("$@")
[[ ${#flavours[@]} -gt 0 ]] || flavours=(plain asan tsan)

"$root/scripts/setup-deps.sh"

jobs=$(nproc)

run_flavour() {
  local flavour=$1 build_dir cmake_args=() test_env=() targets=() selection=()
  case "$flavour" in
    plain) build_dir="$root/build" ;;
    asan)
      build_dir="$root/build-asan"
      cmake_args=(-DKAVO_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug)
      test_env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
      ;;
    tsan)
      build_dir="$root/build-tsan"
      cmake_args=(-DKAVO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug)
      test_env=(TSAN_OPTIONS=halt_on_error=1)
      targets=(--target utility_tests)
      selection=(-R '^(ThreadPool|CriticalSection|Event|Sequence)')
      ;;
    *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
  esac
  echo "=== $flavour build ($build_dir) ==="
  cmake -S "$root" -B "$build_dir" -G Ninja "${cmake_args[@]}"
  cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
  env "${test_env[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "${selection[@]}"
}

for flavour in "${flavours[@]}"; do
  run_flavour "$flavour"
done

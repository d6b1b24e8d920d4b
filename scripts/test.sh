#!/usr/bin/env bash
# Sets up, configures, builds and runs every test: the plain build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer
# build of the tests of threads and locks, and the libFuzzer targets (built with
# clang) run over their seed corpora for a bounded time. Exits non-zero on any
# failure.
#   scripts/test.sh                 every flavour
#   scripts/test.sh plain asan ...  the flavours named
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavours=("$@")
[[ ${#flavours[@]} -gt 0 ]] || flavours=(plain asan tsan fuzz)

"$root/scripts/setup-deps.sh"

jobs=$(nproc)

# Runs every fuzz target <name>_fuzz over its seed corpus fuzz/corpus/<name>/;
# what it finds on the way goes to the build folder, never into the sources.
run_fuzzers() {
  local build_dir=$1 seeds name
  for seeds in "$root"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    mkdir -p "$build_dir/fuzz-corpus/$name" "$build_dir/fuzz-artifacts"
    echo "--- ${name}_fuzz ---"
    "$build_dir/fuzz/${name}_fuzz" -max_total_time=30 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build_dir/fuzz-artifacts/$name-" "$build_dir/fuzz-corpus/$name" "$seeds"
  done
}

run_flavour() {
  local flavour=$1 build_dir configure_env=() cmake_args=() test_env=() targets=() selection=()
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
      targets=(--target utility_tests cacheloader_tests)
      selection=(-R '^(ThreadPool|CriticalSection|Event|Sequence|JobSystem|SgZones|FrameChannels|OpenFrameTable)')
      ;;
    fuzz)
      build_dir="$root/build-fuzz"
      configure_env=(CC=clang-14 CXX=clang++-14)
      cmake_args=(-DKAVO_FUZZ=ON -DKAVO_SANITIZE=address,undefined)
      targets=(--target fuzzers)
      ;;
    *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
  esac
  echo "=== $flavour build ($build_dir) ==="
  env "${configure_env[@]}" cmake -S "$root" -B "$build_dir" -G Ninja "${cmake_args[@]}"
  cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
  if [[ $flavour == fuzz ]]; then
    run_fuzzers "$build_dir"
    return
  fi
  env "${test_env[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "${selection[@]}"
}

for flavour in "${flavours[@]}"; do
  run_flavour "$flavour"
done

#!/usr/bin/env bash
# Sets up, configures, builds and runs every test: the plain build (g++), the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer
# build of the tests of threads and locks, and the libFuzzer targets run over
# their seed corpora for a bounded time (these three built with clang). Exits
# non-zero on any failure, and ends with one line per flavour with its wall and
# processor time.
#   scripts/test.sh                 every flavour
#   scripts/test.sh plain asan ...  the flavours named
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavours=("$@")
[[ ${#flavours[@]} -gt 0 ]] || flavours=(plain asan tsan fuzz)

"$root/scripts/setup-deps.sh"

jobs=$(nproc)
# Named on the command line, so that a build folder configured with another
# compiler is configured anew.
clang_args=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
# Each target's time, shorter where few processors run the thirteen of them.
fuzz_seconds=$((jobs >= 4 ? 30 : 15))
# The AddressSanitizer + UndefinedBehaviorSanitizer build, which also builds
# the fuzz targets.
asan_args=("${clang_args[@]}" -DKAVO_SANITIZE=address,undefined -DKAVO_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug
           -DKAVO_BENCHMARKS=OFF "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")

# The compiler cache keeps every flavour's objects between runs, also across
# clones: paths under the clone are hashed relative to it, and the build
# folder is left out of the hash (objects from another clone keep that
# clone's folder in their debug information). The precompiled test header
# needs the two sloppinesses to be cached.
launcher_args=()
if command -v ccache >/dev/null; then
  launcher_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

# Runs every fuzz target <name>_fuzz over its seed corpus fuzz/corpus/<name>/,
# one target per processor at a time, each for the same bounded time; what
# they find goes to the build folder, never into the sources. A target's output
# is printed when it ends; a failing target is named again at the very end
# with the lines that say why, so that it shows in the tail of a CI log.
run_fuzzers() {
  local build_dir=$1 seeds name failed=0
  local -a batch=() names=()
  mkdir -p "$build_dir/fuzz-logs" "$build_dir/fuzz-artifacts"
  run_one() {
    local status=0
    # libFuzzer ends itself after its time; the outer limit ends one that hangs outside an input.
    timeout --kill-after=10 $((fuzz_seconds + 120)) \
      "$build_dir/fuzz/${1}_fuzz" -max_total_time=$fuzz_seconds -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build_dir/fuzz-artifacts/$1-" "$build_dir/fuzz-corpus/$1" "$2" \
      >"$build_dir/fuzz-logs/$1.log" 2>&1 || status=$?
    echo "--- ${1}_fuzz (exit $status) ---"
    cat "$build_dir/fuzz-logs/$1.log"
    return $status
  }
  # Each batch is waited for by process id: the targets all run for the same
  # time, so batches lose nothing, and no finished job's status goes unseen.
  wait_batch() {
    local i
    for i in "${!batch[@]}"; do
      if ! wait "${batch[$i]}"; then
        failed=1
        fuzz_failures+=("${names[$i]}: $(grep -m3 -E 'ERROR|ALARM|SUMMARY|out-of-memory|Test unit written' \
          "$build_dir/fuzz-logs/${names[$i]}.log" | tr '\n' ' ')")
      fi
    done
    batch=() names=()
  }
  for seeds in "$root"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    mkdir -p "$build_dir/fuzz-corpus/$name"
    run_one "$name" "$seeds" &
    batch+=($!) names+=("$name")
    ((${#batch[@]} < jobs)) || wait_batch
  done
  wait_batch
  return $failed
}

run_flavour() {
  local flavour=$1 build_dir cmake_args=() test_env=() targets=() selection=()
  case "$flavour" in
    plain)
      build_dir="$root/build"
      # The tests need no debug information, which cost a third of the
      # libraries' compile time; -O3 compiles slower than -O2.
      cmake_args=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
      ;;
    asan)
      build_dir="$root/build-asan"
      # The sanitizer builds use clang, which compiles them in a third to a
      # half of the time g++ takes; the plain build keeps g++. Line tables are
      # all the sanitizers' reports need. The libraries at -O1 run the tests in
      # two thirds of the time, for a quarter more compile time.
      cmake_args=("${asan_args[@]}")
      test_env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
      # The fault sweeps run the programs some thousand times, and the races
      # run many times over; the plain build runs them, the sanitizers meet
      # the same code in the other suites. The checks of the sources
      # ("build") read no built code.
      selection=(-LE '^(sweep|build|repeats)$')
      ;;
    tsan)
      build_dir="$root/build-tsan"
      cmake_args=("${clang_args[@]}" -DKAVO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DKAVO_BENCHMARKS=OFF
                  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
      test_env=(TSAN_OPTIONS=halt_on_error=1)
      # The suites that label themselves "threads", and the programs that hold them.
      targets=(--target thread_tests)
      selection=(-L '^threads$')
      ;;
    fuzz)
      # The fuzz targets link the sanitizer build's libraries, which carry
      # their coverage feedback, instead of compiling every library again.
      build_dir="$root/build-asan"
      cmake_args=("${asan_args[@]}")
      targets=(--target fuzzers)
      ;;
    *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
  esac
  echo "=== $flavour build ($build_dir) ==="
  cmake -S "$root" -B "$build_dir" -G Ninja "${launcher_args[@]}" "${cmake_args[@]}"
  cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
  build_seconds=$SECONDS
  build_processor=$(($(processor_seconds) - processor_start))
  if [[ $flavour == fuzz ]]; then
    run_fuzzers "$build_dir"
  else
    # One slot more than processors: the window suites, one at a time for
    # the display's sake, mostly wait for the display to settle.
    env "${test_env[@]}" KAVO_SCREENSHOT_DIR="$build_dir/screenshots" \
      ctest --test-dir "$build_dir" --output-on-failure -j "$((jobs + 1))" "${selection[@]}"
  fi
}

# Processor seconds used so far by the processes this script waited for.
processor_seconds() {
  local stat fields
  stat=$(</proc/$$/stat)
  read -ra fields <<<"${stat##*) }"
  echo $(((fields[13] + fields[14]) / $(getconf CLK_TCK)))
}

summary=()
fuzz_failures=()
print_summary() {
  local line
  echo "=== wall time per flavour ==="
  for line in "${summary[@]}"; do echo "$line"; done
  for line in "${fuzz_failures[@]}"; do echo "fuzz target failed: $line"; done
}
trap print_summary EXIT

for flavour in "${flavours[@]}"; do
  SECONDS=0
  build_seconds=0
  processor_start=$(processor_seconds)
  build_processor=0
  summary+=("$flavour: did not finish")
  run_flavour "$flavour"
  processor=$(($(processor_seconds) - processor_start))
  summary[-1]="$flavour: ${SECONDS} s (configure and build ${build_seconds} s, tests $((SECONDS - build_seconds)) s);\
 processor ${processor} s (build ${build_processor} s, tests $((processor - build_processor)) s)"
done

#!/usr/bin/env bash
# Installs the sample product unattended into a fresh platform root and
# uninstalls it again through its uninstall entry, showing each step.
#   scripts/demo.sh                    set up, build into build/, then run
#   scripts/demo.sh --build-dir DIR    run with the programs already built in DIR
# Exits non-zero when any step fails or does not finish in time.
set -euo pipefail

# Limits in seconds, generous for a slow two-core machine, so that a step
# that hangs ends the demo with an error that names it instead of stalling CI.
readonly build_limit=1800     # a cold build of the three programs takes some minutes there
readonly step_limit=60        # packing, installing, launching the uninstaller take a second here
readonly query_limit=30       # a standin query takes milliseconds
readonly event_limit=30       # the waiter makes its event as soon as it runs
readonly uninstall_limit=120  # the uninstaller's whole run, up to the end event it sets
readonly kill_grace=10        # a program's time to end after TERM, before KILL

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR]" >&2; exit 2 ;;
  esac
done

scratch="" running="" waiter=""
# The programs that run from the scratch folder. The uninstaller's copy is
# one: it starts detached, in a process group of its own that neither
# timeout nor Ctrl-C reaches, and left running it makes its platform root
# anew once the folder is gone.
scratch_programs() { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$scratch/*" 2>/dev/null | cut -d/ -f3; }
# Safe to run twice, as a signal may come while the EXIT trap runs it. It
# waits for what it ended, so that nothing outlives the demo; timeout ends its
# program with KILL when TERM is not enough.
cleanup() {
  local pid pids turn
  for pid in $running $waiter; do kill "$pid" 2>/dev/null || true; done
  for pid in $running $waiter; do wait "$pid" 2>/dev/null || true; done
  running="" waiter=""
  [[ -n $scratch ]] || return 0
  for ((turn = 0; turn < kill_grace * 10; turn++)); do
    mapfile -t pids < <(scratch_programs)
    ((${#pids[@]} > 0)) || break
    kill "${pids[@]}" 2>/dev/null || true
    sleep 0.1
  done
  rm -rf "$scratch"
}
# Dies of the signal after cleaning up, so that the caller sees it (status
# 128 + its number): a shell loop running the demo stops on Ctrl-C.
on_signal() {
  cleanup
  trap - EXIT "$1"
  kill -s "$1" $$
}
trap cleanup EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

fail() { echo "$*" >&2; exit 1; }

# Runs a step's program with a limit. It runs in the background because bash
# runs a trap only once a foreground program has ended, and timeout puts the
# program in a process group of its own that Ctrl-C does not reach.
bounded() {
  local what=$1 limit=$2 status=0
  shift 2
  timeout --kill-after="$kill_grace" "$limit" "$@" &
  running=$!
  wait "$running" || status=$?
  running=""
  if ((status == 124 || status == 137)); then
    fail "$what did not finish within $limit seconds."
  fi
  return "$status"
}

if [[ -z $build_dir ]]; then
  build_dir=$source_dir/build
  # Not bounded: it may ask for the sudo password, which a program that
  # timeout has put in a process group of its own cannot read.
  "$source_dir/scripts/setup-deps.sh"
  bounded "Configuring the build" "$build_limit" \
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  bounded "Building the programs" "$build_limit" \
    cmake --build "$build_dir" --target installer packager standin
fi
build_dir=$(cd "$build_dir" && pwd)
installer=$build_dir/operations/installer
packager=$build_dir/tools/packager
standin=$build_dir/tools/standin
for program in "$installer" "$packager" "$standin"; do
  [[ -x $program ]] || fail "missing $program: build it first"
done

# Resolved, as the kernel names the programs that run from it.
scratch=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/kavo-demo-XXXXXX")" && pwd -P)

export KAVO_PLATFORM_ROOT=$scratch/root
step() { printf '\n=== %s\n' "$*"; }
query() { bounded "The standin query \"$*\"" "$query_limit" "$standin" "$@"; }

# Every file of the root with its checksum, and the registry, except what
# each run adds on its own: the broadcast log and the private temporary folder.
root_state() {
  (cd "$KAVO_PLATFORM_ROOT" &&
   find . -path ./drives/c/Temp -prune -o -path ./broadcast.log -prune -o -path ./events -prune -o \
     -type f ! -name '*.lock' -print0 | sort -z | xargs -0 md5sum)
  query reg query HKLM /s
}

step "Staging samples/demo with the built installer and packing it"
cp -r "$source_dir/samples/demo" "$scratch/product"
cp "$installer" "$scratch/product/installer.exe"
bounded "Packing the setup" "$step_limit" \
  "$packager" --exe "$installer" --out "$scratch/kavo-demo-setup" "$scratch/product"
ls -l "$scratch/kavo-demo-setup"

query reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion" /v ProgramFilesDir >/dev/null
before=$(root_state)

step "Installing unattended on the console into $KAVO_PLATFORM_ROOT"
bounded "The installation" "$step_limit" env -C "$scratch" ./kavo-demo-setup -auto -gui=0

product_dir="$KAVO_PLATFORM_ROOT/drives/c/Program Files/Kavo Demo"
step "Where the product went (C:\\Program Files\\Kavo Demo)"
ls -l "$product_dir"
step "The action log"
tr -d '\r' < "$product_dir/install.log"
step "What it registered"
query reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo"
query reg query "HKLM\\SOFTWARE\\Kavo Demo"

step "Uninstalling through the registered UninstallString"
uninstall=$(query reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo" \
              /v UninstallString | sed -n 's/^ *UninstallString *REG_SZ *//p')
echo "$uninstall"
pattern='^"([^"]+)" -uninstall="([^"]+)" -uninstallApp="([^"]*)"$'
[[ $uninstall =~ $pattern ]] || fail "unexpected UninstallString"
program=${BASH_REMATCH[1]} action_log=${BASH_REMATCH[2]} application=${BASH_REMATCH[3]}
# The program's drive path, as the platform maps it.
program_file=$KAVO_PLATFORM_ROOT/drives/$(printf '%s' "${program:0:1}" | tr 'A-Z' 'a-z')/${program:3}
program_file=${program_file//\\//}
# The waiter makes the end event; the uninstaller sets it when it is done.
# timeout bounds the wait should the waiter's own limit fail.
timeout --kill-after="$kill_grace" "$((uninstall_limit + kill_grace))" \
  "$standin" event wait KavoUninstallerEnd /t "$((uninstall_limit * 1000))" /c &
waiter=$!
deadline=$((SECONDS + event_limit))
while :; do
  events=$(query event list)
  grep -q '^KavoUninstallerEnd ' <<<"$events" && break
  kill -0 "$waiter" 2>/dev/null || fail "The waiter for KavoUninstallerEnd ended before it made the event."
  ((SECONDS < deadline)) || fail "The waiter made no KavoUninstallerEnd event within $event_limit seconds."
  sleep 0.1
done
bounded "Launching the uninstaller" "$step_limit" \
  env -C "$scratch" "$program_file" -uninstall="$action_log" -uninstallApp="$application" -gui=0
status=0
wait "$waiter" || status=$?
waiter=""
case $status in
  0) ;;
  124 | 137) fail "The wait for KavoUninstallerEnd did not end within $((uninstall_limit + kill_grace)) seconds." ;;
  *) exit "$status" ;;
esac

step "The root after the uninstall"
after=$(root_state)
if [[ $before != "$after" ]]; then
  diff <(echo "$before") <(echo "$after") || true
  echo "The platform root is not as it was before the installation." >&2
  exit 1
fi
echo "The platform root is as it was before the installation."

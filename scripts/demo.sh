#!/usr/bin/env bash
# Installs the sample product unattended into a fresh platform root and
# uninstalls it again through its uninstall entry, showing each step.
#   scripts/demo.sh                    set up, build into build/, then run
#   scripts/demo.sh --build-dir DIR    run with the programs already built in DIR
# Exits non-zero when any step fails.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR]" >&2; exit 2 ;;
  esac
done

if [[ -z $build_dir ]]; then
  build_dir=$source_dir/build
  "$source_dir/scripts/setup-deps.sh"
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build_dir" --target installer packager standin
fi
build_dir=$(cd "$build_dir" && pwd)
installer=$build_dir/operations/installer
packager=$build_dir/tools/packager
standin=$build_dir/tools/standin
for program in "$installer" "$packager" "$standin"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavo-demo-XXXXXX")
waiter=""
cleanup() {
  [[ -n $waiter ]] && kill "$waiter" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

export KAVO_PLATFORM_ROOT=$scratch/root
step() { printf '\n=== %s\n' "$*"; }

# Every file of the root with its checksum, and the registry, except what
# each run adds on its own: the broadcast log and the private temporary folder.
root_state() {
  (cd "$KAVO_PLATFORM_ROOT" &&
   find . -path ./drives/c/Temp -prune -o -path ./broadcast.log -prune -o -path ./events -prune -o \
     -type f ! -name '*.lock' -print0 | sort -z | xargs -0 md5sum)
  "$standin" reg query HKLM /s
}

step "Staging samples/demo with the built installer and packing it"
cp -r "$source_dir/samples/demo" "$scratch/product"
cp "$installer" "$scratch/product/installer.exe"
"$packager" --exe "$installer" --out "$scratch/kavo-demo-setup" "$scratch/product"
ls -l "$scratch/kavo-demo-setup"

"$standin" reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion" /v ProgramFilesDir >/dev/null
before=$(root_state)

step "Installing unattended on the console into $KAVO_PLATFORM_ROOT"
(cd "$scratch" && ./kavo-demo-setup -auto -gui=0)

product_dir="$KAVO_PLATFORM_ROOT/drives/c/Program Files/Kavo Demo"
step "Where the product went (C:\\Program Files\\Kavo Demo)"
ls -l "$product_dir"
step "The action log"
tr -d '\r' < "$product_dir/install.log"
step "What it registered"
"$standin" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo"
"$standin" reg query "HKLM\\SOFTWARE\\Kavo Demo"

step "Uninstalling through the registered UninstallString"
uninstall=$("$standin" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo" \
              /v UninstallString | sed -n 's/^ *UninstallString *REG_SZ *//p')
echo "$uninstall"
pattern='^"([^"]+)" -uninstall="([^"]+)" -uninstallApp="([^"]*)"$'
[[ $uninstall =~ $pattern ]] || { echo "unexpected UninstallString" >&2; exit 1; }
program=${BASH_REMATCH[1]} action_log=${BASH_REMATCH[2]} application=${BASH_REMATCH[3]}
# The program's drive path, as the platform maps it.
program_file=$KAVO_PLATFORM_ROOT/drives/$(printf '%s' "${program:0:1}" | tr 'A-Z' 'a-z')/${program:3}
program_file=${program_file//\\//}
# The waiter makes the end event; the uninstaller sets it when it is done.
"$standin" event wait KavoUninstallerEnd /t 120000 /c &
waiter=$!
until "$standin" event list | grep -q '^KavoUninstallerEnd '; do sleep 0.1; done
(cd "$scratch" && "$program_file" -uninstall="$action_log" -uninstallApp="$application" -gui=0)
wait "$waiter"
waiter=""

step "The root after the uninstall"
after=$(root_state)
if [[ $before != "$after" ]]; then
  diff <(echo "$before") <(echo "$after") || true
  echo "The platform root is not as it was before the installation." >&2
  exit 1
fi
echo "The platform root is as it was before the installation."

#!/usr/bin/env python3
"""Lists, for each folder of sources given (one library or program), the
file-local names that two of its files share, and its file-local functions
named like a free function of some header. In a unity build the first clash
or, worse, silently change which function a call picks; the second may do
the same when namespaces allow. Needs universal-ctags.

    scripts/unity-clashes.py utility platform engine

Exits 1 when two files of one folder share a name."""
import collections
import os
import subprocess
import sys

SKIPPED_SCOPES = ("function:", "struct:", "class:", "union:", "enum:")


def tags(paths):
    out = subprocess.run(["ctags", "-f", "-", "--language-force=c++", "--c++-kinds=+p-m",
                          "--fields=+KsSfZ", "--extras=-q", *paths],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("!"):
            continue
        name, path, rest = line.split("\t", 2)
        kind, *extra = rest.rsplit(';"\t', 1)[-1].split("\t")
        yield name, path, kind, dict(field.split(":", 1) for field in extra)


def sources_under(folder, suffix):
    return sorted(os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
                  if f.endswith(suffix) and not d.startswith(("./build", "./tests")))


def main(folders):
    header_functions = {name for name, _, kind, fields in tags(sources_under(".", ".h"))
                        if kind in ("prototype", "function") and not fields.get("scope", "").startswith(SKIPPED_SCOPES)}
    clashes = False
    for folder in folders:
        local = collections.defaultdict(set)
        for name, path, kind, fields in tags(sources_under(folder, ".cpp")):
            scope = fields.get("scope", "")
            if kind in ("namespace", "prototype") or scope.startswith(SKIPPED_SCOPES):
                continue
            # Anything else a source file defines stays in it, but functions
            # only when static or in an unnamed namespace.
            if kind == "function" and "file" not in fields and "__anon" not in scope:
                continue
            local[name].add((path, kind))
        print(f"== {folder}")
        for name in sorted(local):
            files = sorted({path for path, _ in local[name]})
            kinds = "/".join(sorted({kind for _, kind in local[name]}))
            if len(files) > 1:
                clashes = True
                print(f"  {name} [{kinds}]: {' '.join(files)}")
            elif "function" in kinds and name in header_functions:
                print(f"  {name} [function, also a header's free function]: {files[0]}")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

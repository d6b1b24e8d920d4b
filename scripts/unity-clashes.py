#!/usr/bin/env python3
"""Lists, for each target compiled many files to a unit, the file-local names
that two of its files share, and its file-local functions named like a free
function of some header. In a unity build the first clash or, worse, silently
change which function a call picks; the second may do the same when
namespaces allow. Needs universal-ctags.

    scripts/unity-clashes.py BUILD/unity_targets.txt

The file, which CMake writes into the build folder, has a line per target:
its name, a TAB, and its sources separated by ';'. Run from the source
folder. Exits 1 when two files of one target share a name."""
import collections
import os
import subprocess
import sys

SKIPPED_SCOPES = ("function:", "struct:", "class:", "union:", "enum:")
# GoogleTest's macros, which the tagger takes for functions.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}


def tags(paths):
    out = subprocess.run(["ctags", "-f", "-", "--language-force=c++", "--c++-kinds=+p-m",
                          "--fields=+KsSfZt", "--extras=-q", *paths],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("!"):
            continue
        name, path, rest = line.split("\t", 2)
        kind, *extra = rest.rsplit(';"\t', 1)[-1].split("\t")
        yield name, path, kind, dict(field.split(":", 1) for field in extra)


def headers():
    return sorted(os.path.join(d, f) for d, _, files in os.walk(".") for f in files
                  if f.endswith(".h") and not d.startswith(("./build", "./tests")))


def targets(listing):
    with open(listing, encoding="utf-8") as lines:
        for line in lines:
            name, sources = line.rstrip("\n").split("\t", 1)
            yield name, sorted(os.path.relpath(source) for source in sources.split(";"))


def qualified(name, scope):
    """The name with the named namespaces around it: files that keep their
    local names in namespaces of their own share none."""
    if not scope.startswith("namespace:"):
        return name
    named = [part for part in scope[len("namespace:"):].split("::") if not part.startswith("__anon")]
    return "::".join(named + [name])


def main(listing):
    header_functions = {name for name, _, kind, fields in tags(headers())
                        if kind in ("prototype", "function") and not fields.get("scope", "").startswith(SKIPPED_SCOPES)}
    clashes = False
    for target, sources in targets(listing):
        local = collections.defaultdict(set)
        for name, path, kind, fields in tags(sources):
            scope = fields.get("scope", "")
            if kind in ("namespace", "prototype") or scope.startswith(SKIPPED_SCOPES) or name in TEST_MACROS:
                continue
            # Anything else a source file defines stays in it, but functions
            # only when static or in an unnamed namespace.
            if kind == "function" and "file" not in fields and "__anon" not in scope:
                continue
            # A unit may name one type twice.
            alias = fields.get("typeref") if kind == "typedef" else None
            local[qualified(name, scope)].add((path, kind, alias))
        print(f"== {target}")
        for name in sorted(local):
            files = sorted({path for path, _, _ in local[name]})
            kinds = "/".join(sorted({kind for _, kind, _ in local[name]}))
            same_alias = kinds == "typedef" and len({alias for _, _, alias in local[name]}) == 1
            if len(files) > 1 and not same_alias:
                clashes = True
                print(f"  {name} [{kinds}]: {' '.join(files)}")
            elif "function" in kinds and name in header_functions:
                print(f"  {name} [function, also a header's free function]: {files[0]}")
    return 1 if clashes else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))

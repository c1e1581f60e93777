#!/usr/bin/env python3
"""Fails when two files compiled in one batch (CMake's unity build) both define a file-local
function of the same name.

A batch is one translation unit: two file-local functions of one name and one signature fail to
compile, but with other parameters they silently join one overload set, and a call in the later
file may take its neighbour's function. Such a file is kept out of the batches in its folder's
CMakeLists.txt (SKIP_UNITY_BUILD_INCLUSION).

    python3 scripts/check-unity-batches.py <build folder>

Reads the debug information of every batch's object file (readelf, from binutils): each function
there names the file that defines it. At the minimal level of it (-g1) a member defined outside its
class looks like a free function, so two such members of one name count too: a file is then kept
out of the batches that could have stayed.
"""
import collections
import pathlib
import re
import subprocess
import sys

DIE = re.compile(r"^ <(\d+)><[0-9a-f]+>: Abbrev Number: \d+ \((DW_TAG_\w+)\)")
ATTRIBUTE = re.compile(r"^\s+<[0-9a-f]+>\s+(DW_AT_\w+)\s*: (.*)$")
SCOPES = ("DW_TAG_compile_unit", "DW_TAG_namespace")
# Left out: a function with an external name (one for the whole program), and members, known by
# an access or a place in a virtual table (the minimal debug information keeps a class's functions
# at the top level).
NOT_FILE_LOCAL = {"DW_AT_external", "DW_AT_accessibility", "DW_AT_virtuality"}
# An entry that points at another (its declaration elsewhere, the abstract function an inlined or
# out-of-line copy stands for) is no definition of its own; its neighbour and its type are the
# only other entries a definition names.
OWN_REFERENCES = {"DW_AT_sibling", "DW_AT_type"}
REFERENCE = re.compile(r"^<0x[0-9a-f]+>")


def defines_its_own(entry):
    return not NOT_FILE_LOCAL.intersection(entry) and not any(
        REFERENCE.match(value) for name, value in entry.items() if name.startswith("DW_AT_") and name not in OWN_REFERENCES)
FILE_ENTRY = re.compile(r"^\s+(\d+)\s+\d+\s+(?:\(indirect line string, offset: 0x[0-9a-f]+\): )?(\S+)$")


def file_tables(obj):
    """The file name table of each compilation unit's line program, in order."""
    tables, table = [], None
    lines = subprocess.run(["readelf", "--debug-dump=rawline", str(obj)], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    for line in lines:
        if "The File Name Table" in line:
            table = {}
            tables.append(table)
        elif table is not None:
            match = FILE_ENTRY.match(line)
            if match:
                table[int(match.group(1))] = match.group(2)
            elif line.strip() and not line.strip().startswith("Entry"):
                table = None
    return tables


def local_functions(obj):
    """Each file-local function's name with the source files that define one of that name."""
    tables = file_tables(obj)
    unit = -1
    found = collections.defaultdict(set)
    current = None
    # The tag of the entry open at each depth: a function inside a class is a member, scoped by it.
    parents = {}

    def close():
        if current and current["tag"] == "DW_TAG_subprogram" and current["scope"] in SCOPES \
                and defines_its_own(current) \
                and "DW_AT_name" in current and "DW_AT_decl_file" in current and 0 <= unit < len(tables):
            name = current["DW_AT_name"].split(": ")[-1].strip()
            source = tables[unit].get(int(current["DW_AT_decl_file"].split()[0]), "")
            # Only the batch's own files: a header's function is the same one in every file.
            if source.endswith(".cpp") and not name.startswith(("operator", "~", "<lambda")):
                found[re.sub(r"<.*$", "", name)].add(source)

    lines = subprocess.run(["readelf", "--debug-dump=info", str(obj)], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    for line in lines:
        if "Compilation Unit @" in line:
            close()
            current = None
            unit += 1
            continue
        die = DIE.match(line)
        if die:
            close()
            depth = int(die.group(1))
            parents[depth] = die.group(2)
            current = {"tag": die.group(2), "scope": parents.get(depth - 1, "")}
            continue
        attribute = ATTRIBUTE.match(line)
        if attribute and current is not None:
            current[attribute.group(1)] = attribute.group(2)
    close()
    return {name: sources for name, sources in found.items() if len(sources) > 1}


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/test")
    # The product's libraries and the server's; the test binaries' batches are their own matter.
    batches = sorted([*folder.glob("src/**/Unity/unity_*.o"),
                      *folder.glob("server/**/vexul_server.dir/Unity/unity_*.o")])
    if not batches:
        print(f"check-unity-batches: no batch object under {folder}")
        return 1
    clashes = 0
    for obj in batches:
        for name, sources in sorted(local_functions(obj).items()):
            clashes += 1
            print(f"{obj.relative_to(folder)}: {name} is defined file-locally in "
                  f"{', '.join(sorted(sources))}")
    print(f"check-unity-batches: {len(batches)} batches, {clashes} names defined by two of their files")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())

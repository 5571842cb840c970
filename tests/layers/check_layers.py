#!/usr/bin/env python3
"""The layer check: every #include "..." in the sources may reach only the folders its own top-level
folder stands on. Exits 1 and names file and line of each include that reaches upwards, of each
include into a folder the table does not know, and of each source in such a folder.

Usage: check_layers.py [REPO]   (default: the repository holding this script)
"""
import os
import re
import sys

# Which top-level folders the sources of each folder may include. Lower layers first; a folder
# may always include itself. The tests and the benchmarks may include anything.
LAYERS = {
    "dish": [],
    "engine": ["dish"],
    "store": ["dish"],
    "collection": ["store", "engine", "dish"],
    "plugin": ["collection", "store", "engine", "dish"],
    "editor": ["plugin", "collection", "store", "engine", "dish"],
    "tools": ["editor", "plugin", "collection", "store", "engine", "dish"],
    "uninstaller": [],
}
UNCHECKED = {"tests", "bench"}

# The includes that reach upwards because the framework asks for them: the processor creates its
# editor, and the inspection interface for automated hosts reaches the open editor. (file, included
# path)
EXCEPTIONS = {
    ("plugin/PluginProcessor.cpp", "editor/PluginEditor.h"),
    ("plugin/Vst3Inspection.cpp", "editor/PluginEditor.h"),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".cc", ".m", ".mm")
SKIPPED_DIRS = {".git", ".cache", "node_modules", "__pycache__"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def sources(repo):
    for top in sorted(os.listdir(repo)):
        if top.startswith(".") or top.startswith("build") or top in UNCHECKED:
            continue
        root = os.path.join(repo, top)
        if not os.path.isdir(root):
            continue
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), repo).replace(os.sep, "/")


def included_path(repo, source, target):
    """The repository path an include names: beside the including file when it is there, else from
    the repository's root (the include folder every target uses)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), target)).replace(os.sep, "/")
    if os.path.exists(os.path.join(repo, beside)):
        return beside
    return os.path.normpath(target).replace(os.sep, "/")


def check(repo):
    faults = []
    seen_exceptions = set()
    for source in sources(repo):
        top = source.split("/")[0]
        if top not in LAYERS:
            faults.append(f"{source}:1: the folder '{top}/' is not in the layer table; add it to LAYERS")
            continue
        allowed = set(LAYERS[top]) | {top}
        with open(os.path.join(repo, source), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                path = included_path(repo, source, match.group(1))
                if "/" not in path:
                    continue  # a system or framework header found through -I, or a generated one
                reached = path.split("/")[0]
                if reached not in LAYERS and reached not in UNCHECKED:
                    continue  # not a folder of ours (a framework header such as "pluginterfaces/...")
                if reached in allowed:
                    continue
                if (source, path) in EXCEPTIONS:
                    seen_exceptions.add((source, path))
                    continue
                may = ", ".join(f"{name}/" for name in [top] + LAYERS[top])
                faults.append(f'{source}:{number}: includes "{match.group(1)}", which reaches up into '
                              f"{reached}/; {top}/ may include only {may}")
    for source, path in sorted(EXCEPTIONS - seen_exceptions):
        faults.append(f'{source}: the allowed exception for "{path}" is no longer used; remove it '
                      "from EXCEPTIONS")
    return faults


def main(argv):
    repo = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    faults = check(repo)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} fault(s); the layer table is in {os.path.relpath(__file__, repo)}")
        return 1
    print("layer check: every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

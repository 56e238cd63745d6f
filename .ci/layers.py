#!/usr/bin/env python3
"""Include rules of the layers, over every `#include "..."` of the tracked sources.

Layers, bottom up (each may include itself and the layers below it):

    kit <- platform <- com <- registration <- framework <- source <- silence <- server

with the client kit (client/) above them and tools/, tests/, bench/ and
fuzz/ on top. Besides:

  - kit/, the bottom, may include the platform's declarations of types,
    results, records, identifiers and interfaces (KIT_DECLARATIONS), which
    include nothing but each other and the standard library; those may not
    include kit/ (that would be a cycle);
  - kit/ holds headers only (the reference count, COM's IUnknown, RefPtr and
    Owned, the mutexes, Result, UTF-8/UTF-16, GUID text, the out-of-memory
    guard): its CMake target is an interface library, so a source file
    there would never be compiled;
  - platform/linux/ is private to the platform library, except its public/
    room (hooks and host API);
  - within it, the loader's room (platform/linux/loader/) is its own: the
    other rooms include only what the kernel's threads tell the modules
    (LOADER_SHARED);
  - client/, the kit of every host of the module, includes only the
    platform's declarations and public room, the module's public header
    (silence/tacitune.h), the kit (kit/), the header-only close policies of
    the platform's resources (com/close_policies.h), and its own files: it
    never reaches the module's code;
  - tools/, the host, includes what client/ may, and client/ itself;
  - tests/, bench/ and fuzz/ may include client/;
  - a white-box test that compiles a private platform source in may include
    that source's header.

The build enforces most of this already (a layer's include path holds only
the layers below it); this check also covers what the build cannot see.
With --graph it prints the folder-level include graph instead; --root DIR
checks another tree.
"""
import collections
import os
import re
import subprocess
import sys

ORDER = ["kit", "platform", "com", "registration", "framework", "source", "silence", "server"]
CLIENT = "client"
TOP = {"tools", "tests", "bench", "fuzz"}
CLIENT_ALLOWED = ("platform/linux/public/", "silence/tacitune.h", "kit/", "com/close_policies.h", "client/")
HOST_ALLOWED = CLIENT_ALLOWED + ("tools/",)
# The platform declarations below the kit (see the module comment).
KIT_DECLARATIONS = (
    "platform/types.h",
    "platform/errors.h",
    "platform/records.h",
    "platform/guids.h",
    "platform/interfaces.h",
    "platform/interface_ids.h",
)
# (including file, included header): tests that compile the private source in.
WHITE_BOX = {
    ("tests/platform/registry/registry_tree_test.cpp", "platform/linux/registry/registry_tree.h"),
    ("fuzz/registry_text_fuzz.cpp", "platform/linux/registry/registry_tree.h"),
    ("tests/platform/loader/pe_loader_test.cpp", "platform/linux/loader/pe_image.h"),
    ("fuzz/pe_image_fuzz.cpp", "platform/linux/loader/pe_image.h"),
    ("tests/platform/crt/msvcrt_test.cpp", "platform/linux/crt/msvcrt.h"),
    ("tests/platform/text/upper_case_test.cpp", "platform/linux/text/upper_case.h"),
    ("tests/platform/text/format_directive_test.cpp", "platform/linux/text/format_directive.h"),
}
LOADER = "platform/linux/loader/"
LOADER_SHARED = ("platform/linux/loader/thread_notifications.h",)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder(path):
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 3 and parts[1] == "linux":
        return "platform/linux/" + parts[2]
    if parts[0] == "platform" and len(parts) == 3 and parts[1] == "linux":
        return "platform/linux"
    if parts[0] == "tests" and len(parts) > 2:
        return "tests/" + parts[1]
    return parts[0] if len(parts) > 1 else "."


def layer(path):
    top = path.split("/")[0]
    if top in ORDER:
        return ORDER.index(top)
    if top == CLIENT:
        return len(ORDER)
    if top in TOP:
        return len(ORDER) + 1
    return None


def private_platform(header):
    return header.startswith("platform/linux/") and not header.startswith("platform/linux/public/")


def problem(source, header):
    if "/" not in header:
        return None  # generated in the build tree (the version header)
    if layer(header) is None:
        return "includes a header outside every layer"
    if source in KIT_DECLARATIONS and header.startswith("kit/"):
        return "a declaration under the kit includes the kit (a cycle)"
    if source.startswith("kit/") and header in KIT_DECLARATIONS:
        return None
    if private_platform(header) and not source.startswith("platform/linux/") and (source, header) not in WHITE_BOX:
        return "includes a private header of the platform library"
    if (header.startswith(LOADER) and source.startswith("platform/linux/") and not source.startswith(LOADER)
            and header not in LOADER_SHARED):
        return "another room of the platform reaches into the loader's room"
    declaration = header.startswith("platform/") and header.count("/") == 1
    if source.startswith("client/") and not header.startswith(CLIENT_ALLOWED) and not declaration:
        return "the client kit includes more than the platform's public headers and the module's public header"
    if source.startswith("tools/") and not header.startswith(HOST_ALLOWED) and not declaration:
        return "the host includes more than the platform's public headers and the module's public header"
    source_layer, header_layer = layer(source), layer(header)
    if source_layer is not None and header_layer > source_layer:
        return "includes a header of a higher layer"
    if source_layer == len(ORDER) + 1 and header.split("/")[0] in TOP and header.split("/")[0] != source.split("/")[0]:
        # On top, tests may use the host's objects and fuzz the test doubles;
        # nothing else reaches sideways.
        allowed = {("tests", "tools"), ("fuzz", "tests")}
        if (source.split("/")[0], header.split("/")[0]) not in allowed:
            return "includes a header of another top-level folder"
    return None


def tracked_sources():
    try:
        return subprocess.check_output(["git", "ls-files", "*.h", "*.cpp", "*.c", "*.rc", "*.inl"], text=True,
                                       stderr=subprocess.DEVNULL).split()
    except (OSError, subprocess.CalledProcessError):
        # Not a git checkout (an exported tree): every source outside the build trees.
        found = []
        for root, dirs, names in os.walk("."):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.relpath(os.path.join(root, n)) for n in names
                      if n.endswith((".h", ".cpp", ".c", ".rc", ".inl"))]
        return sorted(found)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if "--root" in sys.argv:
        root = sys.argv[sys.argv.index("--root") + 1]
    os.chdir(root)
    files = tracked_sources()
    edges = collections.Counter()
    failures = []
    for source in files:
        if source.startswith("kit/") and source.endswith((".cpp", ".c")):
            failures.append(f"{source}:1: the kit is header-only, so this file is never compiled: {source}")
        with open(source, errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                if "/" in header and folder(source) != folder(header):
                    edges[(folder(source), folder(header))] += 1
                why = problem(source, header)
                if why:
                    failures.append(f"{source}:{number}: {why}: {header}")
    if "--graph" in sys.argv:
        for (a, b), count in sorted(edges.items()):
            print(f"{a} -> {b} ({count})")
        return 0
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print(f"Layer check FAILED: {len(failures)} include(s) break the layer rules.")
        return 1
    print(f"Layer check passed: {len(files)} files, {sum(edges.values())} includes across folders.")
    return 0


if __name__ == "__main__":
    sys.exit(main())

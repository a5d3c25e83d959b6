#!/usr/bin/env python3
"""No folder imports from a folder above it.

Reads every #include "..." of our C++ (common/, helper/, shell/, config/, app/) and every relative
import of the page (ui/src/), and fails when a file reaches up: into an entry of a higher layer
of the same scope, or into another tree that its own tree does not stand on. The order is
declared here, lowest layer first; entries of one layer may use each other. An entry is a folder
or a file directly in the scope, named without its extension. A folder or file that no layer of
its scope names fails too, so that a new one is placed on purpose.

  check_layers.py ROOT         check the tree at ROOT
  check_layers.py --self-test  check a small made-up tree, to show that upward imports are caught
"""
import os
import re
import sys
import tempfile

# --- the declared order ------------------------------------------------------------------------

# The trees of our C++ and the other trees each one stands on (a folder path names part of one).
CPP_STANDS_ON = {
    "common": [],
    "helper": ["common"],
    "shell": ["common"],
    "config": ["common", "shell"],
    "app": ["common", "shell", "config", "helper/protocol"],
}

CPP_LAYERS = {
    "common": [["text"], ["fd", "fs", "json", "log", "timing"], ["process"]],
    "helper": [["protocol"], ["daemon"], ["program"]],
    "app": [
        ["events", "paths", "runtime", "validation"],
        ["helper_install", "log_streamer", "vpn"],
        ["bkm_client", "environment", "tray"],
        ["diagnostics"],
        ["commands"],
        ["registry"],
        ["startup"],
        ["main"],
    ],
    # The troubleshooter's staircase: probes, then the records, the context and the check
    # interface, then the checks, then what runs and uses them.
    "app/diagnostics": [
        ["probes"],
        ["check", "context", "models"],
        ["checks"],
        ["bundle", "engine", "registry", "remediation"],
    ],
}

UI_LAYERS = {
    "ui/src": [["assets", "lib", "styles"], ["components"], ["features"], ["app"], ["main"]],
}

# Upward imports of the page accepted while one is being moved, each "importing file -> imported
# file"; an entry that no longer occurs fails the check, so none outlives its move. None today.
UI_KNOWN_OFFENDERS: set[str] = set()

CPP_SUFFIXES = (".cpp", ".hpp", ".h", ".c")
UI_SUFFIXES = (".ts", ".tsx")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
UI_IMPORT = re.compile(r'''(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.\.?/[^"']+)["']''')

# --- the rule ----------------------------------------------------------------------------------


def parts(path):
    return [p for p in path.split("/") if p]


def entry_name(name):
    for suffix in CPP_SUFFIXES + UI_SUFFIXES + (".css", ".png", ".svg", ".json"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return name


def deepest_scope(layers, src, dst):
    """The deepest declared scope that holds both paths, with each one's entry in it."""
    best = None
    for scope in layers:
        s = parts(scope)
        a, b = parts(src), parts(dst)
        if a[: len(s)] == s and b[: len(s)] == s and len(a) > len(s) and len(b) > len(s):
            if best is None or len(s) > len(parts(best)):
                best = scope
    if best is None:
        return None
    n = len(parts(best))
    return best, entry_name(parts(src)[n]), entry_name(parts(dst)[n])


def rank(layers, scope, entry):
    for i, layer in enumerate(layers[scope]):
        if entry in layer:
            return i
    return None


def judge(layers, src, dst):
    """Why src may not import dst, or None when it may."""
    found = deepest_scope(layers, src, dst)
    if found is None:
        return None
    scope, a, b = found
    if a == b:
        return None
    ra, rb = rank(layers, scope, a), rank(layers, scope, b)
    if ra is None:
        return f"{a} is in no layer of {scope}/: place it in the checker's order"
    if rb is None:
        return f"{b} is in no layer of {scope}/: place it in the checker's order"
    if rb > ra:
        return f"{b} stands above {a} in {scope}/"
    return None


def cpp_tree(path):
    head = parts(path)[0]
    return head if head in CPP_STANDS_ON else None


def judge_cpp(src, dst):
    a, b = cpp_tree(src), cpp_tree(dst)
    if b is None:
        return None
    if a != b:
        if any(dst == base or dst.startswith(base + "/") for base in CPP_STANDS_ON[a]):
            return None
        return f"{a}/ does not stand on {'/'.join(parts(dst)[:2]) if b == 'helper' else b}/"
    return judge(CPP_LAYERS, src, dst)


# --- reading the trees -------------------------------------------------------------------------


def files_under(root, top, suffixes):
    base = os.path.join(root, top)
    for folder, dirs, names in os.walk(base):
        dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "dist"))
        for name in sorted(names):
            if name.endswith(suffixes):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def cpp_problems(root):
    problems = []
    for top in CPP_STANDS_ON:
        for src in files_under(root, top, CPP_SUFFIXES):
            with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                name = m.group(1)
                if not os.path.isfile(os.path.join(root, name)):
                    beside = os.path.normpath(os.path.join(os.path.dirname(src), name)).replace(os.sep, "/")
                    if not os.path.isfile(os.path.join(root, beside)):
                        continue  # generated, or not ours
                    name = beside
                why = judge_cpp(src, name)
                if why:
                    problems.append(f"{src}:{line_of(text, m.start())}: includes {name}: {why}")
    return problems


def ui_is_test(path):
    name = os.path.basename(path)
    return ".test." in name or path.startswith("ui/src/test/")


def ui_problems(root, known):
    problems, offenders = [], set()
    for src in files_under(root, "ui/src", UI_SUFFIXES):
        if ui_is_test(src):
            continue  # tests stand above what they test
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in UI_IMPORT.finditer(text):
            dst = os.path.normpath(os.path.join(os.path.dirname(src), m.group(1))).replace(os.sep, "/")
            if not dst.startswith("ui/src/"):
                continue
            why = judge(UI_LAYERS, src, dst)
            if not why:
                continue
            key = f"{src} -> {dst}"
            if key in known:
                offenders.add(key)
                continue
            problems.append(f"{src}:{line_of(text, m.start())}: imports {m.group(1)}: {why}")
    for gone in sorted(known - offenders):
        problems.append(f"known offender no longer found, remove it from UI_KNOWN_OFFENDERS: {gone}")
    return problems


def check(root):
    problems = cpp_problems(root) + ui_problems(root, UI_KNOWN_OFFENDERS)
    for p in problems:
        print(p)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed: layers "
          f"({len(problems)} upward import{'s' if len(problems) != 1 else ''})")
    return 1 if problems else 0


# --- the self-test -----------------------------------------------------------------------------

SELF_TEST_TREE = {
    # allowed: down the staircase, within one layer, into a tree below
    "common/text/words.hpp": "",
    "common/process/run.cpp": '#include "common/text/words.hpp"\n',
    "app/vpn/vpn.hpp": '#include "common/process/run.cpp"\n#include "helper/protocol/p.hpp"\n',
    "helper/protocol/p.hpp": "",
    "helper/daemon/d.hpp": '#include "helper/protocol/p.hpp"\n',
    "app/diagnostics/probes/a.hpp": "",
    "app/diagnostics/context.hpp": '#include "app/diagnostics/probes/a.hpp"\n#include "app/diagnostics/models.hpp"\n',
    "app/diagnostics/models.hpp": "",
    "app/diagnostics/checks/c.hpp": '#include "app/diagnostics/context.hpp"\n#include "app/vpn/vpn.hpp"\n',
    "ui/src/lib/x.ts": "export const x = 1;\n",
    "ui/src/features/f/F.tsx": 'import { x } from "../../lib/x";\n',
    "ui/src/features/f/F.test.tsx": 'import { A } from "../../app/A";\n',
    "ui/src/app/A.tsx": 'import {\n  F,\n} from "../features/f/F";\n',
    # upward, each must be caught
    "common/text/bad.hpp": '#include "common/process/run.cpp"\n',
    "app/diagnostics/probes/bad.hpp": '#include "app/diagnostics/checks/c.hpp"\n',
    "app/diagnostics/models_bad.hpp": "",
    "app/vpn/bad.hpp": '#include "helper/daemon/d.hpp"\n#include "app/diagnostics/context.hpp"\n',
    "helper/protocol/bad.hpp": '#include "app/vpn/vpn.hpp"\n',
    "ui/src/components/Bad.tsx": 'import { F } from "../features/f/F";\n',
    "ui/src/lib/bad.ts": 'const m = import("../app/A");\n',
    # a known offender is let through; one that is gone is reported
    "ui/src/components/Known.tsx": 'import { F } from "../features/f/F";\n',
}

SELF_TEST_KNOWN = {
    "ui/src/components/Known.tsx -> ui/src/features/f/F",
    "ui/src/lib/gone.ts -> ui/src/app/A",
}

SELF_TEST_CAUGHT = [
    "common/text/bad.hpp:1",
    "app/diagnostics/probes/bad.hpp:1",
    "app/diagnostics/models_bad.hpp",  # in no layer, reached from checks/c.hpp
    "app/vpn/bad.hpp:1",
    "app/vpn/bad.hpp:2",
    "helper/protocol/bad.hpp:1",
    "ui/src/components/Bad.tsx:1",
    "ui/src/lib/bad.ts:1",
    "no longer found, remove it from UI_KNOWN_OFFENDERS: ui/src/lib/gone.ts",
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for path, text in SELF_TEST_TREE.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        # An entry that no layer names is caught when something reaches it.
        with open(os.path.join(root, "app/diagnostics/checks/c.hpp"), "a", encoding="utf-8") as f:
            f.write('#include "app/diagnostics/models_bad.hpp"\n')
        problems = cpp_problems(root) + ui_problems(root, SELF_TEST_KNOWN)
    missing = [want for want in SELF_TEST_CAUGHT if not any(want in p for p in problems)]
    expected = len(SELF_TEST_CAUGHT)
    unexpected = [p for p in problems if not any(want in p for want in SELF_TEST_CAUGHT)]
    for p in problems:
        print("caught:", p)
    for m in missing:
        print("NOT caught:", m)
    for u in unexpected:
        print("caught wrongly:", u)
    ok = not missing and not unexpected and len(problems) == expected
    print(f"{1 if ok else 0} passed, {0 if ok else 1} failed: layers self-test")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) == 2:
        sys.exit(check(os.path.abspath(sys.argv[1])))
    print(__doc__.strip(), file=sys.stderr)
    sys.exit(2)

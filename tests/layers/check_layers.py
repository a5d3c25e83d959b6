#!/usr/bin/env python3
"""No folder imports from a folder above it, no file goes round, and the checks do not probe.

Reads every #include "..." of our C++ (common/, helper/, shell/, config/, app/) and every relative
import of the page (ui/src/), and fails when a file reaches up: into an entry of a higher layer
of the same scope, or into another tree that its own tree does not stand on. The order is
declared here, lowest layer first; entries of one layer may use each other. An entry is a folder
or a file directly in the scope, named without its extension. A folder or file that no layer of
its scope names fails too, so that a new one is placed on purpose.

Within a layer the files stand in order too: no file includes or imports, through any chain, a
file that includes it back (a source file and its header count as one). And the troubleshooter's
checks (app/diagnostics/checks/) reach the system only through its probes: they include only
the headers allowed below, define no macro, and name none of the system's calls (programs, files,
the environment, sockets), read token by token with comments and literals left out.

  check_layers.py ROOT         check the tree at ROOT
  check_layers.py --self-test  check a small made-up tree, to show that each rule catches its fault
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

# The troubleshooter's checks judge what is found; only its probes (app/diagnostics/probes/) go
# and look. So a file of the checks folder includes, of the system's and outside libraries'
# headers, only JUDGES_MAY_INCLUDE (none does input or output), of ours only JUDGES_MAY_INCLUDE_OURS
# (the records, the check interface and context, the probes, the other checks, text, timing and a
# few constants), defines no macro (a macro can spell any name) and names none of
# JUDGES_MAY_NOT_NAME: the C library's and the system's calls and the standard library's files,
# environment and programs. The rule reads the code as the compiler does: lines joined at a
# backslash, comments and literals dropped, names taken token by token (so `std :: system`, `::popen`
# and a name behind `using` or a namespace alias are the names they are).
JUDGES_ONLY = "app/diagnostics/checks"
JUDGES_MAY_INCLUDE = {
    "algorithm", "array", "cctype", "charconv", "chrono", "compare", "concepts", "cstddef", "cstdint",
    "deque", "expected", "functional", "initializer_list", "iterator", "limits", "map", "memory",
    "numeric", "optional", "ranges", "set", "span", "string", "string_view", "system_error", "tuple",
    "type_traits", "unordered_map", "unordered_set", "utility", "variant", "vector",
    "fmt/format.h", "fmt/ranges.h",
}
# Exact files, or folders ending in "/".
JUDGES_MAY_INCLUDE_OURS = (
    "app/diagnostics/check.hpp", "app/diagnostics/context.hpp", "app/diagnostics/models.hpp",
    "app/diagnostics/probes/", "app/diagnostics/checks/", "common/text/", "common/timing/timing.hpp",
    "app/vpn/openvpn_places.hpp", "app/helper_install/version.hpp",
)
# Named only by the probes: caught unqualified, after `::` or in namespace std (an alias of std
# counts as std), never as a member (`probe.read(...)`) or in a namespace of ours. The plain words
# among them (JUDGES_PLAIN_WORDS) are caught unqualified only where they are called, so that a
# local value may be named `read`.
JUDGES_MAY_NOT_NAME = {
    # programs and processes
    "system", "popen", "pclose", "fork", "vfork", "execl", "execlp", "execle", "execv", "execvp", "execve",
    "execvpe", "fexecve", "posix_spawn", "posix_spawnp", "kill", "wait", "waitpid", "syscall", "dlopen", "dlsym",
    # files and folders
    "open", "openat", "creat", "close", "read", "write", "pread", "pwrite", "fopen", "freopen", "fdopen", "FILE",
    "stat", "lstat", "fstat", "fstatat", "statx", "statfs", "statvfs", "access", "faccessat", "opendir",
    "fdopendir", "readdir", "scandir", "readlink", "readlinkat", "realpath", "unlink", "unlinkat", "rename",
    "renameat", "mkdir", "rmdir", "chmod", "chown", "tmpfile", "tmpnam", "mkstemp", "ifstream", "ofstream",
    "fstream", "filebuf", "basic_ifstream", "basic_ofstream", "basic_fstream", "basic_filebuf", "filesystem",
    # the environment and the machine
    "getenv", "secure_getenv", "setenv", "putenv", "unsetenv", "clearenv", "environ", "uname", "sysinfo",
    "gethostname", "ioctl", "mmap",
    # sockets and names
    "socket", "connect", "bind", "listen", "accept", "accept4", "send", "sendto", "sendmsg", "recv", "recvfrom",
    "recvmsg", "getaddrinfo", "gethostbyname", "poll", "select", "epoll_create1", "epoll_wait",
    # inline machine code
    "asm", "__asm__", "__asm",
}
JUDGES_PLAIN_WORDS = {"system", "kill", "wait", "open", "close", "read", "write", "access", "rename", "connect",
                      "bind", "listen", "accept", "send", "recv", "select", "poll", "stat", "socket"}

CPP_SUFFIXES = (".cpp", ".hpp", ".h", ".c")
UI_SUFFIXES = (".ts", ".tsx")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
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


def cpp_includes(root):
    """Every include of our C++ that names a file of the checkout: (file, line, included file)."""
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
                yield src, line_of(text, m.start(1)), name


def cpp_problems(root):
    problems = []
    for src, line, name in cpp_includes(root):
        why = judge_cpp(src, name)
        if why:
            problems.append(f"{src}:{line}: includes {name}: {why}")
    return problems


# --- the checks' files as the compiler reads them ---------------------------------------------


def spliced(text):
    """The text with every backslash-newline removed, and the source line of each character left."""
    chars, lines, line, i = [], [], 1, 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1: i + 2] == "\n":
            line += 1
            i += 2
            continue
        chars.append(text[i])
        lines.append(line)
        if text[i] == "\n":
            line += 1
        i += 1
    return "".join(chars), lines


RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')
STRING_START = re.compile(r'(?:u8|u|U|L)?["\']')
IDENT = re.compile(r"[A-Za-z_]\w*")
PP_NUMBER = re.compile(r"\.?\d(?:[eEpP][+-]|'[\w]|[\w.])*")
DIRECTIVE = re.compile(r"#\s*(\w*)\s*(.*)")
# Words before `::` that qualify nothing: `return ::popen(...)` names the global popen.
KEYWORDS = {"return", "co_return", "co_yield", "throw", "case", "else", "do", "new", "delete", "sizeof",
            "typename", "struct", "class", "union", "enum", "using", "namespace", "template", "const",
            "volatile", "static", "inline", "extern", "auto", "decltype", "noexcept", "operator", "friend",
            "constexpr", "consteval", "constinit", "goto", "and", "or", "not"}


def cpp_tokens(text):
    """(kind, value, line) for each directive ("#"), name ("id") and punctuator ("op") of the code,
    comments and literals left out."""
    code, lines = spliced(text)
    out, i, n, line_start = [], 0, len(code), True
    while i < n:
        c = code[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if code.startswith("//", i):
            while i < n and code[i] != "\n":
                i += 1
            continue
        if code.startswith("/*", i):
            end = code.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        if c == "#" and line_start:
            end = code.find("\n", i)
            end = n if end < 0 else end
            # A comment after the directive is no part of it.
            body = re.sub(r"/\*.*?\*/", " ", code[i:end]).split("//")[0]
            out.append(("#", body.strip(), lines[i]))
            i = end
            continue
        line_start = False
        m = RAW_STRING.match(code, i)
        if m:
            end = code.find(")" + m.group(1) + '"', m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            continue
        m = STRING_START.match(code, i)
        if m:
            quote, i = code[m.end() - 1], m.end()
            while i < n and code[i] != quote and code[i] != "\n":
                i += 2 if code[i] == "\\" else 1
            i += 1
            continue
        m = PP_NUMBER.match(code, i)
        if m:
            i = m.end()
            continue
        m = IDENT.match(code, i)
        if m:
            out.append(("id", m.group(0), lines[i]))
            i = m.end()
            continue
        op = code[i: i + 2] if code[i: i + 2] in ("::", "->") else c
        out.append(("op", op, lines[i]))
        i += len(op)
    return out


def qualified_names(tokens):
    """Each name with what qualifies it: (qualifier parts, name, line, called, member).

    `a::b::c(` gives (["a", "b"], "c", line, True, False); a leading `::` gives the qualifier [""]."""
    out = []
    for k, (kind, value, line) in enumerate(tokens):
        if kind != "id":
            continue
        qualifier, j = [], k
        while j >= 2 and tokens[j - 1][1] == "::" and tokens[j - 2][0] == "id" and tokens[j - 2][1] not in KEYWORDS:
            qualifier.insert(0, tokens[j - 2][1])
            j -= 2
        if j >= 1 and tokens[j - 1][1] == "::":
            qualifier.insert(0, "")
            j -= 1
        member = j >= 1 and tokens[j - 1][1] in (".", "->")
        called = k + 1 < len(tokens) and tokens[k + 1][1] == "("
        out.append((qualifier, value, line, called, member))
    return out


def std_aliases(tokens):
    """The names that `namespace x = ...;` makes stand for std (or for a namespace inside std)."""
    aliases = set()
    for k in range(len(tokens) - 3):
        if tokens[k][1] == "namespace" and tokens[k + 1][0] == "id" and tokens[k + 2][1] == "=":
            j = k + 3
            if j < len(tokens) and tokens[j][1] == "::":
                j += 1
            if j < len(tokens) and (tokens[j][1] == "std" or tokens[j][1] in aliases):
                aliases.add(tokens[k + 1][1])
    return aliases


def judge_names(tokens):
    """(line, name) for each name of JUDGES_MAY_NOT_NAME that the code uses."""
    aliases = std_aliases(tokens) | {"std"}
    found = []
    for qualifier, name, line, called, member in qualified_names(tokens):
        if name not in JUDGES_MAY_NOT_NAME or member:
            continue
        ours = [q for q in qualifier if q != ""]
        if ours and ours[0] not in aliases:
            continue  # a name of our own namespaces (probes::read_regular_file's kind)
        if not qualifier and name in JUDGES_PLAIN_WORDS and not called:
            continue
        shown = "::".join(qualifier + [name]) if qualifier else name
        found.append((line, shown))
    return found


def judge_problems(root):
    """The checks' files that reach the system themselves instead of through a probe."""
    problems = []
    why = "the checks judge, only probes/ reach the system: move it into a probe"
    for src in files_under(root, JUDGES_ONLY, CPP_SUFFIXES):
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
            text = f.read()
        tokens = cpp_tokens(text)
        for kind, body, line in tokens:
            if kind != "#":
                continue
            m = DIRECTIVE.match(body)
            directive, rest = m.group(1), m.group(2).strip()
            if directive == "define":
                problems.append(f"{src}:{line}: defines a macro: {why}")
            if directive not in ("include", "include_next", "import"):
                continue
            system = re.match(r"<([^>]+)>", rest)
            ours = re.match(r'"([^"]+)"', rest)
            if system:
                if system.group(1) not in JUDGES_MAY_INCLUDE or directive != "include":
                    problems.append(f"{src}:{line}: includes <{system.group(1)}>: {why}")
            elif ours:
                # As the compiler looks: beside the file first, then from the checkout's top.
                name = os.path.normpath(os.path.join(os.path.dirname(src), ours.group(1))).replace(os.sep, "/")
                if not ours.group(1).startswith(".") and not os.path.isfile(os.path.join(root, name)):
                    name = os.path.normpath(ours.group(1)).replace(os.sep, "/")
                allowed = any(name == entry or (entry.endswith("/") and name.startswith(entry) and
                                                name.endswith((".hpp", ".h")))
                              for entry in JUDGES_MAY_INCLUDE_OURS)
                if not allowed or directive != "include":
                    problems.append(f"{src}:{line}: includes {name}: {why}")
            else:
                problems.append(f"{src}:{line}: includes a computed name ({rest}): {why}")
        for line, name in judge_names(tokens):
            problems.append(f"{src}:{line}: names {name}: {why}")
    return problems


def ui_is_test(path):
    name = os.path.basename(path)
    return ".test." in name or path.startswith("ui/src/test/")


def ui_imports(root):
    """Every relative import of the page's own files within ui/src: (file, line, written, module)."""
    for src in files_under(root, "ui/src", UI_SUFFIXES):
        if ui_is_test(src):
            continue  # tests stand above what they test
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in UI_IMPORT.finditer(text):
            dst = os.path.normpath(os.path.join(os.path.dirname(src), m.group(1))).replace(os.sep, "/")
            if dst.startswith("ui/src/"):
                yield src, line_of(text, m.start()), m.group(1), dst


def ui_problems(root, known):
    problems, offenders = [], set()
    for src, line, written, dst in ui_imports(root):
        why = judge(UI_LAYERS, src, dst)
        if not why:
            continue
        key = f"{src} -> {dst}"
        if key in known:
            offenders.add(key)
            continue
        problems.append(f"{src}:{line}: imports {written}: {why}")
    for gone in sorted(known - offenders):
        problems.append(f"known offender no longer found, remove it from UI_KNOWN_OFFENDERS: {gone}")
    return problems


# --- no file loops -----------------------------------------------------------------------------
#
# Inside a folder the layers say nothing, so the files themselves must not go round: no file
# includes (or imports), through any chain, a file that includes it back. A source file and its
# header are one unit (foo.cpp including foo.hpp is the unit itself), so a loop is one between
# units: foo.cpp including bar.hpp while bar.hpp or bar.cpp includes foo.hpp is one.


def unit_of(path):
    return entry_name(path)


def loop_problems(edges, verb):
    """One line per loop among the units: the chain of includes that goes round, with lines.

    edges: (file, line, reached file) triples."""
    graph = {}
    for src, line, dst in edges:
        a, b = unit_of(src), unit_of(dst)
        if a != b:
            graph.setdefault(a, {}).setdefault(b, (src, line, dst))
    problems = []
    for component in strongly_connected(graph):
        members = set(component)
        start = min(members)
        chain = path_back(graph, members, start)
        steps = ", ".join(f"{src}:{line} {verb} {dst}" for src, line, dst in chain)
        problems.append(f"{start}: a file loop ({len(members)} units go round): {steps}")
    return sorted(problems)


def strongly_connected(graph):
    """The groups of more than one unit that each reach every other (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, {})))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(group)
    return found


def path_back(graph, members, start):
    """The shortest chain of includes from start round to start, within members."""
    came = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(graph.get(node, {})):
            if nxt not in members:
                continue
            if nxt == start:
                chain = [graph[node][nxt]]
                while came[node] is not None:
                    chain.append(graph[came[node]][node])
                    node = came[node]
                return list(reversed(chain))
            if nxt not in came:
                came[nxt] = node
                queue.append(nxt)
    return []


def cpp_loops(root):
    return loop_problems(cpp_includes(root), "includes")


def ui_loops(root):
    return loop_problems(((src, line, dst) for src, line, _, dst in ui_imports(root)), "imports")


def all_problems(root, known):
    """Upward includes and imports, the checks' own probes, then the file loops."""
    upward = cpp_problems(root) + ui_problems(root, known) + judge_problems(root)
    return upward, cpp_loops(root) + ui_loops(root)


def check(root):
    upward, loops = all_problems(root, UI_KNOWN_OFFENDERS)
    for p in upward + loops:
        print(p)
    failed = bool(upward or loops)
    print(f"{0 if failed else 1} passed, {1 if failed else 0} failed: layers "
          f"({len(upward)} upward or misplaced include{'s' if len(upward) != 1 else ''}, "
          f"{len(loops)} file loop{'s' if len(loops) != 1 else ''})")
    return 1 if failed else 0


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
    "app/diagnostics/checks/c.hpp": '#include "app/diagnostics/context.hpp"\n#include "common/text/words.hpp"\n',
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
    # the checks judge; reaching the system is the probes' work. Allowed: the allowed headers
    # (also by a relative name), member calls and our own namespaces' names, plain words as
    # values, and anything in comments and literals.
    "app/diagnostics/checks/judge.cpp": (
        '#include <string>\n#include <fmt/format.h>\n#include "app/diagnostics/probes/a.hpp"\n'
        '#include "../probes/a.hpp" // std::system("x")\n'
        '// ::stat(path) is what the probe does, std::getenv("HOME") too\n'
        'int n = std::string("::open(").size() + sizeof(\'(\') + 1\'000;\n'
        'auto r = R"x(popen("ls") std::filesystem::exists)x";\n'
        'bool f(Probe& probe, P* p) { auto read = probe.read(); return p->stat() && probes::stat(read); }\n'
        '/* std::system("rm")\n   popen() */ int system_clock = 0;\n'),
    "app/diagnostics/checks/probing.cpp": '#include <sys/stat.h>\n#include "common/process/run.cpp"\n'
                                          'bool here() { struct stat s{}; return ::stat("/", &s) == 0; }\n',
    # each way of reaching the system, and the spellings that hide it, one to a line
    "app/diagnostics/checks/reaching.cpp": (
        '#include "app/helper_install/status.hpp"\n'                     # 1 a header of ours not allowed
        '#  include   "../../helper_install/status.hpp"\n'               # 2 the same by a relative name
        '#include <cstdlib>\n'                                          # 3 a system header not allowed
        'int a() { return std::system("ls"); }\n'                         # 4
        'int b() { return std :: system ("ls"); }\n'                      # 5
        'auto c() { return popen("ls", "r"); }\n'                        # 6
        'auto d() { return ::popen("ls", "r"); }\n'                      # 7
        'bool e(const char* p) { struct S s; return stat(p, &s) == 0; }\n'  # 8
        'bool f() { return std::filesystem::exists("/x"); }\n'            # 9
        'using namespace std::filesystem;\n'                             # 10
        'namespace fs = std::filesystem;\n'                              # 11
        'const char* g() { return std::getenv("HOME"); }\n'              # 12
        'using std::getenv;\n'                                           # 13
        'namespace s = std;\nint h() { return s::system("ls"); }\n'      # 14, 15
        'int i() { return std::sys\\\ntem("ls"); }\n'                     # 16, 17: the line joined
        '#define RUN(x) std::sy##stem(x)\n'                              # 18
        'auto j = &getenv;\n'                                            # 19
        '#include SOME_HEADER\n'),                                       # 20
    # file loops: a source file and its header are one unit, so these go round; foo.cpp
    # including foo.hpp does not
    "helper/daemon/tunnel_state.hpp": '#include "helper/daemon/helper_daemon.hpp"\n',
    "helper/daemon/helper_daemon.hpp": '#include "helper/daemon/tunnel_state.hpp"\n',
    "helper/protocol/protocol.hpp": '#include "helper/protocol/p.hpp"\n',
    "helper/protocol/protocol.cpp": '#include "helper/protocol/protocol.hpp"\n#include "helper/protocol/logs_writer.hpp"\n',
    "helper/protocol/logs_writer.hpp": '#include "helper/protocol/protocol.hpp"\n',
    "helper/protocol/logs_writer.cpp": '#include "helper/protocol/logs_writer.hpp"\n',
    "common/json/one.hpp": '#include "common/json/two.hpp"\n',
    "common/json/two.cpp": '#include "common/json/two.hpp"\n#include "common/json/three.hpp"\n',
    "common/json/two.hpp": "",
    "common/json/three.hpp": '#include "common/json/one.hpp"\n',
    "ui/src/lib/ping.ts": 'import { pong } from "./pong";\n',
    "ui/src/lib/pong.ts": 'export { ping } from "./ping";\n',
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
    "app/diagnostics/models_bad.hpp",  # in no layer, reached from context.hpp
    "app/vpn/bad.hpp:1",
    "app/vpn/bad.hpp:2",
    "helper/protocol/bad.hpp:1",
    "ui/src/components/Bad.tsx:1",
    "ui/src/lib/bad.ts:1",
    "no longer found, remove it from UI_KNOWN_OFFENDERS: ui/src/lib/gone.ts",
    "app/diagnostics/checks/probing.cpp:1: includes <sys/stat.h>",
    "app/diagnostics/checks/probing.cpp:2: includes common/process/run.cpp",
    "app/diagnostics/checks/probing.cpp:3: names ::stat",
    "app/diagnostics/checks/reaching.cpp:1: includes app/helper_install/status.hpp",
    "app/diagnostics/checks/reaching.cpp:2: includes app/helper_install/status.hpp",
    "app/diagnostics/checks/reaching.cpp:3: includes <cstdlib>",
    "app/diagnostics/checks/reaching.cpp:4: names std::system",
    "app/diagnostics/checks/reaching.cpp:5: names std::system",
    "app/diagnostics/checks/reaching.cpp:6: names popen",
    "app/diagnostics/checks/reaching.cpp:7: names ::popen",
    "app/diagnostics/checks/reaching.cpp:8: names stat",
    "app/diagnostics/checks/reaching.cpp:9: names std::filesystem",
    "app/diagnostics/checks/reaching.cpp:10: names std::filesystem",
    "app/diagnostics/checks/reaching.cpp:11: names std::filesystem",
    "app/diagnostics/checks/reaching.cpp:12: names std::getenv",
    "app/diagnostics/checks/reaching.cpp:13: names std::getenv",
    "app/diagnostics/checks/reaching.cpp:15: names s::system",
    "app/diagnostics/checks/reaching.cpp:16: names std::system",
    "app/diagnostics/checks/reaching.cpp:18: defines a macro",
    "app/diagnostics/checks/reaching.cpp:19: names getenv",
    "app/diagnostics/checks/reaching.cpp:20: includes a computed name",
    "helper/daemon/helper_daemon: a file loop (2 units go round)",
    "helper/protocol/logs_writer: a file loop (2 units go round)",
    "common/json/one: a file loop (3 units go round)",
    "ui/src/lib/ping: a file loop (2 units go round)",
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for path, text in SELF_TEST_TREE.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        # An entry that no layer names is caught when something reaches it.
        with open(os.path.join(root, "app/diagnostics/context.hpp"), "a", encoding="utf-8") as f:
            f.write('#include "app/diagnostics/models_bad.hpp"\n')
        upward, loops = all_problems(root, SELF_TEST_KNOWN)
        problems = upward + loops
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

#!/usr/bin/env python3
"""Fails when two source files of one library define file-local functions of the same name.

The libraries compile several files as one unit (ZELVO_UNITY_BATCH). Two helpers of one name in
unnamed namespaces (or declared static) are then visible to each other: with identical
signatures the unit does not compile, but with different ones a call in one file can silently
bind to the other file's overload. So a file-local function's name must be unique within its
library, whatever the batch size and whichever files share a unit today.

usage: unitynames.py [<root>]     (default: the checkout this script lives in)
Prints one line per clash, naming both files and lines, and exits 1 when there is any.
"""
import os
import re
import sys
from collections import defaultdict

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
            "static_assert", "noexcept", "requires", "throw", "new", "delete", "co_return"}


def strip(text):
    """Blanks comments, string and character literals and preprocessor lines, keeping newlines."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A directive runs to the end of the line, continued by a trailing backslash.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        if c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                close = ")" + m.group(1) + '"'
                end = text.find(close, i + m.end())
                end = n if end < 0 else end + len(close)
                out.append('""' + "\n" * text.count("\n", i, end))
                i = end
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        i += 1
    return "".join(out)


def function_name(header):
    """The name a function definition's header declares, or None when it is no function."""
    # The parameter list is the first top-level parenthesis that follows a name.
    depth = 0
    for m in re.finditer(r"[()<>]|operator\s*\S+?\s*(?=\()|[A-Za-z_]\w*", header):
        tok = m.group(0)
        if tok == "(":
            if depth == 0:
                before = header[: m.start()].rstrip()
                name = re.search(r"([A-Za-z_]\w*)$", before)
                if not name or name.group(1) in KEYWORDS:
                    return None
                if re.search(r"::\s*[A-Za-z_]\w*$", before):
                    return None  # a member or namespace-qualified definition
                return name.group(1)
            depth += 1
        elif tok == ")":
            depth -= 1
    return None


def file_local_functions(path):
    """(name, line) of each function defined in an unnamed namespace or declared static at
    namespace scope."""
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    found = []
    scopes = []  # one entry per open brace: "anon", "ns", or "other"
    start = 0  # where the current declaration's text began
    for i, c in enumerate(text):
        if c in ";}":
            if c == "}" and scopes:
                scopes.pop()
            start = i + 1
            continue
        if c != "{":
            continue
        header = text[start:i]
        at_namespace_scope = all(s in ("anon", "ns") for s in scopes)
        h = " ".join(header.split())
        if at_namespace_scope and re.search(r"(^|\s)namespace$", h):
            scopes.append("anon")
        elif at_namespace_scope and re.search(r"(^|\s)namespace\s+[\w:]+$", h):
            scopes.append("ns")
        else:
            if at_namespace_scope and not re.match(r"^(template\s*<.*>\s*)?(class|struct|union|enum)\b", h) \
                    and not re.search(r"=\s*$", h) and not h.startswith("extern"):
                name = function_name(h)
                local = "anon" in scopes or re.match(r"^(template\s*<.*>\s*)?(\[\[\w+\]\]\s*)?(inline\s+)?static\b", h)
                if name and local:
                    found.append((name, text.count("\n", 0, start + len(header) - len(header.lstrip())) + 1))
            scopes.append("other")
        start = i + 1
    return found


def libraries(root):
    """Each library's folder: the folders whose CMakeLists.txt declare a zelvo_module."""
    libs = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")
                       and d not in ("tests", "tools", "bench", "node_modules")]
        if "CMakeLists.txt" in filenames:
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                if re.search(r"^\s*zelvo_module\(", f.read(), re.M):
                    libs.append(dirpath)
    return sorted(libs)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    clashes = 0
    for lib in libraries(root):
        seen = defaultdict(list)
        for dirpath, _, filenames in sorted(os.walk(lib)):
            for fn in sorted(filenames):
                if fn.endswith(".cpp"):
                    path = os.path.join(dirpath, fn)
                    for name, line in file_local_functions(path):
                        seen[name].append((os.path.relpath(path, root), line))
        for name, places in sorted(seen.items()):
            files = sorted({p for p, _ in places})
            if len(files) < 2:
                continue
            clashes += 1
            where = ", ".join(f"{p}:{l}" for p, l in places)
            print(f"unitynames: file-local function '{name}' is defined in more than one file of "
                  f"{os.path.relpath(lib, root)}: {where}; the files may share a compilation unit, "
                  f"so give each its own name")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())

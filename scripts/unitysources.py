#!/usr/bin/env python3
"""Writes a compile database with one entry per source file of a build whose libraries compile
several files per unit: each file a unit includes gets that unit's command. Tools that read
compile_commands.json (clang-tidy) then see the files themselves.

usage: unitysources.py <build>/compile_commands.json <out folder>
"""
import json
import os
import re
import sys

source, out = sys.argv[1], sys.argv[2]
entries = []
for e in json.load(open(source)):
    unit = e["file"]
    if not re.search(r"/Unity/unity_\d+_cxx\.cxx$", unit):
        entries.append(e)
        continue
    with open(unit) as f:
        for included in re.findall(r'^#include "([^"]+\.cpp)"', f.read(), re.M):
            entries.append(dict(e, file=included, command=e["command"].replace(unit, included)))
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "compile_commands.json"), "w") as f:
    json.dump(entries, f, indent=1)

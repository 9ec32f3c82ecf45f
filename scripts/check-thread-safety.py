#!/usr/bin/env python3
"""Clang's lock checking (-Wthread-safety) over the sources that share state
between threads: each is compiled syntax-only with the flags of the build in
BUILD_DIR (its compile_commands.json), and any warning fails the check.

usage: check-thread-safety.py BUILD_DIR [JOBS]
"""
import concurrent.futures
import fnmatch
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Source patterns, relative to the repository.
PATTERNS = [line.strip() for line in open(os.path.join(ROOT, "scripts", "thread_safety_sources.txt"))
            if line.strip() and not line.startswith("#")]
# GCC flags clang does not take, and flags that only slow a syntax check.
DROP = {"-fno-sanitize=vptr"}
DROP_PREFIX = ("-fsanitize", "-fno-sanitize-recover", "-o")


def command_for(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = a == "-o"
            continue
        if a in DROP or a.startswith(DROP_PREFIX) or a == entry["file"]:
            continue
        out.append(a)
    return out + ["-fsyntax-only", "-Wno-unknown-warning-option", "-Wthread-safety", "-Werror=thread-safety",
                  entry["file"]]


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    entries = json.load(open(os.path.join(build, "compile_commands.json")))
    chosen, seen = [], set()
    for e in entries:
        rel = os.path.relpath(e["file"], ROOT)
        if rel in seen or not any(fnmatch.fnmatch(rel, p) for p in PATTERNS):
            continue
        seen.add(rel)
        chosen.append(e)
    if not chosen:
        print("thread-safety check: no sources matched", file=sys.stderr)
        return 1

    def run(e):
        r = subprocess.run(command_for(e), cwd=e["directory"], capture_output=True, text=True)
        return e["file"], r.returncode, r.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for path, code, err in pool.map(run, chosen):
            if code != 0:
                failed += 1
                sys.stderr.write(err)
    # The check itself must bite: a read of a guarded field without its lock.
    canary = os.path.join(ROOT, "scripts", "thread_safety_canary.cpp")
    r = subprocess.run(command_for(dict(chosen[0], file=canary)), cwd=chosen[0]["directory"],
                       capture_output=True, text=True)
    if r.returncode == 0 or "-Wthread-safety" not in r.stderr:
        print("thread-safety check: the canary was not caught", file=sys.stderr)
        return 1
    print(f"thread-safety check: {len(chosen)} sources, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

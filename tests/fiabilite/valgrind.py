#!/usr/bin/env python3
"""Runs the longest transcript cases under valgrind's memcheck: any invalid access, use of
an undefined value or leak fails the case (its status and its error stream then differ).
Usage: valgrind.py PROGRAM TRANSCRIPTS_DIR [COUNT]
"""
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from prealables import exiger_outils  # noqa: E402

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transcripts", "run.py")
OPTIONS = ["--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=definite,indirect",
           "--errors-for-leak-kinds=definite,indirect", "--track-origins=yes", "-q"]


def longest_cases(root, count):
    cases = []
    for folder, _, names in os.walk(root):
        # A file-size limit would also bind valgrind's own files.
        if "entree" in names and "limite_fichier" not in names:
            cases.append((os.path.getsize(os.path.join(folder, "entree")), folder))
    return [folder for _, folder in sorted(cases, reverse=True)[:count]]


def main():
    exiger_outils({"valgrind": "valgrind"})
    program, root = os.path.abspath(sys.argv[1]), sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    cases = longest_cases(root, count)
    if not cases:
        print("no transcript case found")
        return 1
    with tempfile.TemporaryDirectory(prefix="magasin-valgrind-") as folder:
        wrapper = os.path.join(folder, "magasin")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec valgrind %s %s \"$@\"\n" % (" ".join(OPTIONS), program))
        os.chmod(wrapper, stat.S_IRWXU)
        failed = 0
        for case in cases:
            print(f"memcheck: {os.path.relpath(case, root)}", flush=True)
            done = subprocess.run([sys.executable, RUNNER, wrapper, case])
            failed += done.returncode != 0
    print(f"{len(cases) - failed} of {len(cases)} cases clean under memcheck")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

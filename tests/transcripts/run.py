#!/usr/bin/env python3
"""Runs every transcript case below a folder against the program.

A case is a folder holding `entree` (the bytes typed on standard input) and:
  sortie          the exact expected standard output
  erreurs         the exact expected standard error (absent: nothing)
                  (in sortie and erreurs, @DOSSIER@ stands for the run's absolute folder)
  donnee/         the data folder before the run (absent: the run has no data folder)
  apres/          the data folder expected after the run (absent: unchanged); every file
                  must match byte for byte and no other file may be there
  limite_fichier  optional: the largest file size in bytes the run may write
Each case runs in a fresh temporary folder; the exit status must be 0.
Usage: run.py PROGRAM CASES_DIR [CASE_NAME_FILTER]
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_S = 20
IGNORED = {".gitkeep"}


def snapshot(folder):
    """Maps each file's path below folder to its bytes (None when there is no folder)."""
    if not os.path.isdir(folder):
        return None
    files = {}
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            if name in IGNORED:
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
        for d in dirs:
            if not os.listdir(os.path.join(root, d)):
                files[os.path.relpath(os.path.join(root, d), folder) + "/"] = b"<empty folder>"
    return files


def first_difference(label, expected, actual):
    exp_lines = expected.split(b"\n")
    act_lines = actual.split(b"\n")
    for i in range(max(len(exp_lines), len(act_lines))):
        e = exp_lines[i] if i < len(exp_lines) else b"<nothing>"
        a = act_lines[i] if i < len(act_lines) else b"<nothing>"
        if e != a:
            return f"{label}, line {i + 1}:\n  expected {e!r}\n  actual   {a!r}"
    return f"{label}: differs"


def read(path, default=b""):
    if not os.path.exists(path):
        return default
    with open(path, "rb") as f:
        return f.read()


def run_case(program, case):
    failures = []
    with tempfile.TemporaryDirectory(prefix="magasin-") as work:
        before = os.path.join(case, "donnee")
        if os.path.isdir(before):
            shutil.copytree(before, os.path.join(work, "donnee"), symlinks=True,
                            ignore=shutil.ignore_patterns(*IGNORED))
        limit = read(os.path.join(case, "limite_fichier"), None)

        def limit_file_size():
            if limit is not None:
                size = int(limit)
                resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

        try:
            done = subprocess.run([program], cwd=work, input=read(os.path.join(case, "entree")),
                                  capture_output=True, timeout=TIMEOUT_S,
                                  preexec_fn=limit_file_size)
        except subprocess.TimeoutExpired:
            return [f"no end within {TIMEOUT_S} s"]
        if done.returncode != 0:
            failures.append(f"exit status {done.returncode}")
        for label, name, actual in (("stdout", "sortie", done.stdout),
                                    ("stderr", "erreurs", done.stderr)):
            expected = read(os.path.join(case, name)).replace(
                b"@DOSSIER@", os.path.realpath(work).encode())
            if expected != actual:
                failures.append(first_difference(label, expected, actual))
        after = os.path.join(case, "apres")
        expected_files = snapshot(after if os.path.isdir(after) else before)
        actual_files = snapshot(os.path.join(work, "donnee"))
        if expected_files != actual_files:
            if expected_files is None or actual_files is None:
                failures.append("data folder: expected %s, found %s" % (
                    "none" if expected_files is None else "one",
                    "none" if actual_files is None else "one"))
            else:
                for name in sorted(set(expected_files) | set(actual_files)):
                    e, a = expected_files.get(name), actual_files.get(name)
                    if e is None:
                        failures.append(f"donnee/{name}: should not exist")
                    elif a is None:
                        failures.append(f"donnee/{name}: missing")
                    elif e != a:
                        failures.append(first_difference(f"donnee/{name}", e, a))
    return failures


def main():
    program, cases_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    wanted = sys.argv[3] if len(sys.argv) > 3 else ""
    cases = sorted(root for root, _, names in os.walk(cases_dir)
                   if "entree" in names and wanted in root)
    failed = 0
    for case in cases:
        name = os.path.relpath(case, cases_dir)
        failures = run_case(program, case)
        if failures:
            failed += 1
            print(f"FAIL {name}")
            for f in failures:
                print("  " + f.replace("\n", "\n  "))
        else:
            print(f"ok   {name}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs every transcript case below a folder against the program.

A case is a folder holding `entree` (the bytes typed on standard input) and:
  sortie          the exact expected standard output
  erreurs         the exact expected standard error (absent: nothing)
  donnee/         the data folder before the run (absent: the run has no data folder);
                  its mdp.txt is made private (0600) as a shop keeps it
  apres/          the data folder expected after the run (absent: unchanged); every file
                  must match byte for byte and no other file may be there
  limite_fichier  optional: the largest file size in bytes the run may write
Each case runs in a fresh temporary folder; the exit status must be 0.
Usage: run.py [--regenerate] PROGRAM CASES_DIR [CASE_NAME_FILTER]
With --regenerate, every case whose run differs has its sortie, erreurs and apres/
rewritten from that run (review them with git diff); a case that hangs is left alone.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ventes"))
import journal  # noqa: E402  (the ledger's model, beside the other tests)

TIMEOUT_S = 20
# The lock file holds nothing: it is never part of the data compared.
IGNORED = {".gitkeep", ".verrou"}
LEDGER, CLE = "ventes.txt", "cle-ventes"


def snapshot(folder, actual=False):
    """Maps each file's path below folder to its bytes (None when there is no folder). The
    sales ledger's key is random: only its size counts. A ledger a run wrote is checked
    with its key, and its time, till and fingerprints are replaced by their names, as the
    expected ledgers hold them."""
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
            if not set(os.listdir(os.path.join(root, d))) - IGNORED:
                files[os.path.relpath(os.path.join(root, d), folder) + "/"] = b"<empty folder>"
    cle = files.get(CLE)
    if actual and LEDGER in files:
        try:
            files[LEDGER] = journal.normaliser(files[LEDGER], cle or b"")
        except journal.Altere as altere:
            files[LEDGER] = b"<ledger that does not verify: %s>" % str(altere).encode()
    if cle is not None:
        files[CLE] = bytes(len(cle))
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


def execute(program, case):
    """Runs the case in a fresh folder: (the finished run, the data folder after it), or
    None when it does not end in time."""
    with tempfile.TemporaryDirectory(prefix="magasin-") as work:
        before = os.path.join(case, "donnee")
        if os.path.isdir(before):
            shutil.copytree(before, os.path.join(work, "donnee"), symlinks=True,
                            ignore=shutil.ignore_patterns(*IGNORED))
            # git keeps no mode but the execute bit: without this, every login would warn.
            mdp = os.path.join(work, "donnee", "mdp.txt")
            if os.path.isfile(mdp) and not os.path.islink(mdp):
                os.chmod(mdp, 0o600)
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
            return None
        # The run's folder is a new one each time: the expected texts name it @DOSSIER@.
        dossier = os.path.realpath(work).encode()
        done.stdout = done.stdout.replace(dossier, b"@DOSSIER@")
        done.stderr = done.stderr.replace(dossier, b"@DOSSIER@")
        return done, snapshot(os.path.join(work, "donnee"), actual=True)


def expected_files(case):
    after = os.path.join(case, "apres")
    return snapshot(after if os.path.isdir(after) else os.path.join(case, "donnee"))


def compare(case, done, actual_files):
    failures = []
    if done.returncode != 0:
        failures.append(f"exit status {done.returncode}")
    for label, name, actual in (("stdout", "sortie", done.stdout),
                                ("stderr", "erreurs", done.stderr)):
        expected = read(os.path.join(case, name))
        if expected != actual:
            failures.append(first_difference(label, expected, actual))
    expected = expected_files(case)
    if expected != actual_files:
        if expected is None or actual_files is None:
            failures.append("data folder: expected %s, found %s" % (
                "none" if expected is None else "one",
                "none" if actual_files is None else "one"))
        else:
            for name in sorted(set(expected) | set(actual_files)):
                e, a = expected.get(name), actual_files.get(name)
                if e is None:
                    failures.append(f"donnee/{name}: should not exist")
                elif a is None:
                    failures.append(f"donnee/{name}: missing")
                elif e != a:
                    failures.append(first_difference(f"donnee/{name}", e, a))
    return failures


def write(path, content, always=True):
    if always or content or os.path.exists(path):
        with open(path, "wb") as f:
            f.write(content)


def rewrite(case, done, actual_files):
    """Makes the case expect what this run did (the exit status is not recorded)."""
    write(os.path.join(case, "sortie"), done.stdout, always=False)
    errors = os.path.join(case, "erreurs")
    if done.stderr:
        write(errors, done.stderr)
    elif os.path.exists(errors):
        os.remove(errors)
    if expected_files(case) == actual_files:
        return
    after = os.path.join(case, "apres")
    shutil.rmtree(after, ignore_errors=True)
    if actual_files == snapshot(os.path.join(case, "donnee")):
        return  # no apres/: the data stays as it was
    for name, content in (actual_files or {}).items():
        path = os.path.join(after, name)
        if name.endswith("/"):  # an empty folder, kept in git by a placeholder
            os.makedirs(path, exist_ok=True)
            write(os.path.join(path, ".gitkeep"), b"")
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write(path, content)


def run_case(program, case, regenerate=False):
    """The case's failures, and whether its expected files were rewritten."""
    result = execute(program, case)
    if result is None:
        return [f"no end within {TIMEOUT_S} s"], False
    failures = compare(case, *result)
    if failures and regenerate:
        rewrite(case, *result)
        return compare(case, *result), True
    return failures, False


def main():
    args = sys.argv[1:]
    regenerate = "--regenerate" in args
    if regenerate:
        args.remove("--regenerate")
    program, cases_dir = os.path.abspath(args[0]), args[1]
    wanted = args[2] if len(args) > 2 else ""
    cases = sorted(root for root, _, names in os.walk(cases_dir)
                   if "entree" in names and wanted in root)
    failed = new = 0
    for case in cases:
        name = os.path.relpath(case, cases_dir)
        failures, rewritten = run_case(program, case, regenerate)
        new += rewritten
        if failures:
            failed += 1
            print(f"FAIL {name}" + (" (rewritten)" if rewritten else ""))
            for f in failures:
                print("  " + f.replace("\n", "\n  "))
        else:
            print(f"{'new ' if rewritten else 'ok  '} {name}")
    print(f"{len(cases) - failed} passed, {failed} failed" +
          (f", {new} rewritten" if regenerate else ""))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())

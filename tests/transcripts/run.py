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
Usage: run.py [--regenerate | --base] PROGRAM CASES_DIR [CASE_NAME_FILTER]
With --regenerate, every case whose run differs has its sortie, erreurs and apres/
rewritten from that run (review them with git diff); a case that hangs is left alone.
With --base, every case runs on a PostgreSQL base instead, on a private server (skipped
without PostgreSQL): its donnee/ imported into a new database, the run given --base in a
folder without donnee/, then the base exported and compared as the data folder is, the
tables by their figures as the program reads them, the settings by their pairs. A case
whose data a base cannot hold (no donnee/, a table's file missing, a file the import
refuses, a file-size limit) is reported as skipped, with the reason.
"""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ventes"))
import journal  # noqa: E402  (the ledger's model, beside the other tests)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "base"))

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


class Base:
    """Runs cases on a new database of a private server each."""

    def __init__(self, serveur):
        self.serveur = serveur
        self.numero = 0

    def nouvelle(self):
        self.numero += 1
        nom = f"cas{self.numero}"
        self.serveur.psql("postgres", f"CREATE DATABASE {nom}")
        return f"{self.serveur.socket} dbname={nom}"

    def execute(self, program, case):
        """As execute does, on a base: (the finished run, the data exported after it), None
        when the run does not end in time, or the reason the case cannot run on a base."""
        if os.path.exists(os.path.join(case, "limite_fichier")):
            return "a file-size limit is the files' own"
        before = os.path.join(case, "donnee")
        if not os.path.isdir(before):
            return "no donnee/ to import"
        if not all(os.path.isfile(os.path.join(before, t)) for t in tables_lues(case)):
            return "a missing file that the run reads is the files' own"
        conninfo = self.nouvelle()
        with tempfile.TemporaryDirectory(prefix="magasin-") as work:
            donnee = os.path.join(work, "donnee")
            shutil.copytree(before, donnee, symlinks=True, ignore=shutil.ignore_patterns(*IGNORED))
            importe = subprocess.run([program, "--base", conninfo, "importer", donnee],
                                     capture_output=True, timeout=TIMEOUT_S)
            if importe.returncode != 0:
                return "import refused: " + importe.stderr.decode(errors="replace").strip()
            shutil.rmtree(donnee)
            try:
                done = subprocess.run([program, "--base", conninfo], cwd=work,
                                      input=read(os.path.join(case, "entree")),
                                      capture_output=True, timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                return None
            export = os.path.join(work, "export")
            exporte = subprocess.run([program, "--base", conninfo, "exporter", export],
                                     capture_output=True, timeout=TIMEOUT_S)
            if exporte.returncode != 0:
                done.returncode = done.returncode or 100 + exporte.returncode
                done.stderr += b"<export failed> " + exporte.stderr
            if os.path.exists(donnee):
                done.stderr += b"<a run on the base wrote donnee/>"
            return done, snapshot(os.path.join(export, "donnee"), actual=True)


def tables_lues(case):
    """The tables' files that the case's session loads: the client side reads no reductions."""
    reponses = read(os.path.join(case, "entree")).split()
    return TABLES - {"promotion.txt"} if reponses[:1] == [b"2"] else TABLES


def sans_tables_vides(files, expected):
    """files less each empty table that expected does not hold: a base always holds its
    tables, and exports an empty one as an empty file where the folder had none."""
    if files is None or expected is None:
        return files
    return {name: content for name, content in files.items()
            if content or name in expected or name not in TABLES}


def simple(texte):
    """A decimal figure as the program holds it: in single precision, printed with %.2f."""
    return "%.2f" % struct.unpack("f", struct.pack("f", float(texte)))[0]


def par_valeurs(files):
    """files with each table's records written as the program writes them, so that a figure
    the program reads alike compares alike (a base keeps figures, not their spelling)."""
    if files is None:
        return None
    formes = {"articles.txt": "\t {}\t  {}\t {}\t {}\n", "client.txt": "{} {} {}\n"}
    tables = dict(files)
    if "boutique.txt" in files:  # a base keeps the settings' pairs, not comments or blanks
        tables["boutique.txt"] = b"".join(
            b"=".join(part.strip() for part in ligne.split(b"=", 1)) + b"\n"
            for ligne in files["boutique.txt"].splitlines()
            if ligne.strip() and not ligne.strip().startswith(b"#"))
    for name, forme in formes.items():
        try:
            lignes = [ligne.split() for ligne in files[name].decode().splitlines()]
            tables[name] = "".join(
                forme.format(*(simple(v) if "." in v else v for v in champs))
                for champs in lignes).encode()
        except (KeyError, ValueError, IndexError, UnicodeDecodeError):
            pass  # compared as it is
    return tables


TABLES = {"articles.txt", "client.txt", "promotion.txt"}


def expected_files(case):
    after = os.path.join(case, "apres")
    return snapshot(after if os.path.isdir(after) else os.path.join(case, "donnee"))


def compare(case, done, actual_files, base=False):
    failures = []
    if done.returncode != 0:
        failures.append(f"exit status {done.returncode}")
    for label, name, actual in (("stdout", "sortie", done.stdout),
                                ("stderr", "erreurs", done.stderr)):
        expected = read(os.path.join(case, name))
        if expected != actual:
            failures.append(first_difference(label, expected, actual))
    expected = expected_files(case)
    if base:
        actual_files = sans_tables_vides(actual_files, expected)
        expected, actual_files = par_valeurs(expected), par_valeurs(actual_files)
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


def run_case(program, case, regenerate=False, base=None):
    """The case's failures (a string: the reason it was skipped), and whether its expected
    files were rewritten."""
    result = base.execute(program, case) if base else execute(program, case)
    if result is None:
        return [f"no end within {TIMEOUT_S} s"], False
    if isinstance(result, str):
        return result, False
    failures = compare(case, *result, base=base is not None)
    if failures and regenerate:
        rewrite(case, *result)
        return compare(case, *result), True
    return failures, False


def main():
    args = sys.argv[1:]
    regenerate = "--regenerate" in args
    if regenerate:
        args.remove("--regenerate")
    if "--base" in args:
        args.remove("--base")
        from serveur import Serveur  # skips the run without PostgreSQL
        with Serveur() as serveur:
            return run_cases(args, False, Base(serveur))
    return run_cases(args, regenerate)


def run_cases(args, regenerate, base=None):
    program, cases_dir = os.path.abspath(args[0]), args[1]
    wanted = args[2] if len(args) > 2 else ""
    cases = sorted(root for root, _, names in os.walk(cases_dir)
                   if "entree" in names and wanted in root)
    failed = new = skipped = 0
    for case in cases:
        name = os.path.relpath(case, cases_dir)
        failures, rewritten = run_case(program, case, regenerate, base)
        new += rewritten
        if isinstance(failures, str):
            skipped += 1
            print(f"skip {name}: {failures}")
        elif failures:
            failed += 1
            print(f"FAIL {name}" + (" (rewritten)" if rewritten else ""))
            for f in failures:
                print("  " + f.replace("\n", "\n  "))
        else:
            print(f"{'new ' if rewritten else 'ok  '} {name}")
    print(f"{len(cases) - failed - skipped} passed, {failed} failed" +
          (f", {skipped} skipped" if skipped else "") +
          (f", {new} rewritten" if regenerate else ""))
    return 1 if failed or len(cases) == skipped else 0


if __name__ == "__main__":
    sys.exit(main())

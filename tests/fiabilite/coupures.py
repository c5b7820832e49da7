#!/usr/bin/env python3
"""A save killed at any system call: the run is killed (SIGKILL, by strace) on entering the
N-th call of each name a session makes, for every N it reaches; then a next run takes the
lock, which completes or drops the interrupted save, and ends at the password. The data
folder must then hold every old table or every new one, and nothing else: no temporary file,
no commit record. The same holds when that next run is itself killed while it completes a
recorded commit.
Needs strace (skipped without it). Usage: coupures.py PROGRAM
"""
import collections
import concurrent.futures
import os
import re
import shutil
import sys
import unittest

import commun

PROGRAM = None
# The call that starts the program is not one of its own.
NON_COUPES = {"execve"}
# Bounds the work: no run here makes more calls of one name than this.
APPELS_MAX = 300
APPEL = re.compile(r"^\d+ +([a-z0-9_]+)\(")
# The next run: takes the lock (and so recovers), then ends at the password.
SUIVANT = b"1\n"
JOURNAL = ".journal"


def strace(*options):
    return ["strace", "-f", "-qq", *options]


def copier(source):
    """A new working folder holding a copy of source's donnee/."""
    travail = commun.nouveau_dossier({}, prefixe="magasin-coupe-")
    shutil.rmtree(os.path.join(travail, "donnee"))
    shutil.copytree(os.path.join(source, "donnee"), os.path.join(travail, "donnee"),
                    symlinks=True)
    return travail


def appels_par_nom(source, entree):
    """How many times a run of entree on source's data calls each system call, by name, and
    the data it leaves."""
    travail = copier(source)
    try:
        journal = os.path.join(travail, "appels.log")
        fait = commun.executer(PROGRAM, travail, entree, avant=strace("-o", journal))
        assert fait.returncode == 0, fait.stderr
        nombres = collections.Counter()
        with open(journal) as f:
            for ligne in f:
                trouve = APPEL.match(ligne)
                if trouve and trouve.group(1) not in NON_COUPES:
                    nombres[trouve.group(1)] += 1
        return nombres, commun.contenu(os.path.join(travail, "donnee"))
    finally:
        shutil.rmtree(travail, ignore_errors=True)


def tuer(source, entree, nom, k):
    """A copy of source after a run of entree killed on entering its k-th call of nom, and
    whether it was killed."""
    travail = copier(source)
    fait = commun.executer(PROGRAM, travail, entree,
                           avant=strace("-o", "/dev/null", "-e", f"trace={nom}",
                                        "-e", f"inject={nom}:signal=SIGKILL:when={k}"))
    return travail, fait.returncode != 0


class Coupures(unittest.TestCase):
    def balayer(self, source, entree, avant=None):
        """Kills a run of entree on source's data at each of its calls, then runs the next
        run, which must leave the old data (avant, by default source's) or what an unkilled
        run leaves. Returns both, and for each kill (name, rank): (fault or None, "old" or
        "new", whether the kill left a commit record)."""
        avant = avant or commun.contenu(os.path.join(source, "donnee"))
        nombres, apres = appels_par_nom(source, entree)
        for nom, n in nombres.items():
            self.assertLessEqual(n, APPELS_MAX, f"{n} calls of {nom}")
        # One past the last call of a name, the run is not killed: that checks the count.
        coupures = [(nom, k, k <= n) for nom, n in sorted(nombres.items())
                    for k in range(1, n + 2)]

        def couper(coupure):
            nom, k, tue_attendu = coupure
            travail, tue = tuer(source, entree, nom, k)
            donnee = os.path.join(travail, "donnee")
            try:
                journal = os.path.exists(os.path.join(donnee, JOURNAL))
                if tue != tue_attendu:
                    return (f"killed: {tue}", None, journal)
                suivant = commun.executer(PROGRAM, travail, SUIVANT)
                if suivant.returncode != 0:
                    return (f"next run: status {suivant.returncode}", None, journal)
                trouve = commun.contenu(donnee)
                for etat, attendu in (("old", avant), ("new", apres)):
                    if trouve == attendu:
                        return (None, etat, journal)
                tables = {n: v for n, v in trouve.items() if n in avant or n in apres}
                if tables in (avant, apres):
                    restes = sorted(set(trouve) - set(tables))
                    return (f"the tables are whole, but {restes} are left", None, journal)
                return (f"old and new tables mixed: {trouve!r}", None, journal)
            finally:
                shutil.rmtree(travail, ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            issues = dict(zip([c[:2] for c in coupures], pool.map(couper, coupures)))
        # The worst first: tables mixed, then files left.
        fautes = sorted((f"kill at {nom} #{k}: {issue[0]}" for (nom, k), issue in issues.items()
                         if issue[0]), key=lambda f: "mixed" not in f)
        self.assertFalse(fautes, f"{len(fautes)} faults, the first: {fautes[:2]}")
        return avant, apres, issues

    def verifier_coupures(self, fichiers, entree, cle):
        """Every kill of a session that must change the data file cle."""
        source = commun.nouveau_dossier(fichiers, prefixe="magasin-coupure-")
        try:
            avant, apres, issues = self.balayer(source, entree)
        finally:
            shutil.rmtree(source, ignore_errors=True)
        self.assertNotEqual(avant[cle], apres[cle], "the session saves nothing")
        etats = collections.Counter(etat for _, etat, _ in issues.values())
        # Both outcomes occur, and some kill left a recorded commit that the next run completed.
        self.assertGreater(etats["old"], 0)
        self.assertGreater(etats["new"], 0)
        self.assertTrue(any(journal and etat == "new" for _, etat, journal in issues.values()),
                        "no kill fell inside a recorded commit")
        return issues

    def test_deux_tables(self):
        self.verifier_coupures(commun.DONNEE, commun.DEUX_TABLES, "promotion.txt")

    def test_trois_tables_puis_reprise_coupee(self):
        issues = self.verifier_coupures(commun.DONNEE, commun.TROIS_TABLES, "client.txt")
        # The first rename after the commit was recorded: the record is there, no table is
        # replaced yet. The next run, completing it, is killed at each of its calls in turn.
        nom, k = min((c for c, (_, etat, journal) in issues.items() if journal and
                      c[0].startswith("rename")), key=lambda c: c[1])
        depart = commun.nouveau_dossier(prefixe="magasin-coupure-")
        source, tue = tuer(depart, commun.TROIS_TABLES, nom, k)
        shutil.rmtree(depart, ignore_errors=True)
        try:
            self.assertTrue(tue)
            enregistre = commun.contenu(os.path.join(source, "donnee"))
            self.assertIn(JOURNAL, enregistre)
            self.assertEqual({n: enregistre[n] for n in commun.DONNEE}, commun.DONNEE)
            _, _, reprises = self.balayer(source, SUIVANT, avant=commun.DONNEE)
        finally:
            shutil.rmtree(source, ignore_errors=True)
        etats = collections.Counter(etat for _, etat, _ in reprises.values())
        self.assertGreater(etats["new"], 0)

    def test_visite_avec_copie(self):
        # An unreadable line: the checkout keeps the former register as client.txt.bak,
        # so it too replaces two files.
        fichiers = dict(commun.DONNEE, **{"client.txt": b"1 12.50 0\n2 x 0\n"})
        self.verifier_coupures(fichiers, commun.ACHAT, "client.txt")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("strace", "strace", "-f", "-o", "/dev/null", "true")
    unittest.main(verbosity=2)

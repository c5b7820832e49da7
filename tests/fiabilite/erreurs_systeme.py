#!/usr/bin/env python3
"""Saves that fail: one system call of a save gets an error (injected by strace on the call
that works on a given file), or the run may not write files past a size. Before the commit
point (a save of several files writes only its record there): the failing table's own
message, the error line, then for the manager the menu again (a later 14 retries and
succeeds), for the client "Au revoir !"; nothing is replaced and no temporary file is left.
Past it (the files rewritten from the record): the save is done, one line says it may not be
on disk yet, and the next run finds every new table. A read of the register that fails at checkout is
no end of file: the save fails and replaces nothing.
Needs strace (skipped without it). Usage: erreurs_systeme.py PROGRAM
"""
import concurrent.futures
import os
import re
import shutil
import sys
import unittest

import commun

PROGRAM = None
# The names a call may have, by what it does.
NOMS = {"write": ["write"], "fsync": ["fsync"], "rename": ["rename", "renameat", "renameat2"],
        "unlink": ["unlink", "unlinkat"]}
# What each call works on: a data file (a commit of several files rewrites each in place),
# the temporary of the commit record, and the record itself.
CIBLES = {
    "articles": r"/donnee/articles\.txt>",
    "clients": r"/donnee/client\.txt>",
    "reductions": r"/donnee/promotion\.txt>",
    "journal temporaire": r"/\.journal\.magasin-\w{6}[>\"]",
    "journal": r"\"donnee/\.journal\"",
    # A file the commit makes is written whole under a temporary name first.
    "cle": r"/donnee/\.?cle-ventes(\.magasin-\w{6})?>",
    "ventes": r"/donnee/\.?ventes\.txt(\.magasin-\w{6})?>",
    "dossier": r"/donnee>\)",
}
TEXTES = {"ENOSPC": "No space left on device", "EIO": "Input/output error",
          "EXDEV": "Invalid cross-device link", "EFBIG": "File too large"}
APPEL = re.compile(r"^\d+ +([a-z0-9_]+)\((.*)")
# An open or a read of the register: its path, or its descriptor shown with its path.
REGISTRE = re.compile(r"([^,]*, \"donnee/client\.txt\"|\d+</[^>]*/donnee/client\.txt>)")
# A register with an unreadable line: the checkout keeps its former content as .bak, so
# it replaces two files and records the commit.
REGISTRE_ILLISIBLE = dict(commun.DONNEE, **{"client.txt": b"1 12.50 0\n2 x 0\n"})
HORS_REPRISE = ("Attention : les modifications ne peuvent pas être mises de côté (File too large) "
                "; elles seraient perdues si la session était interrompue.\n")
ILLISIBLE = "Attention : donnee/client.txt illisible après 1 entrée(s), la suite est ignorée.\n"


def fopen(erreur):
    return f"fopen: {TEXTES[erreur]}\n"


# (data, input, how the save fails, the failing saver's message). Before the commit point a
# save of several files writes only its record: it fails as the first table saved.
RESPONSABLE = [(commun.DONNEE, commun.TROIS_TABLES, panne, commun.ECHEC_ARTICLES) for panne in [
    ("write", "journal temporaire", "ENOSPC"), ("write", "journal temporaire", "EIO"),
    ("fsync", "journal temporaire", "EIO"), ("rename", "journal temporaire", "EIO"),
    ("fsync", "dossier", "EIO"),
    # Past the size of articles.txt; then past every table, but not the longer record.
    ("limite", "articles", -1), ("limite", "tables", 0),
]]
# A checkout commits its balance with its sale's record: the failures before the commit
# record is in place.
CLIENT = [(commun.DONNEE, commun.ACHAT, panne, fopen(panne[2])) for panne in [
    ("write", "journal temporaire", "ENOSPC"), ("fsync", "journal temporaire", "EIO"),
    ("rename", "journal temporaire", "EIO"), ("fsync", "dossier", "EIO"),
]] + [
    (commun.DONNEE, commun.ACHAT, ("limite", "clients", -1), fopen("EFBIG")),
    (REGISTRE_ILLISIBLE, commun.ACHAT, ("write", "journal temporaire", "ENOSPC"),
     ILLISIBLE + fopen("ENOSPC")),
    (REGISTRE_ILLISIBLE, commun.ACHAT, ("fsync", "dossier", "EIO"), ILLISIBLE + fopen("EIO")),
]
INCERTAIN = "Attention : l'enregistrement n'est peut-être pas encore sûr sur le disque ({}).\n"
# Past the commit point, where the files are rewritten from the record: (data, input, the
# failure).
APRES_VALIDATION = [(commun.DONNEE, commun.TROIS_TABLES, panne) for panne in [
    ("write", "articles", "ENOSPC"), ("write", "clients", "EIO"), ("fsync", "articles", "EIO"),
    ("fsync", "reductions", "ENOSPC"), ("unlink", "journal", "EIO"),
]] + [(commun.DONNEE, commun.ACHAT, panne) for panne in [
    ("write", "clients", "EIO"), ("fsync", "clients", "ENOSPC"), ("write", "cle", "EIO"),
    ("fsync", "cle", "EIO"), ("write", "ventes", "EIO"), ("fsync", "ventes", "EIO"),
    ("unlink", "journal", "EIO"),
]] + [
    (REGISTRE_ILLISIBLE, commun.ACHAT, ("write", "clients", "ENOSPC")),
]


class Reference:
    """A run that fails nothing: what it writes, what it leaves, the calls it makes."""

    def __init__(self, fichiers, entree):
        travail = commun.nouveau_dossier(fichiers, prefixe="magasin-reference-")
        try:
            journal = os.path.join(travail, "appels.log")
            noms = ",".join([n for famille in NOMS.values() for n in famille] +
                            ["openat", "read"])
            fait = commun.executer(PROGRAM, travail, entree,
                                   avant=["strace", "-f", "-qq", "-y", "-o", journal,
                                          "-e", f"trace={noms}"])
            assert fait.returncode == 0, fait.stderr
            self.sortie = fait.stdout.decode()
            self.apres = commun.contenu(os.path.join(travail, "donnee"))
            self.appels = []  # (name, its rank among the calls of that name, arguments)
            self.appels_registre = []  # the opens and reads of client.txt among them
            rangs = {}
            with open(journal) as f:
                for ligne in f:
                    trouve = APPEL.match(ligne)
                    if trouve:
                        nom = trouve.group(1)
                        rangs[nom] = rangs.get(nom, 0) + 1
                        self.appels.append((nom, rangs[nom], trouve.group(2)))
                        if REGISTRE.match(trouve.group(2)) and nom in ("openat", "read") \
                                and "O_WRONLY" not in trouve.group(2):
                            self.appels_registre.append(self.appels[-1])
        finally:
            shutil.rmtree(travail, ignore_errors=True)

    def avant_confirmation(self):
        """The manager's output up to the failed 14."""
        assert self.sortie.endswith(commun.CONFIRMATION), self.sortie[-300:]
        return self.sortie[:-len(commun.CONFIRMATION)]

    def menu(self):
        """The manager's menu, up to its prompt."""
        debut = self.sortie.rindex("\n+-------------+\n|| Bonjour")
        fin = self.sortie.rindex("Vous choisissez: ") + len("Vous choisissez: ")
        return self.sortie[debut:fin]

    def rang(self, famille, cible):
        """The name and rank of the first call of that family on that file."""
        for nom, rang, arguments in self.appels:
            if nom in NOMS[famille] and re.match(r"[^,]*" + CIBLES[cible], arguments):
                return nom, rang
        raise LookupError(f"the save makes no {famille} on {cible}")


class Erreurs(unittest.TestCase):
    references = {}

    def reference(self, fichiers, entree):
        cle = (tuple(sorted(fichiers.items())), entree)
        if cle not in self.references:
            self.references[cle] = Reference(fichiers, entree)
        return self.references[cle]

    def lancer(self, fichiers, entree, panne):
        """The run with its failure: (status, output, errors, donnee/ after)."""
        reference = self.reference(fichiers, entree)
        travail = commun.nouveau_dossier(fichiers, prefixe="magasin-erreur-")
        try:
            moyen, cible, valeur = panne
            if moyen == "limite":
                tailles = [len(reference.apres[n]) for n in ("articles.txt", "client.txt",
                                                            "promotion.txt")]
                taille = {"articles": tailles[0], "clients": tailles[1],
                          "tables": max(tailles)}[cible] + valeur
                # Set in a process of its own: a preexec_fn is not safe beside threads.
                limiter = ("import os, resource, sys; resource.setrlimit(resource.RLIMIT_FSIZE,"
                           f" ({taille}, {taille})); os.execv(sys.argv[1], sys.argv[1:])")
                fait = commun.executer(PROGRAM, travail, entree,
                                       avant=[sys.executable, "-c", limiter])
            else:
                try:
                    nom, rang = reference.rang(moyen, cible)
                except LookupError as absent:
                    return str(absent)
                fait = commun.executer(
                    PROGRAM, travail, entree,
                    avant=["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={nom}",
                           "-e", f"inject={nom}:error={valeur}:when={rang}"])
            return (fait.returncode, fait.stdout.decode(), fait.stderr.decode(),
                    commun.contenu(os.path.join(travail, "donnee")))
        finally:
            shutil.rmtree(travail, ignore_errors=True)

    def verifier(self, cas, attendu):
        """Runs every case in parallel; attendu(reference, case) gives what it must show."""
        for fichiers, entree, _, _ in cas:  # made once, before the threads need them
            self.reference(fichiers, entree)
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            issues = list(pool.map(lambda c: self.lancer(*c[:3]), cas))
        for c, issue in zip(cas, issues):
            with self.subTest(panne=c[2], entree=c[1]):
                self.assertEqual(issue, attendu(self.reference(*c[:2]), *c))

    def test_responsable_garde_le_menu(self):
        def attendu(reference, fichiers, entree, panne, message):
            sortie = reference.avant_confirmation() + reference.menu() + "\n"
            # Under a size limit the manager's work cannot be kept aside either: said once.
            if panne[0] == "limite":
                message = HORS_REPRISE + message
            return (0, sortie, message + commun.ECHEC_RESPONSABLE + commun.FIN, fichiers)
        self.verifier(RESPONSABLE, attendu)

    def test_responsable_reessaie(self):
        def attendu(reference, fichiers, entree, panne, message):
            sortie = reference.avant_confirmation() + reference.menu() + commun.CONFIRMATION
            return (0, sortie, message + commun.ECHEC_RESPONSABLE, reference.apres)
        # A limit holds for the whole run: only a failure injected once can be retried. The
        # run without failure ends at the first 14: the reference is the same.
        self.verifier([(f, e + b"14\n", p, m) for f, e, p, m in RESPONSABLE if p[0] != "limite"],
                      attendu)

    def test_echec_apres_validation(self):
        """Past the commit point a failure does not undo the save: it is confirmed, one line
        says it may not be on disk yet, and the next run completes it."""
        def lancer(cas):
            fichiers, entree, panne = cas
            reference = self.reference(fichiers, entree)
            nom, rang = reference.rang(*panne[:2])
            travail = commun.nouveau_dossier(fichiers, prefixe="magasin-erreur-")
            try:
                fait = commun.executer(
                    PROGRAM, travail, entree,
                    avant=["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={nom}",
                           "-e", f"inject={nom}:error={panne[2]}:when={rang}"])
                suivant = commun.executer(PROGRAM, travail, b"1\n")
                return (fait.returncode, fait.stdout.decode(), fait.stderr.decode(),
                        suivant.returncode, commun.contenu(os.path.join(travail, "donnee")))
            finally:
                shutil.rmtree(travail, ignore_errors=True)

        for fichiers, entree, _ in APRES_VALIDATION:
            self.reference(fichiers, entree)
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            issues = list(pool.map(lancer, APRES_VALIDATION))
        for (fichiers, entree, panne), issue in zip(APRES_VALIDATION, issues):
            with self.subTest(panne=panne, entree=entree):
                reference = self.reference(fichiers, entree)
                avertir = ILLISIBLE if fichiers is REGISTRE_ILLISIBLE else ""
                self.assertEqual(issue, (0, reference.sortie,
                                         avertir + INCERTAIN.format(TEXTES[panne[2]]), 0,
                                         reference.apres))

    def test_lecture_du_registre_en_erreur(self):
        """EIO at each open and read of client.txt in a visit: the register is never taken
        as shorter than it is; a checkout whose re-read fails says its save failed."""
        reference = self.reference(commun.DONNEE, commun.ACHAT)
        appels = [(nom, rang) for nom, rang, arguments in reference.appels_registre]
        self.assertGreaterEqual(len(appels), 4)  # the loads at start and at checkout

        def lancer(appel):
            nom, rang = appel
            travail = commun.nouveau_dossier(prefixe="magasin-erreur-")
            try:
                fait = commun.executer(
                    PROGRAM, travail, commun.ACHAT,
                    avant=["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={nom}",
                           "-e", f"inject={nom}:error=EIO:when={rang}"])
                return (fait.stdout.decode(), fait.stderr.decode(),
                        commun.contenu(os.path.join(travail, "donnee")))
            finally:
                shutil.rmtree(travail, ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            issues = list(pool.map(lancer, appels))
        echecs = 0
        for appel, (sortie, erreurs, apres) in zip(appels, issues):
            with self.subTest(appel=appel):
                self.assertNotIn("supprimé entre-temps", sortie)
                if commun.ECHEC_CLIENT in erreurs:
                    echecs += 1
                    self.assertIn(fopen("EIO"), erreurs)
                    self.assertEqual(apres, commun.DONNEE)
                else:
                    self.assertIn(apres, (commun.DONNEE, reference.apres))
        self.assertGreater(echecs, 0, "no failure fell on the checkout's re-read")

    def test_client_non_enregistre(self):
        def attendu(reference, fichiers, entree, panne, message):
            return (0, reference.sortie, message + commun.ECHEC_CLIENT, fichiers)
        self.verifier(CLIENT, attendu)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("strace", "strace", "-f", "-o", "/dev/null", "true")
    unittest.main(verbosity=2)

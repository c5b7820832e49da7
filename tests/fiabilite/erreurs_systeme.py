#!/usr/bin/env python3
"""Saves that fail: one system call of a save gets an error (injected by strace on the call
that works on a given file), or the run may not write files past a size. The failing
table's own message, the error line, then for the manager the menu again (a later 14
retries and succeeds), for the client "Au revoir !"; nothing is replaced and no temporary
file is left.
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
# What each call works on: a temporary file named after a table or after the commit record,
# and the record itself.
CIBLES = {
    "articles": r"/\.?articles\.txt\.(magasin-)?\w{6}[>\"]",
    "clients": r"/\.?client\.txt\.(magasin-)?\w{6}[>\"]",
    "reductions": r"/\.?promotion\.txt\.(magasin-)?\w{6}[>\"]",
    "journal temporaire": r"/\.journal\.magasin-\w{6}[>\"]",
    "journal": r"\"donnee/\.journal\"",
}
TEXTES = {"ENOSPC": "No space left on device", "EIO": "Input/output error",
          "EXDEV": "Invalid cross-device link", "EFBIG": "File too large"}
APPEL = re.compile(r"^\d+ +([a-z0-9_]+)\((.*)")
# A register with an unreadable line: the checkout keeps its former content as .bak, so
# it replaces two files and records the commit.
REGISTRE_ILLISIBLE = dict(commun.DONNEE, **{"client.txt": b"1 12.50 0\n2 x 0\n"})
ILLISIBLE = "Attention : donnee/client.txt illisible après 1 entrée(s), la suite est ignorée.\n"


def fopen(erreur):
    return f"fopen: {TEXTES[erreur]}\n"


# (data, input, how the save fails, the failing saver's message)
RESPONSABLE = [(commun.DONNEE, commun.TROIS_TABLES, panne, message) for panne, message in [
    (("write", "articles", "ENOSPC"), commun.ECHEC_ARTICLES),
    (("write", "articles", "EIO"), commun.ECHEC_ARTICLES),
    (("write", "clients", "ENOSPC"), fopen("ENOSPC")),
    (("write", "clients", "EIO"), fopen("EIO")),
    (("write", "reductions", "ENOSPC"), commun.ECHEC_REDUC),
    (("fsync", "articles", "EIO"), commun.ECHEC_ARTICLES),
    (("fsync", "clients", "ENOSPC"), fopen("ENOSPC")),
    (("fsync", "clients", "EIO"), fopen("EIO")),
    (("fsync", "reductions", "ENOSPC"), commun.ECHEC_REDUC),
    (("rename", "articles", "EXDEV"), commun.ECHEC_ARTICLES),
    (("rename", "clients", "EIO"), fopen("EIO")),
    (("rename", "clients", "EXDEV"), fopen("EXDEV")),
    (("rename", "reductions", "EIO"), commun.ECHEC_REDUC),
    # The commit record fails as the first table saved.
    (("write", "journal temporaire", "ENOSPC"), commun.ECHEC_ARTICLES),
    (("fsync", "journal temporaire", "EIO"), commun.ECHEC_ARTICLES),
    (("rename", "journal temporaire", "EIO"), commun.ECHEC_ARTICLES),
    (("unlink", "journal", "EIO"), commun.ECHEC_ARTICLES),
    # Past the size of articles.txt; then past every table but not the longer record.
    (("limite", "articles", -1), commun.ECHEC_ARTICLES),
    (("limite", "tables", 0), commun.ECHEC_ARTICLES),
]]
CLIENT = [(commun.DONNEE, commun.ACHAT, panne, fopen(panne[2])) for panne in [
    ("write", "clients", "ENOSPC"), ("write", "clients", "EIO"),
    ("fsync", "clients", "ENOSPC"), ("fsync", "clients", "EIO"),
    ("rename", "clients", "EIO"), ("rename", "clients", "EXDEV"),
]] + [
    (commun.DONNEE, commun.ACHAT, ("limite", "clients", -1), fopen("EFBIG")),
    (REGISTRE_ILLISIBLE, commun.ACHAT, ("write", "journal temporaire", "ENOSPC"),
     ILLISIBLE + fopen("ENOSPC")),
    (REGISTRE_ILLISIBLE, commun.ACHAT, ("unlink", "journal", "EIO"), ILLISIBLE + fopen("EIO")),
]


class Reference:
    """A run that fails nothing: what it writes, what it leaves, the calls it makes."""

    def __init__(self, fichiers, entree):
        travail = commun.nouveau_dossier(fichiers, prefixe="magasin-reference-")
        try:
            journal = os.path.join(travail, "appels.log")
            noms = ",".join(n for famille in NOMS.values() for n in famille)
            fait = commun.executer(PROGRAM, travail, entree,
                                   avant=["strace", "-f", "-qq", "-y", "-o", journal,
                                          "-e", f"trace={noms}"])
            assert fait.returncode == 0, fait.stderr
            self.sortie = fait.stdout.decode()
            self.apres = commun.contenu(os.path.join(travail, "donnee"))
            self.appels = []  # (name, its rank among the calls of that name, arguments)
            rangs = {}
            with open(journal) as f:
                for ligne in f:
                    trouve = APPEL.match(ligne)
                    if trouve:
                        nom = trouve.group(1)
                        rangs[nom] = rangs.get(nom, 0) + 1
                        self.appels.append((nom, rangs[nom], trouve.group(2)))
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

    def test_remise_en_place_impossible(self):
        """A table fails to be put in place, and putting back the one before it fails too:
        the next run still finds every old table or every new one, and nothing else; a
        second 14 saves."""
        reference = self.reference(commun.DONNEE, commun.TROIS_TABLES)
        for cible in ("clients", "reductions"):
            for reessai in (b"", b"14\n"):
                with self.subTest(cible=cible, reessai=reessai):
                    nom, rang = reference.rang("rename", cible)
                    travail = commun.nouveau_dossier()
                    try:
                        fait = commun.executer(
                            PROGRAM, travail, commun.TROIS_TABLES + reessai,
                            avant=["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   f"trace={nom}", "-e",
                                   f"inject={nom}:error=EIO:when={rang}..{rang + 1}"])
                        sortie = fait.stdout.decode()
                        self.assertIn(commun.ECHEC_RESPONSABLE, fait.stderr.decode())
                        self.assertEqual(sortie.endswith(commun.CONFIRMATION), bool(reessai))
                        suivant = commun.executer(PROGRAM, travail, b"1\n")
                        self.assertEqual(suivant.returncode, 0)
                        trouve = commun.contenu(os.path.join(travail, "donnee"))
                        if reessai:
                            self.assertEqual(trouve, reference.apres)
                        else:
                            self.assertIn(trouve, (commun.DONNEE, reference.apres))
                    finally:
                        shutil.rmtree(travail, ignore_errors=True)

    def test_client_non_enregistre(self):
        def attendu(reference, fichiers, entree, panne, message):
            return (0, reference.sortie, message + commun.ECHEC_CLIENT, fichiers)
        self.verifier(CLIENT, attendu)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("strace", "strace", "-f", "-o", "/dev/null", "true")
    unittest.main(verbosity=2)

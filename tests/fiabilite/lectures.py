#!/usr/bin/env python3
"""Loads that fail: one open or read of a table gets EIO (injected by strace on the call that
opens or first reads that file in a given load). A failed load is never taken for a short
table: a table the manager's session could not load is never written by it (each 14 fails),
a save whose re-read of the register fails replaces nothing (a later 14 saves), and a kiosk
never writes a register it could not read.
Needs strace (skipped without it). Usage: lectures.py PROGRAM
"""
import concurrent.futures
import os
import re
import shutil
import sys
import unittest

import commun

PROGRAM = None
EIO = "fopen: Input/output error\n"
# Registers client 6 and quits, then quits again: the second 14 retries a failed save.
GESTION = b"1\nmagasin\n3\n6\n14\n14\n"
ILLISIBLE = "Le registre des clients ne peut pas être lu : la session ne peut pas s'ouvrir.\n"
SANS_CLIENT = "Aucun client enregistré : la session ne peut pas s'ouvrir.\n"
OUVERTURE = re.compile(r'^\d+ +openat\([^,]*, "donnee/([a-z]+\.txt)", O_RDONLY')
LECTURE = re.compile(r"^\d+ +read\(\d+<[^>]*/donnee/([a-z]+\.txt)>")
APPEL = re.compile(r"^\d+ +([a-z0-9_]+)\(")



def jamais_ecrite(chargement, echec):
    """What the manager is told when a table failed to load: at the start, then at each 14."""
    return chargement + (echec + commun.ECHEC_RESPONSABLE) * 2 + commun.FIN


# An empty visit: client 1 with no catalogue checks out a cart of nothing.


# (input, call, file, which load of it, error stream, what donnee/ holds after: True as
# without the failure, False as it was, else as it was plus the ledger of these checkouts,
# a text the output holds)
CAS = [(GESTION, appel, *cas) for appel in ("openat", "read") for cas in [
    ("articles.txt", 1, jamais_ecrite(EIO, commun.ECHEC_ARTICLES), False, ""),
    ("client.txt", 1, jamais_ecrite(EIO, EIO), False, ""),
    ("promotion.txt", 1, jamais_ecrite("Problème ouverture fichier", commun.ECHEC_REDUC), False,
     ""),
    # The save's re-read of the register: that save fails, the next one saves.
    ("client.txt", 2, EIO + commun.ECHEC_RESPONSABLE, True, commun.CONFIRMATION),
]] + [(commun.ACHAT, appel, *cas) for appel in ("openat", "read") for cas in [
    # No article, so an empty cart: no sale recorded.
    ("articles.txt", 1, EIO, [], "Aucun article disponible"),
    ("client.txt", 1, EIO, False, SANS_CLIENT),
    ("client.txt", 2, EIO + ILLISIBLE, False, "Veuillez saisir votre numéro de client : "),
    # The checkout's look at the client's entry: the visit goes on as it knows it.
    ("client.txt", 3, "", True, "Au revoir !\n"),
    ("client.txt", 4, EIO + commun.ECHEC_CLIENT, False, "Au revoir !\n"),
]]


class Reference:
    """A run that fails nothing: what it leaves, and the rank among the calls of its name
    of each load's open and first read of each file."""

    def __init__(self, entree):
        travail = commun.nouveau_dossier(prefixe="magasin-reference-")
        try:
            journal = os.path.join(travail, "appels.log")
            fait = commun.executer(PROGRAM, travail, entree,
                                   avant=["strace", "-f", "-qq", "-y", "-o", journal,
                                          "-e", "trace=openat,read"])
            assert fait.returncode == 0, fait.stderr
            self.apres = commun.contenu(os.path.join(travail, "donnee"))
            self.rangs = {}  # (call, file, load) -> rank
            rangs, chargements, lu = {}, {}, set()
            with open(journal) as f:
                for ligne in f:
                    appel = APPEL.match(ligne)
                    if not appel:
                        continue
                    nom = appel.group(1)
                    rangs[nom] = rangs.get(nom, 0) + 1
                    ouverture, lecture = OUVERTURE.match(ligne), LECTURE.match(ligne)
                    if ouverture:
                        fichier = ouverture.group(1)
                        chargements[fichier] = chargements.get(fichier, 0) + 1
                        self.rangs[("openat", fichier, chargements[fichier])] = rangs[nom]
                        lu.discard(fichier)
                    elif lecture and lecture.group(1) not in lu:
                        fichier = lecture.group(1)
                        lu.add(fichier)
                        self.rangs[("read", fichier, chargements.get(fichier, 0))] = rangs[nom]
        finally:
            shutil.rmtree(travail, ignore_errors=True)


class Lectures(unittest.TestCase):
    def test_un_chargement_qui_echoue_ne_remplace_rien(self):
        references = {entree: Reference(entree) for entree in {c[0] for c in CAS}}

        def lancer(cas):
            entree, appel, fichier, chargement = cas[:4]
            rang = references[entree].rangs[(appel, fichier, chargement)]
            travail = commun.nouveau_dossier(prefixe="magasin-lecture-")
            try:
                fait = commun.executer(
                    PROGRAM, travail, entree,
                    avant=["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={appel}",
                           "-e", f"inject={appel}:error=EIO:when={rang}"])
                return (fait.returncode, fait.stdout.decode(), fait.stderr.decode(),
                        commun.contenu(os.path.join(travail, "donnee")))
            finally:
                shutil.rmtree(travail, ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 2)) as pool:
            issues = list(pool.map(lancer, CAS))
        for cas, (statut, sortie, erreurs, apres) in zip(CAS, issues):
            entree, appel, fichier, chargement, attendu, enregistre, texte = cas
            with self.subTest(entree=entree, appel=appel, fichier=fichier, chargement=chargement):
                self.assertEqual(statut, 0)
                self.assertEqual(erreurs, attendu)
                self.assertIn(texte, sortie)
                if enregistre is True:
                    attendu = references[entree].apres
                else:
                    attendu = commun.avec_ventes(commun.DONNEE, enregistre or [])
                self.assertEqual(apres, attendu)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("strace", "strace", "-f", "-o", "/dev/null", "true")
    unittest.main(verbosity=2)

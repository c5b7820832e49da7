#!/usr/bin/env python3
"""Kiosks checking out at the same moment each commit alone, each exactly once.

A burst of kiosks all answer the last checkout question at once. Alone, every balance gets
its visit's credit once and nothing is left in donnee/. Then every kiosk of a burst is
killed at its K-th call of one kind (strace, SIGKILL) for each kind a checkout's save uses:
whatever was cut, each balance holds its visit's credit at most once, exactly once for a
kiosk that said goodbye without an error, and the next run's start leaves only the data:
the ledger then verifies and holds one record for each credited balance, none for another.
Needs strace (skipped without it). Usage: rafales.py PROGRAM
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from prealables import exiger_outils  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ventes"))
import journal  # noqa: E402

PROGRAM = None
KIOSQUES = 8
TIMEOUT_S = 20
QUESTION = b"(1 pour Oui, 0 pour Non) : "
AU_REVOIR = "Au revoir !\n".encode()
ECHEC = "Enregistrement impossible".encode()
DONNEE = {
    "articles.txt": b"\t 1\t  1.00\t 1.00\t 1.00\n",
    "client.txt": b"".join(b"%d 1.00 0\n" % n for n in range(1, KIOSQUES + 1)),
    "promotion.txt": b"",
    "mdp.txt": b"pdjdvlq 3",
}
# One line of article 1 (price 1.00): a credit of 0.10; no deduction at checkout.
VISITE = b"2\n%d\n0\n100\n100\n3\n1\n1\n9\n"


def nouveau_dossier():
    travail = tempfile.mkdtemp(prefix="magasin-rafale-")
    os.mkdir(os.path.join(travail, "donnee"))
    for nom, octets in DONNEE.items():
        with open(os.path.join(travail, "donnee", nom), "wb") as f:
            f.write(octets)
    os.chmod(os.path.join(travail, "donnee", "mdp.txt"), 0o600)  # as a shop keeps it
    # As an earlier run leaves it: every kiosk then makes the same calls before its checkout.
    open(os.path.join(travail, "donnee", ".verrou"), "wb").close()
    return travail


def rafale(travail, prefixe=()):
    """Brings every kiosk to the last question, then answers them all at once. Returns
    each kiosk's output after its answer."""
    kiosques = []
    for numero in range(1, KIOSQUES + 1):
        p = subprocess.Popen([*prefixe, PROGRAM], cwd=travail, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        p.stdin.write(VISITE % numero)
        p.stdin.flush()
        kiosques.append(p)
    for p in kiosques:
        vu = b""
        while not vu.endswith(QUESTION):
            octets = os.read(p.stdout.fileno(), 65536)
            if not octets:
                raise AssertionError(f"a kiosk ended before the checkout: {vu[-300:]!r}")
            vu += octets
    for p in kiosques:
        os.write(p.stdin.fileno(), b"0\n")
    sorties = []
    for p in kiosques:
        sorties.append(p.stdout.read())
        p.wait(TIMEOUT_S)
        p.stdin.close()
        p.stdout.close()
    return sorties


def soldes(travail):
    with open(os.path.join(travail, "donnee", "client.txt"), "rb") as f:
        lignes = f.read().decode().splitlines()
    return {int(n): s for n, s, _ in (ligne.split() for ligne in lignes)}


class Rafales(unittest.TestCase):
    def verifier(self, travail, sorties, tous):
        actuels = soldes(travail)
        self.assertEqual(sorted(actuels), list(range(1, KIOSQUES + 1)))
        for numero, sortie in enumerate(sorties, 1):
            enregistre = sortie.endswith(AU_REVOIR) and ECHEC not in sortie
            attendu = {"1.10"} if enregistre else {"1.00", "1.10"}
            self.assertIn(actuels[numero], attendu, f"client {numero}: {sortie[-200:]!r}")
            if tous:
                self.assertTrue(enregistre, sortie[-300:])
        # The next start completes or drops what was cut, and leaves only the data. A kiosk
        # killed past its commit point leaves a record that it completes: such a balance may
        # get its credit now, never lose one.
        subprocess.run([PROGRAM], cwd=travail, input=b"1\n", capture_output=True,
                       timeout=TIMEOUT_S)
        donnee = os.path.join(travail, "donnee")
        fichiers = sorted([*DONNEE, ".verrou"])
        self.assertIn(sorted(os.listdir(donnee)),
                      (fichiers, sorted([*fichiers, "ventes.txt", "cle-ventes"])))
        apres = soldes(travail)
        for numero, solde in actuels.items():
            self.assertIn(apres[numero], {solde, "1.10"}, f"client {numero}")
        actuels = apres
        # The ledger: whole, and a record for each credited balance, the one of its visit.
        ventes = journal.verifier(donnee)
        self.assertEqual(sorted(r["client"] for r in ventes),
                         [n for n, solde in sorted(actuels.items()) if solde == "1.10"])
        for r in ventes:
            self.assertEqual((r["lignes"], r["total"], r["deduit"], r["cagnotte"]),
                             ([(1, 1, 100, 100)], 100, 0, 110), r)
        dits = sum(1 for sortie in sorties if sortie.endswith(AU_REVOIR))
        return dits, sum(1 for solde in actuels.values() if solde == "1.10")

    def test_une_rafale_enregistre_chacun_une_fois(self):
        for _ in range(5):
            travail = nouveau_dossier()
            try:
                self.verifier(travail, rafale(travail), tous=True)
            finally:
                shutil.rmtree(travail, ignore_errors=True)

    def test_une_rafale_coupee_n_enregistre_rien_deux_fois(self):
        strace = shutil.which("strace")
        cas = [(appel, k) for appel in ("openat", "write", "fsync", "rename", "fcntl")
               for k in range(1, 7)]

        def couper(appel_k):
            appel, k = appel_k
            travail = nouveau_dossier()
            try:
                # The calls of the visit before its checkout are counted too: K runs from
                # the first calls of the save onwards through the plain counts below.
                avant = APPELS_AVANT[appel]
                prefixe = (strace, "-f", "-o", "/dev/null", "-e", f"trace={appel}", "-e",
                           f"inject={appel}:signal=SIGKILL:when={avant + k}")
                return self.verifier(travail, rafale(travail, prefixe), tous=False)
            finally:
                shutil.rmtree(travail, ignore_errors=True)

        with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            issues = list(pool.map(lambda c: capturer(couper, c), cas))
        for (appel, k), (erreur, _) in zip(cas, issues):
            with self.subTest(appel=appel, k=k):
                if erreur:
                    raise erreur
        comptes = [compte for erreur, compte in issues if compte]
        # The cuts fell everywhere: before any save, inside one (a kiosk killed after its
        # credit was written), and after it.
        self.assertTrue(any(credites == 0 for _, credites in comptes))
        self.assertTrue(any(credites > dits for dits, credites in comptes))
        self.assertTrue(any(dits > 1 for dits, _ in comptes))


    def test_une_rafale_qui_echoue_le_dit_a_chacun(self):
        # Every kiosk's first flush to disk fails: each says so, and nothing is written.
        travail = nouveau_dossier()
        try:
            prefixe = (shutil.which("strace"), "-f", "-o", "/dev/null", "-e", "trace=fsync",
                       "-e", f"inject=fsync:error=ENOSPC:when={APPELS_AVANT['fsync'] + 1}+")
            sorties = rafale(travail, prefixe)
            for sortie in sorties:
                self.assertTrue(sortie.endswith(
                    "Enregistrement impossible : la cagnotte n'a pas été mise à jour dans "
                    "donnee/client.txt.\nAu revoir !\n".encode()), sortie[-300:])
            self.assertEqual(soldes(travail), {n: "1.00" for n in range(1, KIOSQUES + 1)})
            self.assertEqual(journal.verifier(os.path.join(travail, "donnee")), [])
        finally:
            shutil.rmtree(travail, ignore_errors=True)


def capturer(fonction, argument):
    try:
        return None, fonction(argument)
    except Exception as erreur:  # reported by the test's own thread
        return erreur, None


def compter_avant():
    """How many calls of each kind a kiosk makes before it answers the last question."""
    strace = shutil.which("strace")
    travail = nouveau_dossier()
    try:
        trace = os.path.join(travail, "trace")
        p = subprocess.Popen([strace, "-f", "-o", trace, PROGRAM], cwd=travail,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        p.stdin.write(VISITE % 1)
        p.stdin.flush()
        vu = b""
        while not vu.endswith(QUESTION):
            vu += os.read(p.stdout.fileno(), 65536)
        with open(trace) as f:
            lignes = f.read().splitlines()
        p.stdin.write(b"0\n")
        p.stdin.close()
        p.stdout.read()
        p.wait(TIMEOUT_S)
        p.stdout.close()
        return {appel: sum(1 for ligne in lignes if f" {appel}(" in ligne)
                for appel in ("openat", "write", "fsync", "rename", "fcntl")}
    finally:
        shutil.rmtree(travail, ignore_errors=True)


APPELS_AVANT = {}

if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    exiger_outils({"strace": "strace"})
    APPELS_AVANT = compter_avant()
    unittest.main()

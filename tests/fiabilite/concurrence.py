#!/usr/bin/env python3
"""Two runs on one data folder: while a first run holds the lock (its input kept open), a
second run is refused right after its interface choice and changes nothing; once the first
run has ended, the next run works as usual.
Usage: concurrence.py PROGRAM
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
TIMEOUT_S = 10
DONNEE = {
    "articles.txt": b"\t 10\t  1.50\t 2.00\t 3.00\n",
    "client.txt": b"1 12.50 0\n",
    "promotion.txt": b"10\t20\n",
    "mdp.txt": b"pdjdvlq 3",  # "magasin", shift 3
}
CHOIX = ("Choix de l'interface: \n1. Interface 'responsable': Pour les responsables\n"
         "2. Interface 'Client'     : Pour les clients\nVous choisissez l'interface n°: ").encode()
CHOISI = {b"1": "Vous avez choisi l'interface responsable.\n".encode(),
          b"2": "Vous avez choisi l'interface client.\n".encode()}
OCCUPE = ("Les données sont utilisées par une autre session du programme ; "
          "réessayez plus tard.\n").encode()
FIN = "Fin de l'entrée : le programme s'arrête sans enregistrer.\n".encode()


def contenu(dossier):
    fichiers = {}
    for nom in os.listdir(dossier):
        with open(os.path.join(dossier, nom), "rb") as f:
            fichiers[nom] = f.read()
    return fichiers


class Concurrence(unittest.TestCase):
    def setUp(self):
        self.travail = tempfile.mkdtemp(prefix="magasin-verrou-")
        self.donnee = os.path.join(self.travail, "donnee")
        os.mkdir(self.donnee)
        for nom, octets in DONNEE.items():
            with open(os.path.join(self.donnee, nom), "wb") as f:
                f.write(octets)

    def tearDown(self):
        shutil.rmtree(self.travail, ignore_errors=True)

    def demarrer_premier(self, entree, attendu):
        """Starts a run that waits for input once `attendu` is on its output."""
        premier = subprocess.Popen([PROGRAM], cwd=self.travail, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        premier.stdin.write(entree)
        premier.stdin.flush()
        vu, limite = b"", time.monotonic() + TIMEOUT_S
        while not vu.endswith(attendu):
            self.assertLess(time.monotonic(), limite, f"first run never asked: {vu[-200:]!r}")
            if select.select([premier.stdout], [], [], 0.1)[0]:
                octets = os.read(premier.stdout.fileno(), 4096)
                self.assertTrue(octets, f"first run ended: {vu[-200:]!r}")
                vu += octets
        return premier

    def terminer_premier(self, premier):
        premier.stdin.close()  # the end of its input ends it without saving
        premier.wait(TIMEOUT_S)
        self.assertEqual(premier.returncode, 0)
        self.assertEqual(premier.stderr.read(), FIN)
        premier.stdout.close()
        premier.stderr.close()

    def test_second_run_refused(self):
        premiers = {
            "client at identification": (b"2\n", "Veuillez saisir votre numéro de client : "),
            "manager at the menu": (b"1\nmagasin\n", "Vous choisissez: "),
        }
        invite = "Vous choisissez l'interface n°: ".encode()
        erreur = b"ERREUR : Veuillez entrer un choix valide (1 ou 2) : "
        seconds = {  # input of the second run: its whole output
            b"1\nmagasin\n14\n": CHOIX + CHOISI[b"1"],
            b"2\n1\n0\n10\n10\n9\n0\n": CHOIX + CHOISI[b"2"],
            b"x\n2\n": CHOIX + erreur + invite + CHOISI[b"2"],
        }
        for nom, (entree, attendu) in premiers.items():
            premier = self.demarrer_premier(entree, attendu.encode())
            try:
                for second, sortie in seconds.items():
                    with self.subTest(premier=nom, second=second):
                        avant = contenu(self.donnee)
                        fait = subprocess.run([PROGRAM], cwd=self.travail, input=second,
                                              capture_output=True, timeout=TIMEOUT_S)
                        self.assertEqual(fait.returncode, 0)
                        self.assertEqual(fait.stdout, sortie)
                        self.assertEqual(fait.stderr, OCCUPE)
                        self.assertEqual(contenu(self.donnee), avant)
            finally:
                self.terminer_premier(premier)

    def test_lock_released_at_the_end(self):
        premier = self.demarrer_premier(b"1\nmagasin\n", b"Vous choisissez: ")
        self.terminer_premier(premier)
        os.remove(os.path.join(self.donnee, "promotion.txt"))
        fait = subprocess.run([PROGRAM], cwd=self.travail, input=b"1\nmagasin\n14\n",
                              capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual(fait.returncode, 0)
        self.assertTrue(fait.stdout.endswith("Au revoir !\n".encode()), fait.stdout[-200:])
        # Quitting saved: the reduction file is back.
        self.assertEqual(contenu(self.donnee).get("promotion.txt"), b"")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()

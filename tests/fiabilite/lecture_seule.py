#!/usr/bin/env python3
"""Saves into a read-only data folder: the first save that fails says so, nothing changes,
and a manager who only looked can still quit.
Root writes into a read-only folder all the same, so as root the program runs as the user
nobody; the test skips itself when that user cannot run it.
Usage: lecture_seule.py PROGRAM
"""
import fcntl
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

from commun import nouveau_dossier

PROGRAM = None
# Laid out unlike the savers' format, so that every save has something to write.
DONNEE = {
    "articles.txt": b"10 1.5 2 3\n",
    "client.txt": b"1 12.5 0\n",
    "promotion.txt": b"10 20\n",
    "mdp.txt": b"pdjdvlq 3",  # "magasin", shift 3
}
# The same tables as the savers write them: a quit that changed nothing has nothing to write.
DONNEE_ENREGISTREE = dict(DONNEE, **{
    "articles.txt": b"\t 10\t  1.50\t 2.00\t 3.00\n",
    "client.txt": b"1 12.50 0\n",
    "promotion.txt": b"10\t20\n",
})
FIN = "Fin de l'entrée : le programme s'arrête sans enregistrer.\n"


NOBODY = 65534


def sans_privilege():
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


def executable_sans_privilege():
    if os.geteuid() != 0:
        return True
    fait = subprocess.run(["test", "-x", PROGRAM], preexec_fn=sans_privilege)
    return fait.returncode == 0


class LectureSeule(unittest.TestCase):
    def test_saves_refused(self):
        if not executable_sans_privilege():
            self.skipTest("the user nobody cannot run the program")
        echec = ("Enregistrement impossible : aucune table n'a été modifiée dans donnee/. "
                 "Corrigez le problème puis choisissez 14 de nouveau.\n")
        cas = [  # data, input, the error stream, a text the output must hold
            (DONNEE, b"1\nmagasin\n14\n", "\n Problème ouverture ficher\n" + echec + FIN,
             "Vous choisissez: \n"),
            (DONNEE, b"1\nmagasin\n13\n0\nautre\nautre\n2\n14\n",
             "Erreur lors de l'ouverture du fichier.\n\n Problème ouverture ficher\n" + echec
             + FIN, "Vous choisissez: \n"),
            (DONNEE, b"2\n1\n0\n10\n10\n9\n0\n",
             "fopen: Permission denied\nEnregistrement impossible : la cagnotte n'a pas été mise "
             "à jour dans donnee/client.txt.\n",
             "(1 pour Oui, 0 pour Non) : Au revoir !\n"),
            (DONNEE_ENREGISTREE, b"1\nmagasin\n7\n14\n", "", "Sauvegarde des réductions effectuée."),
        ]
        for donnees, entree, erreurs, sortie in cas:
            with self.subTest(entree=entree):
                self.verifier(donnees, entree, erreurs, sortie)

    def test_enregistrement_en_attente(self):
        """A commit record in a folder this run cannot lock: what it would read may be half a
        commit, so every session and report stops at once, status 1, and changes nothing."""
        if not executable_sans_privilege():
            self.skipTest("the user nobody cannot run the program")
        attente = ("Un enregistrement interrompu attend dans donnee/.journal : lancez magasin une "
                   "fois avec un compte qui peut écrire dans donnee/.\n")
        enregistrement = b"".join(c + b"\0" for c in (
            b"magasin-journal-3", b"W", b"donnee/client.txt", b"420", b"-", b"0", b"10",
            b"1 99.00 0\n", b"fin"))
        donnees = dict(DONNEE, **{".journal": enregistrement})
        choix = "Vous avez choisi l'interface {}.\n"
        cas = [  # arguments, input, what standard output ends with
            ([], b"2\n1\n0\n10\n10\n9\n0\n", choix.format("client")),
            ([], b"1\nmagasin\n14\n", choix.format("responsable")),
            (["verifier"], b"", ""),
            (["ventes"], b"", ""),
            (["sauvegarder", "."], b"", ""),
        ]
        for arguments, entree, fin in cas:
            with self.subTest(arguments=arguments, entree=entree):
                self.verifier(donnees, entree, attente, fin, arguments, statut=1)

    def test_lecture_attend_un_enregistrement(self):
        """A session that may only read, where it can read the lock file, loads once the
        save another account has under way is done: never half of it."""
        if not executable_sans_privilege():
            self.skipTest("the user nobody cannot run the program")
        travail = nouveau_dossier(DONNEE, "magasin-ro-")
        donnee = os.path.join(travail, "donnee")
        try:
            # As root the files stay root's: nobody must still read the password.
            os.chmod(os.path.join(donnee, "mdp.txt"), 0o644)
            verrou = os.open(os.path.join(donnee, ".verrou"), os.O_RDWR | os.O_CREAT, 0o644)
            os.chmod(os.path.join(donnee, ".verrou"), 0o644)
            if os.geteuid() == 0:
                os.chown(travail, NOBODY, NOBODY)  # the folder and its files stay root's
            else:
                os.chmod(donnee, stat.S_IRUSR | stat.S_IXUSR)
            try:
                fcntl.lockf(verrou, fcntl.LOCK_EX, 1, 0)  # a save under way
                lecteur = subprocess.Popen([PROGRAM], cwd=travail, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           preexec_fn=sans_privilege)
                lecteur.stdin.write(b"1\nmagasin\n2\n")  # the manager lists the clients
                lecteur.stdin.close()
                lecteur.stdin = None
                time.sleep(0.5)
                self.assertIsNone(lecteur.poll(), "it read while the save was under way")
                with open(os.path.join(donnee, "client.txt"), "wb") as f:
                    f.write(b"1 99.00 0\n")  # what the save wrote
                fcntl.lockf(verrou, fcntl.LOCK_UN, 1, 0)
                sortie, _ = lecteur.communicate(timeout=10)
            finally:
                os.close(verrou)
            self.assertIn("99.00", sortie.decode())
        finally:
            os.chmod(donnee, stat.S_IRWXU)
            shutil.rmtree(travail, ignore_errors=True)

    def verifier(self, donnees, entree, erreurs, sortie, arguments=(), statut=0):
        travail = nouveau_dossier(donnees, "magasin-ro-")  # mdp.txt private, as a shop keeps it
        donnee = os.path.join(travail, "donnee")
        try:
            if os.geteuid() == 0:
                for chemin in [travail, donnee] + [os.path.join(donnee, n) for n in donnees]:
                    os.chown(chemin, NOBODY, NOBODY)
            os.chmod(donnee, stat.S_IRUSR | stat.S_IXUSR)
            fait = subprocess.run([PROGRAM, *arguments], cwd=travail, input=entree,
                                  capture_output=True, timeout=10, preexec_fn=sans_privilege)
            self.assertEqual(fait.returncode, statut)
            self.assertEqual(fait.stderr.decode(), erreurs)
            self.assertIn(sortie, fait.stdout.decode())
            if statut != 0:  # nothing after what said the run stops
                self.assertTrue(fait.stdout.decode().endswith(sortie), fait.stdout[-300:])
            # No lock file could be made: the run went on without one.
            self.assertEqual(sorted(os.listdir(donnee)), sorted(donnees))
            for nom, octets in donnees.items():
                with open(os.path.join(donnee, nom), "rb") as f:
                    self.assertEqual(f.read(), octets, nom)
        finally:
            os.chmod(donnee, stat.S_IRWXU)
            shutil.rmtree(travail, ignore_errors=True)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()

#!/usr/bin/env python3
"""Runs magasin in a pseudo-terminal, as a person at a keyboard would, and checks that the
passwords typed are never shown (echo is off before a hidden prompt shows), that echo comes
back, and that Ctrl-D ends the run cleanly.
Usage: test_terminal.py PROGRAM
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

PROGRAM = None
TIMEOUT_S = 10
DONNEE = {
    "articles.txt": "\t 10\t  1.50\t 2.00\t 3.00\n",
    "client.txt": "1 12.50 0\n",
    "promotion.txt": "",
    "mdp.txt": "pdjdvlq 3",  # "magasin", shift 3
}
INVITE_MDP = b"Entrer le mot de passe responsable : "
BANDEAU = b"+--------------------------------------------+"
INVITE_MENU = b"Vous choisissez: "
FIN = "Fin de l'entrée : le programme s'arrête sans enregistrer.".encode()


class Terminal:
    """The program on the slave side of a pseudo-terminal; everything it shows is kept."""

    def __init__(self, program, folder, devant=()):
        """devant: a command the program runs behind (strace ...), if any."""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(folder)
                commande = [*devant, program]
                os.execvp(commande[0], commande)
            finally:
                os._exit(127)
        self.ecran = b""
        self.vu = 0  # where the next wait starts looking
        self.statut = None

    def _lire(self, delai):
        prets, _, _ = select.select([self.fd], [], [], delai)
        if not prets:
            return False
        try:
            morceau = os.read(self.fd, 4096)
        except OSError:  # EIO: the program closed the terminal
            morceau = b""
        if not morceau:
            return None
        self.ecran += morceau
        return True

    def attendre(self, texte):
        """Reads until texte is on the screen past what earlier waits saw."""
        limite = time.monotonic() + TIMEOUT_S
        while texte not in self.ecran[self.vu:]:
            reste = limite - time.monotonic()
            if reste <= 0 or not self._lire(reste):
                raise AssertionError(
                    f"{texte!r} never shown; screen:\n{self.ecran.decode(errors='replace')}")
        self.vu += self.ecran[self.vu:].index(texte) + len(texte)

    def taper(self, octets):
        os.write(self.fd, octets)

    def echo_actif(self):
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def terminer(self):
        """Reads until the program ends and returns its exit status."""
        limite = time.monotonic() + TIMEOUT_S
        while time.monotonic() < limite:
            if self._lire(limite - time.monotonic()) is None:
                break
        fini, statut = os.waitpid(self.pid, os.WNOHANG)
        while not fini and time.monotonic() < limite + 1:
            time.sleep(0.05)
            fini, statut = os.waitpid(self.pid, os.WNOHANG)
        if not fini:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
            raise AssertionError("the program did not end")
        self.statut = os.waitstatus_to_exitcode(statut)
        return self.statut

    def fermer(self):
        if self.statut is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
        os.close(self.fd)


class Seance(unittest.TestCase):
    """The program in a terminal on a small data folder of its own."""
    DEVANT = ()  # the command the program runs behind

    def setUp(self):
        self.dossier = tempfile.mkdtemp(prefix="magasin-pty-")
        os.mkdir(os.path.join(self.dossier, "donnee"))
        for nom, contenu in DONNEE.items():
            with open(os.path.join(self.dossier, "donnee", nom), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(self.dossier, "donnee", "mdp.txt"), 0o600)  # as a shop keeps it
        self.terminal = Terminal(PROGRAM, self.dossier, self.DEVANT)

    def tearDown(self):
        self.terminal.fermer()
        shutil.rmtree(self.dossier)

    def fichiers(self):
        lus = {}
        for nom in DONNEE:
            with open(os.path.join(self.dossier, "donnee", nom)) as f:
                lus[nom] = f.read()
        return lus

    def jusqu_au_mot_de_passe(self):
        t = self.terminal
        t.attendre("Vous choisissez l'interface n°: ".encode())
        t.taper(b"1\r")
        t.attendre(INVITE_MDP)

    def connexion(self):
        self.jusqu_au_mot_de_passe()
        self.terminal.taper(b"magasin\r")
        self.terminal.attendre(INVITE_MENU)


class SaisieSansEcho(Seance):
    def test_mot_de_passe_cache_puis_ctrl_d_au_menu(self):
        t = self.terminal
        self.connexion()
        self.assertNotIn(b"magasin", t.ecran)
        # The hidden entry is followed by the line end that echo would have shown.
        self.assertIn(INVITE_MDP + b"\r\n" + BANDEAU, t.ecran)
        t.taper(b"\x04")
        self.assertEqual(t.terminer(), 0)
        self.assertTrue(t.ecran.endswith(INVITE_MENU + b"\r\n" + FIN + b"\r\n"), t.ecran[-80:])
        self.assertEqual(self.fichiers(), DONNEE)

    def test_nouveau_mot_de_passe_cache_et_echo_rendu(self):
        t = self.terminal
        self.connexion()
        t.taper(b"13\r")
        t.attendre(b"sinon entrez 1")
        self.assertIn(INVITE_MENU + b"13\r\n", t.ecran)  # echo is back after the login
        t.taper(b"0\r")
        t.attendre(b"SEULEMENT DES LETTRES")
        t.taper(b"Secretnouveau\r")
        t.attendre("Veuillez entrer à nouveau le mot de passe.".encode())
        t.taper(b"Secretnouveau\r")
        t.attendre("nouveau décalage".encode())
        self.assertNotIn(b"Secretnouveau", t.ecran)
        self.assertIn("LETTRES\r\n\t\r\nVeuillez entrer à nouveau".encode(), t.ecran)
        self.assertIn("passe.\r\n\t\r\n\t Veuillez entrer le nouveau décalage".encode(), t.ecran)
        t.taper(b"3\r")
        t.attendre("Mot de passe modifié !".encode())
        t.attendre(INVITE_MENU)
        t.taper(b"\x04")
        self.assertEqual(t.terminer(), 0)
        self.assertIn(FIN, t.ecran)
        # Written at once, for the owner's eyes only; the tables are not saved.
        self.assertEqual(self.fichiers(), dict(DONNEE, **{"mdp.txt": "Vhfuhwqrxyhdx 3"}))
        mode = os.stat(os.path.join(self.dossier, "donnee", "mdp.txt")).st_mode & 0o777
        self.assertEqual(mode, 0o600)

    def test_ctrl_d_pendant_la_saisie_cachee(self):
        t = self.terminal
        self.jusqu_au_mot_de_passe()
        t.taper(b"\x04")
        t.attendre(FIN)
        self.assertTrue(t.echo_actif(), "echo left off after the end of input")
        self.assertEqual(t.terminer(), 0)
        self.assertEqual(self.fichiers(), DONNEE)

    def test_ctrl_c_pendant_la_saisie_cachee_rend_l_echo(self):
        t = self.terminal
        self.jusqu_au_mot_de_passe()
        t.taper(b"mag\x03")
        self.assertEqual(t.terminer(), -2)  # ended by SIGINT, as Ctrl-C ends any program
        self.assertTrue(t.echo_actif(), "echo left off after Ctrl-C")
        self.assertNotIn(b"mag", t.ecran[t.ecran.index(INVITE_MDP):])
        self.assertEqual(self.fichiers(), DONNEE)

    def test_code_du_client_cache(self):
        # A code given to client 1, then typed at the kiosk: never shown, echo back after it.
        fait = subprocess.run([PROGRAM, "code", "1"], cwd=self.dossier,
                              input=b"magasin\n2468\n2468\n", capture_output=True)
        self.assertEqual(fait.returncode, 0, fait.stderr)
        t = self.terminal
        t.attendre("Vous choisissez l'interface n°: ".encode())
        t.taper(b"2\r")
        t.attendre("Veuillez saisir votre numéro de client : ".encode())
        t.taper(b"1\r")
        t.attendre(b"Entrez votre code : ")
        t.taper(b"2468\r")
        t.attendre("Voulez-vous définir un budget".encode())
        self.assertNotIn(b"2468", t.ecran)
        self.assertIn(b"Entrez votre code : \r\nVoulez-vous", t.ecran)
        self.assertTrue(t.echo_actif(), "echo left off after the code")
        t.taper(b"\x04")
        self.assertEqual(t.terminer(), 0)

@unittest.skipUnless(shutil.which("strace"), "not installed: strace (apt-get install strace)")
class InviteApresLEcho(Seance):
    """Each change of the terminal's settings is slowed down (strace delays every ioctl), so
    that a prompt shown before echo is turned off would stay on the screen with echo on."""
    DEVANT = ("strace", "-qq", "-o", os.devnull, "-e", "trace=ioctl",
              "-e", "inject=ioctl:delay_enter=300000")

    def test_echo_coupe_avant_chaque_invite_secrete(self):
        t = self.terminal
        self.jusqu_au_mot_de_passe()
        # Each answer, whether its prompt is a hidden one, and what the program shows next.
        reponses = [(b"magasin", True, INVITE_MENU), (b"13", False, b"sinon entrez 1"),
                    (b"0", False, b"LETTRES\r\n\t"),
                    (b"Secretnouveau", True, "à nouveau le mot de passe.\r\n\t".encode()),
                    (b"Secretnouveau", True, "nouveau décalage".encode())]
        for reponse, cachee, suivant in reponses:
            # Typed the moment the prompt shows, as a quick typist does.
            if cachee:
                self.assertFalse(t.echo_actif(), f"prompt shown with echo on: {t.ecran[-60:]!r}")
            t.taper(reponse + b"\r")
            t.attendre(suivant)
        self.assertNotIn(b"magasin", t.ecran)
        self.assertNotIn(b"Secretnouveau", t.ecran)
        t.taper(b"\x04")
        t.terminer()  # its status is not the point (a sanitizer build's leak check under strace)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

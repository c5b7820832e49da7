#!/usr/bin/env python3
"""Ctrl-Z while a password is typed, in a real terminal behind a shell with job control
(tmux running bash): the shell echoes again while the program is stopped; `fg` shows the
prompt again, hides the typing again and reads the password from its start, at the login
and at the password change.
Needs tmux (skipped without it). Usage: suspension.py PROGRAM
"""
import os
import shutil
import subprocess
import sys
import termios
import time
import unittest

import commun

PROGRAM = None
TIMEOUT_S = 10
INVITE_MDP = "Entrer le mot de passe responsable : "
# The first lines of the prompts of a new password (the screen shows tabs as spaces).
INVITE_NOUVEAU = "Veuillez entrer le nouveau mot de passe."
INVITE_CONFIRMATION = "Veuillez entrer à nouveau le mot de passe."
CONNEXION = "Mot de passe correct"


class Tmux:
    """A bash in a tmux session of its own server, driven by keys, read from its screen."""

    def __init__(self, dossier):
        self.socket = os.path.join(dossier, "tmux.sock")
        self.env = dict(os.environ, TERM=os.environ.get("TERM") or "xterm", LC_ALL="C")
        self.env.pop("TMUX", None)  # a server of its own, also when the tests run in tmux
        self.commande("new-session", "-d", "-x", "160", "-y", "50", "-c", dossier,
                      "bash --norc --noprofile --noediting")
        self.tty = self.commande("display-message", "-p", "#{pane_tty}").strip()

    def commande(self, *arguments):
        fait = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *arguments],
                              capture_output=True, text=True, env=self.env, timeout=TIMEOUT_S)
        if fait.returncode != 0:
            raise AssertionError(f"tmux {arguments[0]}: {fait.stderr.strip()}")
        return fait.stdout

    def taper(self, *touches):
        self.commande("send-keys", *touches)

    def ecran(self):
        """All the pane has shown, without the blank lines below the cursor."""
        return self.commande("capture-pane", "-p", "-J", "-S", "-").rstrip("\n")

    def attendre(self, condition, quoi):
        """Waits until condition(screen) holds; returns the screen."""
        limite = time.monotonic() + TIMEOUT_S
        while True:
            ecran = self.ecran()
            if condition(ecran):
                return ecran
            if time.monotonic() > limite:
                raise AssertionError(f"{quoi} never seen; screen:\n{ecran}")
            time.sleep(0.05)

    def attendre_texte(self, texte, apres=0):
        return self.attendre(lambda e: texte in e[apres:], repr(texte))

    def echo(self):
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return bool(termios.tcgetattr(fd)[3] & termios.ECHO)
        finally:
            os.close(fd)

    def attendre_echo(self, voulu):
        """Waits until the terminal's echo is on (or off); False if it never is."""
        limite = time.monotonic() + TIMEOUT_S / 2
        while self.echo() != voulu:
            if time.monotonic() > limite:
                return False
            time.sleep(0.02)
        return True

    def fermer(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       env=self.env, timeout=TIMEOUT_S)


class Suspension(unittest.TestCase):
    def setUp(self):
        self.travail = commun.nouveau_dossier(prefixe="pty-arret-")
        # A name without the password in it, so that the screen shows it only if echoed.
        os.symlink(PROGRAM, os.path.join(self.travail, "prog"))
        self.tmux = Tmux(self.travail)

    def tearDown(self):
        self.tmux.fermer()
        shutil.rmtree(self.travail, ignore_errors=True)

    def demarrer(self):
        t = self.tmux
        t.attendre(lambda e: e.rstrip().endswith(("$", "#")), "the shell prompt")
        t.taper("./prog", "Enter")
        t.attendre_texte("Vous choisissez l'interface n°: ")
        t.taper("1", "Enter")
        t.attendre_texte(INVITE_MDP)

    def arreter_puis_reprendre(self, debut_de_saisie, invite):
        """Types the start of an answer at a hidden prompt, stops the program with Ctrl-Z,
        uses the shell, resumes with fg: the prompt shows again on a new line and the
        typing is hidden. Returns where the screen stood before fg."""
        t = self.tmux
        self.assertTrue(t.attendre_echo(False), "echo on at the hidden prompt")
        t.taper(debut_de_saisie)
        t.taper("C-z")
        t.attendre_texte("Stopped")
        # The shell (line editing off: the terminal echoes) has its echo back.
        self.assertTrue(t.attendre_echo(True), "echo off while the program is stopped")
        t.taper("echo visible", "Enter")
        ecran = t.attendre(lambda e: "\nvisible\n" in e, "the output of echo")
        self.assertIn(" echo visible\n", ecran)
        debut = len(ecran)
        t.taper("fg", "Enter")
        t.attendre_texte("./prog\n\n" + invite, debut)
        self.assertTrue(t.attendre_echo(False), "echo on after fg")
        return debut

    def test_ctrl_z_puis_fg(self):
        t = self.tmux
        self.demarrer()
        # The letters typed before the stop are dropped: the whole password is typed again.
        debut = self.arreter_puis_reprendre("mag", INVITE_MDP)
        t.taper("magasin", "Enter")
        ecran = t.attendre_texte(CONNEXION, debut)
        self.assertNotIn("mag", ecran[debut:].split(CONNEXION)[0], "the password shows")
        t.taper("C-d")
        t.attendre_texte(commun.FIN.strip(), debut)
        self.assertEqual(commun.contenu(os.path.join(self.travail, "donnee")), commun.DONNEE)

    def test_ctrl_z_au_changement_de_mot_de_passe(self):
        t = self.tmux
        self.demarrer()
        t.taper("magasin", "Enter")
        t.attendre_texte(CONNEXION)
        t.taper("13", "Enter", "0", "Enter")
        t.attendre_texte("SEULEMENT DES LETTRES")
        debut = self.arreter_puis_reprendre("abc", INVITE_NOUVEAU)
        t.taper("secret", "Enter")
        t.attendre_texte(INVITE_CONFIRMATION, debut)
        debut = self.arreter_puis_reprendre("sec", INVITE_CONFIRMATION)
        t.taper("secret", "Enter", "3", "Enter")
        ecran = t.attendre_texte("Mot de passe modifié !", debut)
        self.assertNotIn("sec", ecran[debut:], "the password shows")
        t.taper("C-d")
        t.attendre_texte(commun.FIN.strip(), debut)
        # "secret" shifted by 3: the letters typed before each stop are not in it.
        attendu = dict(commun.DONNEE, **{"mdp.txt": b"vhfuhw 3"})
        self.assertEqual(commun.contenu(os.path.join(self.travail, "donnee")), attendu)

    def test_ctrl_z_ignore_par_le_lanceur(self):
        """Started with Ctrl-Z ignored (a kiosk launcher does that), the program keeps it
        ignored: after the password, at the menu, Ctrl-Z stops nothing."""
        t = self.tmux
        lanceur = os.path.join(self.travail, "lanceur")
        with open(lanceur, "w") as f:
            f.write(f"#!{sys.executable}\nimport os, signal, sys\n"
                    "signal.signal(signal.SIGTSTP, signal.SIG_IGN)\n"
                    "os.execv(sys.argv[1], sys.argv[1:])\n")
        os.chmod(lanceur, 0o755)
        t.attendre(lambda e: e.rstrip().endswith(("$", "#")), "the shell prompt")
        t.taper("./lanceur ./prog", "Enter")
        t.attendre_texte("Vous choisissez l'interface n°: ")
        t.taper("1", "Enter")
        t.attendre_texte(INVITE_MDP)
        t.taper("magasin", "Enter")
        debut = len(t.attendre_texte(CONNEXION))
        t.taper("C-z")
        t.taper("14", "Enter")
        ecran = t.attendre_texte("Au revoir !", debut)
        self.assertNotIn("Stopped", ecran[debut:])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("tmux")
    unittest.main(verbosity=2)

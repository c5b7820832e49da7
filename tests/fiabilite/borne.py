#!/usr/bin/env python3
"""The README's kiosk loop (the login shell of a kiosk account), as printed there, in a
real terminal (tmux): it answers the interface choice, a client's visit runs to its
"Au revoir !", and once the terminal is gone the loop ends, also when it was started with
the hang-up signal ignored (as a login can leave it), instead of starting visits on a dead
terminal for ever.
Needs tmux (skipped without it). Usage: borne.py PROGRAM README
"""
import os
import re
import shutil
import signal
import sys
import time
import unittest

import commun
from suspension import Tmux

PROGRAM = None
README = None
TIMEOUT_S = 10
# A visit once the loop has answered "2": client 1, no budget, 100 litres and 100 kg, checkout
# without deduction.
VISITE = ["1", "0", "100", "100", "9", "0"]


def boucle_du_readme():
    with open(README, encoding="utf-8") as f:
        texte = f.read()
    trouve = re.search(r"`/usr/local/bin/borne`:\n\n```bash\n(.*?)```", texte, re.S)
    if trouve is None:
        raise AssertionError("no kiosk loop in the README")
    return trouve.group(1)


def fini(pid):
    """Whether the process is gone (or a zombie nobody reaps yet)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Borne(unittest.TestCase):
    def setUp(self):
        self.travail = commun.nouveau_dossier(prefixe="borne-")
        self.pid = None
        self.tmux = Tmux(self.travail)

    def tearDown(self):
        self.tmux.fermer()
        if self.pid and not fini(self.pid):
            os.kill(self.pid, signal.SIGKILL)  # a loop that outlived its terminal
        shutil.rmtree(self.travail, ignore_errors=True)

    def test_une_visite_puis_la_fin_du_terminal(self):
        boucle = boucle_du_readme()
        lancement = "magasin -C /srv/boutique"
        self.assertEqual(boucle.count(lancement), 1, boucle)
        chemin = os.path.join(self.travail, "borne")
        with open(chemin, "w") as f:
            f.write(boucle.replace(lancement, f"{PROGRAM} -C {self.travail}"))
        t = self.tmux
        t.attendre(lambda e: e.rstrip().endswith(("$", "#")), "the shell prompt")
        fichier_pid = os.path.join(self.travail, "pid")
        t.taper(f"trap '' HUP; echo $$ > {fichier_pid}; exec bash {chemin}", "Enter")
        t.attendre_texte("Veuillez saisir votre num")
        with open(fichier_pid) as f:
            self.pid = int(f.read())
        for reponse in VISITE:
            t.taper(reponse, "Enter")
        t.attendre_texte("Au revoir !")
        t.fermer()  # the terminal is gone
        limite = time.monotonic() + TIMEOUT_S
        while not fini(self.pid) and time.monotonic() < limite:
            time.sleep(0.1)
        self.assertTrue(fini(self.pid), "the kiosk loop outlived its terminal")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    README = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("tmux")
    unittest.main(verbosity=2)

"""Runs of the program driven through pipes, for the tests that run several at once.

A Poste is one run: its input is written line by line, its output and error stream are
gathered by threads, and the test waits for texts on its output, each wait bounded in time.
Only the standard library is used.
"""
import os
import signal
import subprocess
import threading
import time

DELAI_S = 20  # no single wait of a test takes longer on a sound program

CHOIX = ("Choix de l'interface: \n1. Interface 'responsable': Pour les responsables\n"
         "2. Interface 'Client'     : Pour les clients\nVous choisissez l'interface n°: ")
CHOISI = {1: "Vous avez choisi l'interface responsable.\n",
          2: "Vous avez choisi l'interface client.\n"}
OCCUPE = ("Les données sont utilisées par une autre session du programme ; "
          "réessayez plus tard.\n")
DEJA_UTILISE = ("ERREUR : Ce numéro de client est déjà utilisé sur un autre poste. Veuillez "
                "entrer un numéro de client valide : ")
NUMERO_INVALIDE = "ERREUR : Veuillez entrer un numéro de client valide : "
IDENTIFICATION = "Veuillez saisir votre numéro de client : "
BUDGET = "Voulez-vous définir un budget à ne pas dépasser ? (1 pour Oui, 0 pour Non) : "
MENU = "Vous choisissez: "
MOT_DE_PASSE = "Entrer le mot de passe responsable : "
DEDUCTION = ("Voulez-vous déduire de votre cagnotte avant de quitter ? "
             "(1 pour Oui, 0 pour Non) : ")
AU_REVOIR = "Au revoir !\n"
FIN_ENTREE = "Fin de l'entrée : le programme s'arrête sans enregistrer.\n"


def supprime(numero):
    return ("Attention : le client %d a été supprimé entre-temps ; sa cagnotte n'est pas "
            "enregistrée.\n" % numero)


class Poste:
    def __init__(self, programme, dossier, nom="poste"):
        self.nom = nom
        self.processus = subprocess.Popen([programme], cwd=dossier, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._sortie = bytearray()
        self._erreurs = bytearray()
        self._condition = threading.Condition()
        self._fermes = 0
        self.lu = 0  # how far the waits have gone in the output
        self._lecteurs = [
            threading.Thread(target=self._lire, args=(self.processus.stdout, self._sortie),
                             daemon=True),
            threading.Thread(target=self._lire, args=(self.processus.stderr, self._erreurs),
                             daemon=True)]
        for lecteur in self._lecteurs:
            lecteur.start()

    def _lire(self, flux, tampon):
        while True:
            octets = os.read(flux.fileno(), 65536)
            with self._condition:
                if not octets:
                    flux.close()
                    self._fermes += 1
                    self._condition.notify_all()
                    return
                tampon += octets
                self._condition.notify_all()

    @property
    def sortie(self):
        with self._condition:
            return self._sortie.decode("utf-8", "replace")

    @property
    def erreurs(self):
        with self._condition:
            return self._erreurs.decode("utf-8", "replace")

    def lue(self):
        """The output up to where the waits have gone."""
        with self._condition:
            return self._sortie[:self.lu].decode("utf-8", "replace")

    def ecrire(self, texte):
        """Writes texte on the input at once; False when the run no longer reads it."""
        try:
            self.processus.stdin.write(texte.encode())
            self.processus.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            return False

    def attendre(self, *textes, delai=DELAI_S):
        """Waits until one of textes is on the output past what earlier waits took; returns
        the one found first and moves past it. Fails on the end of the output or the time
        limit, with the end of what was written."""
        limite = time.monotonic() + delai
        octets = [t.encode() for t in textes]
        with self._condition:
            while True:
                trouves = [(i, t) for t, o in zip(textes, octets)
                           for i in [self._sortie.find(o, self.lu)] if i >= 0]
                if trouves:
                    i, texte = min(trouves)
                    self.lu = i + len(texte.encode())
                    return texte
                reste = limite - time.monotonic()
                if self._fermes == 2 or reste <= 0:
                    raise AssertionError("%s: %r never written (%s); output ends with %r, "
                                         "errors %r" % (
                                             self.nom, textes,
                                             "output closed" if self._fermes == 2 else "timeout",
                                             bytes(self._sortie[-300:]),
                                             bytes(self._erreurs[-300:])))
                self._condition.wait(reste)

    def finir(self, delai=DELAI_S):
        """Closes the input and waits for the end of the run; returns its status."""
        try:
            self.processus.stdin.close()
        except BrokenPipeError:
            pass
        try:
            statut = self.processus.wait(delai)
        except subprocess.TimeoutExpired:
            self.tuer()
            raise AssertionError("%s did not end within %d s; output ends with %r" % (
                self.nom, delai, self.sortie[-300:]))
        for lecteur in self._lecteurs:
            lecteur.join(delai)
        return statut

    def tuer(self, sig=signal.SIGKILL):
        if self.processus.poll() is None:
            self.processus.send_signal(sig)
        self.processus.wait(DELAI_S)
        try:
            self.processus.stdin.close()
        except BrokenPipeError:
            pass
        for lecteur in self._lecteurs:
            lecteur.join(DELAI_S)

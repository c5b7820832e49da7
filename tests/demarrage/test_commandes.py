#!/usr/bin/env python3
"""The commands after the options: initialiser (a new shop's donnee/, whole or nothing),
sauvegarder (a copy of donnee/ taken under the data lock), and the warning at the manager's
login when mdp.txt is open to other accounts.
Usage: test_commandes.py PROGRAM [avec-strace | sans-strace]
"""
import errno
import fcntl
import os
import re
import shutil
import signal as signal_module
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "terminal"))
from test_terminal import Terminal  # noqa: E402

PROGRAM = None
STRACE = None  # the path of strace, for the tests of failing calls
TIMEOUT_S = 10
FIN = "Fin de l'entrée : le programme s'arrête sans enregistrer.\n"
INVITE = "Mot de passe du responsable (de 1 à 20 lettres sans accent) : "
ENCORE = "Le même mot de passe, à nouveau : "
REFUSE = "Mot de passe refusé : de 1 à 20 lettres sans accent, sans chiffre ni autre signe.\n"
DIFFERENT = "Les deux saisies diffèrent ; recommencez.\n"
TABLES = ("articles.txt", "client.txt", "promotion.txt")
MDP_EXPOSE = ("Attention : donnee/mdp.txt est lisible par d'autres comptes (mode {:o}) ; faites "
              "chmod 600 donnee/mdp.txt.\n")
CONNEXION = "Entrer le mot de passe responsable : "


def lancer(arguments, cwd, entree=b"", umask=None, avant=()):
    fait = subprocess.run([*avant, PROGRAM, *arguments], cwd=cwd, input=entree,
                          capture_output=True, timeout=TIMEOUT_S,
                          preexec_fn=None if umask is None else lambda: os.umask(umask))
    return fait.returncode, fait.stdout.decode(), fait.stderr.decode()


def cesar(mot, decalage):
    return "".join(chr((ord(c) - ord(b) + decalage) % 26 + ord(b)) if c.isalpha() else c
                   for c in mot for b in ["a" if c.islower() else "A"])


def mode(chemin):
    return stat.S_IMODE(os.stat(chemin).st_mode)


def fichiers(dossier):
    """Each file's name below dossier with its bytes and mode."""
    vus = {}
    for racine, _, noms in os.walk(dossier):
        for nom in noms:
            chemin = os.path.join(racine, nom)
            with open(chemin, "rb") as f:
                vus[os.path.relpath(chemin, dossier)] = (f.read(), mode(chemin))
    return vus


def strace_requis(test):
    if STRACE is None:
        test.skipTest("not installed: strace (apt-get install strace)")
    if not STRACE:
        test.skipTest("not under sanitizers, whose leak checker does not run under ptrace")
    return STRACE


class Dossier(unittest.TestCase):
    def setUp(self):
        self.racine = os.path.realpath(tempfile.mkdtemp(prefix="magasin-commandes-"))
        self.addCleanup(shutil.rmtree, self.racine)

    def nouveau(self, nom):
        chemin = os.path.join(self.racine, nom)
        os.mkdir(chemin)
        return chemin


class Initialiser(Dossier):
    def verifier_cree(self, boutique, mdp, umask, setgid=0):
        """donnee/ holds the empty tables and mdp enciphered with a shift from 1 to 25, and
        the manager logs in with mdp, not with another case of it."""
        donnee = os.path.join(boutique, "donnee")
        self.assertEqual(oct(mode(donnee)), oct(0o777 & ~umask | setgid))
        vus = fichiers(donnee)
        self.assertEqual(sorted(vus), sorted(TABLES + ("mdp.txt", "boutique.txt")))
        for nom in TABLES:
            self.assertEqual(vus[nom], (b"", 0o666 & ~umask), nom)
        # The checkout's two settings on; the receipt's and the capacity shown, commented out.
        reglages, mode_reglages = vus["boutique.txt"]
        self.assertEqual(mode_reglages, 0o666 & ~umask)
        lignes = reglages.decode().splitlines()
        actives = [l for l in lignes if l and not l.startswith("#")]
        self.assertEqual(actives, ["reste_a_payer=oui", "redemander_montant=oui"])
        for nom in ("enseigne", "adresse", "siret", "capacite"):
            self.assertTrue(any(l.startswith(f"#{nom}=") for l in lignes), nom)
        stocke, mode_mdp = vus["mdp.txt"]
        self.assertEqual(mode_mdp, 0o600)
        mot, decalage = stocke.decode().split(" ")
        self.assertTrue(1 <= int(decalage) <= 25, stocke)
        self.assertEqual(mot, cesar(mdp, int(decalage)))
        self.assertEqual(os.listdir(boutique), ["donnee"])
        statut, sortie, erreurs = lancer([], boutique, f"1\n{mdp}\n7\n14\n".encode())
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertIn("bienvenue patron", sortie)
        _, sortie, _ = lancer([], boutique, f"1\n{mdp.swapcase()}\n".encode())
        self.assertIn("Mot de passe incorrect", sortie)

    def test_cree(self):
        """Refused passwords and different confirmations are asked again, then donnee/ is
        made, here or with -C, under any umask, keeping the setgid bit of a group's folder."""
        vingt = "abcdefghijKLMNOPQRST"
        cas = [  # what is typed, the password kept, the attempts refused before it
            (b"Magasin\nMagasin\n", "Magasin", ""),
            (f"{vingt}\n{vingt}\n".encode(), vingt, ""),
            (f"{vingt}u\nmag1\nmag-asin\nmagasín\nmagasin\nMagasin\nz\nz\n".encode(), "z",
             (INVITE + REFUSE) * 4 + INVITE + ENCORE + DIFFERENT),
            (b"zut alors\nalors alors\n", "alors", INVITE + ENCORE + DIFFERENT),
            (b"Magasin\r\nMagasin\r\n", "Magasin", ""),
        ]
        for n, (entree, mdp, refus) in enumerate(cas):
            for avec_c, umask, setgid in ((False, 0o022, 0), (True, 0o027, 0),
                                          (False, 0o002, stat.S_ISGID)):
                with self.subTest(entree=entree, avec_c=avec_c, umask=oct(umask)):
                    cwd = self.nouveau(f"{n}{avec_c}{umask}")
                    os.chmod(cwd, 0o775 | setgid)
                    boutique = os.path.join(cwd, "boutique") if avec_c else cwd
                    if avec_c:
                        os.mkdir(boutique)
                    arguments = ["-C", "boutique", "initialiser"] if avec_c else ["initialiser"]
                    self.assertEqual(lancer(arguments, cwd, entree, umask), (0, (
                        f"Nouveau magasin dans {boutique}/donnee.\n" + refus + INVITE + ENCORE
                        + f"Magasin créé dans {boutique}/donnee : catalogue, clients et "
                        "réductions vides.\nAjoutez articles et clients dans l'interface "
                        "responsable (choix 1 au démarrage).\n"), ""))
                    self.verifier_cree(boutique, mdp, umask, setgid)

    def test_refus(self):
        """Where donnee exists, whatever it is, nothing is asked and nothing changes."""
        for genre in ("dossier", "fichier", "lien mort"):
            with self.subTest(genre=genre):
                boutique = self.nouveau(genre.replace(" ", "_"))
                donnee = os.path.join(boutique, "donnee")
                if genre == "dossier":
                    os.mkdir(donnee)
                elif genre == "fichier":
                    open(donnee, "w").close()
                else:
                    os.symlink("nulle_part", donnee)
                avant = sorted(os.listdir(boutique))
                self.assertEqual(
                    lancer(["initialiser"], boutique, b"Magasin\nMagasin\n"),
                    (1, "", f"magasin : {boutique}/donnee existe déjà ; rien n'a été modifié.\n"))
                self.assertEqual(sorted(os.listdir(boutique)), avant)
                if genre == "dossier":
                    self.assertEqual(os.listdir(donnee), [])

    def test_au_terminal(self):
        """Typed without echo, echo back after; Ctrl-D at the confirmation makes nothing."""
        for fin in (False, True):
            with self.subTest(ctrl_d=fin):
                boutique = self.nouveau(f"pty{fin}")
                lanceur = os.path.join(self.racine, f"initialiser{fin}")
                with open(lanceur, "w") as f:
                    f.write(f"#!/bin/sh\nexec '{PROGRAM}' initialiser\n")
                os.chmod(lanceur, 0o700)
                t = Terminal(lanceur, boutique)
                try:
                    t.attendre(INVITE.encode())
                    t.taper(b"Secret\r")
                    t.attendre(ENCORE.encode())
                    t.taper(b"\x04" if fin else b"Secret\r")
                    self.assertEqual(t.terminer(), 1 if fin else 0)
                finally:
                    t.fermer()
                self.assertNotIn(b"Secret", t.ecran)
                self.assertIn((INVITE + "\r\n" + ENCORE).encode(), t.ecran)
                self.assertEqual(os.listdir(boutique), [] if fin else ["donnee"])
                if fin:
                    self.assertTrue(t.ecran.endswith(b"\r\n" + FIN[:-1].encode() + b"\r\n"))
                else:
                    masque = os.umask(0)
                    os.umask(masque)
                    self.verifier_cree(boutique, "Secret", masque)

    def test_fin_de_l_entree(self):
        for entree in (b"", b"Magasin\n", b"mag1\n", b"Magasin\nAutre\n", b"Magasin"):
            with self.subTest(entree=entree):
                boutique = self.nouveau(f"fin{len(os.listdir(self.racine))}")
                statut, sortie, erreurs = lancer(["initialiser"], boutique, entree)
                self.assertEqual((statut, erreurs), (1, FIN))
                self.assertTrue(sortie.endswith("\n"))
                self.assertEqual(os.listdir(boutique), [])

    def test_echec_d_un_appel(self):
        """A failing call at any step of the creation leaves nothing behind."""
        strace = strace_requis(self)
        pannes = [("mkdir", "EACCES", 1), ("fchmod", "EPERM", 1), ("fchmod", "EPERM", 4),
                  ("renameat2", "EXDEV", 1)]
        pannes += [("fsync", "EIO", k) for k in range(1, 7)]  # four files, two folders
        for appel, erreur, rang in pannes:
            with self.subTest(appel=appel, rang=rang):
                boutique = self.nouveau(f"{appel}{rang}")
                statut, sortie, erreurs = lancer(
                    ["initialiser"], boutique, b"Magasin\nMagasin\n",
                    avant=[strace, "-f", "-o", "/dev/null", "-e", f"trace={appel}", "-e",
                           f"inject={appel}:error={erreur}:when={rang}"])
                self.assertEqual(statut, 1, erreurs)
                self.assertEqual(erreurs, f"magasin : impossible de créer {boutique}/donnee : "
                                 f"{os.strerror(getattr(errno, erreur))} ; rien "
                                 "n'a été créé.\n")
                self.assertNotIn("Magasin créé", sortie)
                self.assertEqual(os.listdir(boutique), [])



class Sauvegarder(Dossier):
    DONNEE = {  # name: bytes, mode; what a shop with a sales ledger and a kept copy holds
        "articles.txt": (b"\t 10\t  1.50\t 2.00\t 3.00\n", 0o664),
        "client.txt": (b"1 12.50 0\n", 0o664),
        "client.txt.bak": (b"1 12.50 0\n2 x\n", 0o640),
        "promotion.txt": (b"", 0o644),
        "mdp.txt": (b"pdjdvlq 3", 0o600),
        "ventes.txt": (b"une vente\n" * 1000, 0o664),
        "cle-ventes": (bytes(range(32)), 0o660),
    }
    NOM = re.compile(r"magasin-(\d{8}-\d{6})")

    def boutique(self, donnee=DONNEE, mode_dossier=0o2775):
        boutique = self.nouveau("boutique")
        dossier = os.path.join(boutique, "donnee")
        os.mkdir(dossier)
        for nom, (octets, mode_fichier) in donnee.items():
            with open(os.path.join(dossier, nom), "wb") as f:
                f.write(octets)
            os.chmod(os.path.join(dossier, nom), mode_fichier)
        os.chmod(dossier, mode_dossier)
        return boutique

    def verifier_copie(self, sortie, cible, debut, attendu=DONNEE, mode_dossier=0o2775):
        """sortie names, as an absolute path, the one new folder of cible, named after the
        local time of the run, which holds exactly attendu."""
        self.assertTrue(sortie.endswith("\n") and sortie.count("\n") == 1, sortie)
        chemin = sortie[:-1]
        self.assertEqual(os.path.dirname(chemin), cible.rstrip("/"))
        nom = os.path.basename(chemin)
        self.assertEqual(os.listdir(cible), [nom])
        heure = time.mktime(time.strptime(self.NOM.fullmatch(nom).group(1), "%Y%m%d-%H%M%S"))
        self.assertTrue(int(debut) <= heure <= time.time(), nom)
        self.assertEqual(fichiers(chemin), attendu)
        self.assertEqual(mode(chemin), mode_dossier)

    def test_copie(self):
        """Every data file, bytes and mode, and none of the program's own; a relative
        target is taken from the shop's folder given with -C."""
        boutique = self.boutique()
        donnee = os.path.join(boutique, "donnee")
        for nom in (".journal-pas-de-moi", ".client.txt.magasin-Ab3dE6", ".cagnotte-1"):
            with open(os.path.join(donnee, nom), "w") as f:
                f.write("x")
        os.mkdir(os.path.join(donnee, "archives"))
        os.mkfifo(os.path.join(donnee, "tube"))
        ailleurs = self.nouveau("ailleurs")
        for arguments, cwd, cible in (
                (["sauvegarder", "copies"], boutique, os.path.join(boutique, "copies")),
                (["-C", boutique, "sauvegarder", "copies/"], ailleurs,
                 os.path.join(boutique, "copies/")),
                (["--dossier=../boutique", "sauvegarder", ailleurs], ailleurs, ailleurs)):
            with self.subTest(arguments=arguments):
                os.makedirs(cible, exist_ok=True)
                debut = time.time()
                statut, sortie, erreurs = lancer(arguments, cwd)
                self.assertEqual((statut, erreurs), (0, ""))
                self.verifier_copie(sortie, cible, debut)
                shutil.rmtree(sortie[:-1])
        self.assertEqual(fichiers(os.path.join(donnee, "archives")), {})

    def test_sous_le_verrou(self):
        """The copy waits for a commit in progress, and holds what that commit wrote."""
        boutique = self.boutique()
        cible = self.nouveau("copies")
        verrou = os.open(os.path.join(boutique, "donnee", ".verrou"), os.O_RDWR | os.O_CREAT)
        try:
            fcntl.lockf(verrou, fcntl.LOCK_EX, 1, 0)
            debut = time.time()
            copie = subprocess.Popen([PROGRAM, "sauvegarder", cible], cwd=boutique,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.3)
            self.assertIsNone(copie.poll())
            self.assertEqual(os.listdir(cible), [])
            with open(os.path.join(boutique, "donnee", "client.txt"), "wb") as f:
                f.write(b"1 13.10 0\n")
            fcntl.lockf(verrou, fcntl.LOCK_UN, 1, 0)
            sortie, erreurs = copie.communicate(timeout=TIMEOUT_S)
        finally:
            os.close(verrou)
        self.assertEqual((copie.returncode, erreurs), (0, b""))
        attendu = dict(self.DONNEE, **{"client.txt": (b"1 13.10 0\n", 0o664)})
        self.verifier_copie(sortie.decode(), cible, debut, attendu)

    def test_refus(self):
        """Nothing to copy, or nowhere to copy it: status 1, one error line, nothing made."""
        boutique = self.boutique()
        vide = self.nouveau("vide")
        fichier = os.path.join(self.racine, "fichier")
        open(fichier, "w").close()
        cas = [  # arguments, folder run in, the path and the error told
            (["sauvegarder", boutique], vide, "donnee", "ENOENT"),
            (["sauvegarder", "nulle_part"], boutique, f"{boutique}/nulle_part/magasin-",
             "ENOENT"),
            (["sauvegarder", fichier], boutique, f"{fichier}/magasin-", "ENOTDIR"),
            (["sauvegarder", ""], boutique, "", "ENOENT"),
        ]
        for arguments, cwd, chemin, nom_erreur in cas:
            with self.subTest(arguments=arguments):
                statut, sortie, erreurs = lancer(arguments, cwd)
                self.assertEqual((statut, sortie), (1, ""))
                ligne = re.fullmatch("magasin : sauvegarde impossible : « (.*) » : (.*) ; rien "
                                     "n'a été écrit.\n", erreurs)
                self.assertTrue(ligne, erreurs)
                self.assertTrue(ligne.group(1).startswith(chemin), erreurs)
                self.assertEqual(ligne.group(2), os.strerror(getattr(errno, nom_erreur)))
        self.assertEqual(os.listdir(vide), [])
        self.assertEqual(os.listdir(boutique), ["donnee"])

    def test_echec_d_un_appel(self):
        """A failing write, flush or rename of the copy leaves nothing in the target."""
        strace = strace_requis(self)
        boutique = self.boutique()
        cible = self.nouveau("copies")
        pannes = [("fsync", "EIO", k) for k in (1, 7, 8, 9)]  # a file, the last, each folder
        pannes += [("renameat2", "EXDEV", 1), ("fchmod", "EPERM", 3), ("mkdir", "ENOSPC", 1)]
        for appel, erreur, rang in pannes:
            with self.subTest(appel=appel, rang=rang):
                statut, sortie, erreurs = lancer(
                    ["sauvegarder", cible], boutique,
                    avant=[strace, "-f", "-o", "/dev/null", "-e", f"trace={appel}", "-e",
                           f"inject={appel}:error={erreur}:when={rang}"])
                self.assertEqual((statut, sortie), (1, ""))
                self.assertTrue(erreurs.endswith(f" : {os.strerror(getattr(errno, erreur))} ; "
                                                 "rien n'a été écrit.\n"), erreurs)
                self.assertEqual(os.listdir(cible), [])


    def test_journal_copie_apres_le_verrou(self):
        """The ledger, only ever appended to, is copied once the data lock is released, up to
        the size it had under it: a till appends meanwhile without waiting for the copy (whose
        read of the ledger is slowed here), and the copy holds the ledger as it was."""
        strace = strace_requis(self)
        boutique = self.boutique()
        cible = self.nouveau("copies")
        ventes = os.path.join(boutique, "donnee", "ventes.txt")
        copie = subprocess.Popen(
            [strace, "-f", "-qq", "-o", "/dev/null", "-P", ventes, "-e", "trace=read,pread64",
             "-e", "inject=read,pread64:delay_enter=3000000:when=1", PROGRAM, "sauvegarder",
             cible], cwd=boutique, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        verrou = os.open(os.path.join(boutique, "donnee", ".verrou"), os.O_RDWR | os.O_CREAT)
        try:
            attendre_ouverture(copie.pid, ventes)
            # The copy has the ledger open: the lock must come free well before its read ends.
            limite = time.monotonic() + 2
            while True:
                try:
                    fcntl.lockf(verrou, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
                    break
                except OSError:
                    self.assertLess(time.monotonic(), limite, "the copy holds the data lock")
                    time.sleep(0.02)
            with open(ventes, "ab") as f:
                f.write(b"une vente de plus\n")
            fcntl.lockf(verrou, fcntl.LOCK_UN, 1, 0)
            sortie, erreurs = copie.communicate(timeout=TIMEOUT_S)
        finally:
            os.close(verrou)
            if copie.poll() is None:
                copie.kill()
                copie.wait()
        self.assertEqual((copie.returncode, erreurs), (0, b""))
        self.assertEqual(fichiers(sortie.decode()[:-1])["ventes.txt"], self.DONNEE["ventes.txt"])

    def test_interrompue(self):
        """Ended by a signal at a write or a flush of the copy, it removes the folder it was
        making, then ends by that signal; a signal it inherited ignored stays ignored."""
        strace = strace_requis(self)
        boutique = self.boutique()
        cible = self.nouveau("copies")
        cas = [(signal, appel, rang) for signal in ("SIGTERM", "SIGINT", "SIGHUP")
               for appel, rang in (("write", 1), ("write", 5), ("fsync", 7), ("fsync", 8))]
        for signal, appel, rang in cas:
            with self.subTest(signal=signal, appel=appel, rang=rang):
                statut, sortie, _ = lancer(
                    ["sauvegarder", cible], boutique,
                    avant=[strace, "-f", "-qq", "-o", "/dev/null", "-e", f"trace={appel}", "-e",
                           f"inject={appel}:signal={signal}:when={rang}"])
                self.assertIn(statut, (-getattr(signal_module, signal),
                                       128 + getattr(signal_module, signal)))
                self.assertEqual((sortie, os.listdir(cible)), ("", []))
        # Ignored, as a shell leaves SIGINT to a background job: the copy goes on.
        statut, sortie, _ = lancer(
            ["sauvegarder", cible], boutique,
            avant=[sys.executable, "-c", "import os, signal, sys; "
                   "signal.signal(signal.SIGINT, signal.SIG_IGN); os.execv(sys.argv[1], "
                   "sys.argv[1:])", strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                   "-e", "inject=write:signal=SIGINT:when=1"])
        self.assertEqual(statut, 0)
        self.assertEqual(os.listdir(cible), [os.path.basename(sortie[:-1])])

    def test_sortie_impossible(self):
        """The path of the copy cannot be written: status 1 and the line of the commands."""
        boutique = self.boutique()
        cible = self.nouveau("copies")
        with open("/dev/full", "wb") as plein:
            fait = subprocess.run([PROGRAM, "sauvegarder", cible], cwd=boutique, stdout=plein,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT_S)
        self.assertEqual((fait.returncode, fait.stderr.decode()),
                         (1, "magasin : écriture impossible : No space left on device\n"))


def attendre_ouverture(pid, chemin):
    """Waits until a descendant of pid has chemin open."""
    limite = time.monotonic() + TIMEOUT_S
    while time.monotonic() < limite:
        for processus in descendants(pid):
            try:
                fds = os.listdir(f"/proc/{processus}/fd")
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink(f"/proc/{processus}/fd/{fd}") == chemin:
                        return
                except OSError:
                    pass
        time.sleep(0.01)
    raise AssertionError(f"{chemin} was never opened")


def descendants(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            enfants = [int(n) for n in f.read().split()]
    except OSError:
        return []
    return enfants + [d for e in enfants for d in descendants(e)]


class MotDePasseExpose(Dossier):
    def test_avertissement(self):
        """Before the password is asked, whatever the password then; never on the client
        side, never for a private file."""
        for mode_mdp in (0o644, 0o640, 0o604, 0o620, 0o660, 0o600, 0o400):
            with self.subTest(mode=oct(mode_mdp)):
                boutique = self.nouveau(f"m{mode_mdp:o}")
                os.mkdir(os.path.join(boutique, "donnee"))
                mdp = os.path.join(boutique, "donnee", "mdp.txt")
                with open(mdp, "w") as f:
                    f.write("pdjdvlq 3")
                os.chmod(mdp, mode_mdp)
                attendu = MDP_EXPOSE.format(mode_mdp) if mode_mdp & 0o077 else ""
                for entree in (b"1\nmagasin\n14\n", b"1\nfaux\n"):
                    fait = subprocess.run([PROGRAM], cwd=boutique, input=entree,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          timeout=TIMEOUT_S)
                    tout = fait.stdout.decode()
                    self.assertIn("Vous avez choisi l'interface responsable.\n" + attendu
                                  + CONNEXION, tout)
                    self.assertEqual(tout.count("Attention"), 1 if attendu else 0)
                _, _, erreurs = lancer([], boutique, b"2\n1\n")
                self.assertNotIn("Attention", erreurs)
                self.assertEqual(mode(mdp), mode_mdp)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    STRACE = "" if sys.argv[2:] == ["sans-strace"] else shutil.which("strace")
    unittest.main(argv=sys.argv[:1], verbosity=2)

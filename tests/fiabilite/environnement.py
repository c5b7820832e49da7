#!/usr/bin/env python3
"""What surrounds the program: the modes and group the shop set on its files, a data file
that is a symbolic link or not a regular file, an output that cannot be written or that
nobody reads, a data folder that cannot be locked, a lock file removed or made a link, a
commit record this program did not write.
Usage: environnement.py PROGRAM [avec-strace | sans-strace]
"""
import fcntl
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

import commun

PROGRAM = None
NOBODY = 65534
# Changes the password to "autre" with shift 2.
MOT_DE_PASSE = b"1\nmagasin\n13\n0\nautre\nautre\n2\n"
VERROUILLAGE = ("Les données ne peuvent pas être verrouillées (donnee/ : {}) ; "
                "le programme s'arrête sans rien modifier.\n")
ETRANGER = ("Enregistrement interrompu illisible : donnee/.journal n'a pas été appliqué ; "
            "vérifiez-le puis retirez-le.\n")
OCCUPE = "Les données sont utilisées par une autre session du programme ; réessayez plus tard.\n"


def sans_privilege():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def autre_groupe():
    """A group the test may give its files, not the one new files get; None if there is none."""
    if os.geteuid() == 0:
        return NOBODY
    return next((g for g in os.getgroups() if g != os.getegid()), None)


class Dossier(unittest.TestCase):
    """Each test works in a fresh folder holding donnee/."""

    def setUp(self):
        self.travail = commun.nouveau_dossier()
        self.donnee = os.path.join(self.travail, "donnee")

    def tearDown(self):
        for racine, dossiers, _ in os.walk(self.travail):
            for d in dossiers:
                os.chmod(os.path.join(racine, d), 0o755)
        shutil.rmtree(self.travail, ignore_errors=True)

    def recommencer(self):
        """A fresh folder for the next case."""
        self.tearDown()
        self.setUp()

    def chemin(self, nom):
        return os.path.join(self.donnee, nom)

    def executer(self, entree, **options):
        fait = commun.executer(PROGRAM, self.travail, entree, **options)
        self.assertEqual(fait.returncode, 0, fait.stderr)
        return fait

    def nouvelles_tables(self, entree):
        """donnee/ after a plain run of entree on the same data, in another folder."""
        autre = commun.nouveau_dossier()
        try:
            shutil.rmtree(os.path.join(autre, "donnee"))
            shutil.copytree(self.donnee, os.path.join(autre, "donnee"), symlinks=True)
            commun.executer(PROGRAM, autre, entree)
            return commun.contenu(os.path.join(autre, "donnee"))
        finally:
            shutil.rmtree(autre, ignore_errors=True)


class Droits(Dossier):
    def test_mode_et_groupe_conserves(self):
        groupe = autre_groupe()
        cas = [  # file, its mode (None: absent), its group, input, umask, mode after
            ("client.txt", 0o600, None, commun.ACHAT, 0o022, 0o600),
            ("client.txt", 0o640, groupe, commun.ACHAT, 0o022, 0o640),
            ("articles.txt", 0o640, groupe, commun.DEUX_TABLES, 0o022, 0o640),
            ("mdp.txt", 0o644, None, MOT_DE_PASSE, 0o277, 0o600),
            ("mdp.txt", 0o600, None, MOT_DE_PASSE, 0o000, 0o600),
            # A file made for the first time: 0666 less the umask.
            ("promotion.txt", None, None, commun.DEUX_TABLES, 0o027, 0o640),
            # The ledger's key, made with the first sale: private whatever the umask.
            ("cle-ventes", None, None, commun.ACHAT, 0o000, 0o600),
        ]
        for nom, mode, gid, entree, masque, mode_apres in cas:
            with self.subTest(fichier=nom, mode=mode and oct(mode), umask=oct(masque)):
                self.recommencer()
                if mode is None:
                    if os.path.exists(self.chemin(nom)):
                        os.remove(self.chemin(nom))
                else:
                    os.chmod(self.chemin(nom), mode)
                if gid is not None:
                    os.chown(self.chemin(nom), -1, gid)
                avant = commun.contenu(self.donnee).get(nom)
                self.executer(entree, preexec_fn=lambda: os.umask(masque))
                etat = os.stat(self.chemin(nom))
                self.assertNotEqual(commun.contenu(self.donnee)[nom], avant, "not saved")
                self.assertEqual(oct(stat.S_IMODE(etat.st_mode)), oct(mode_apres))
                if gid is not None:
                    self.assertEqual(etat.st_gid, gid)

    def test_lien_symbolique(self):
        """A data file that is a symbolic link is read through it, never written through it
        (a till's account could point it at a file of the manager's): the save that would
        write it fails, with the link named, and nothing changes on either side."""
        lien = "donnee/{} est un lien symbolique : enregistrement refusé.\n"
        cas = [  # the file linked, input, error stream
            ("client.txt", commun.ACHAT, lien.format("client.txt") + commun.ECHEC_CLIENT),
            ("ventes.txt", commun.ACHAT, lien.format("ventes.txt") + commun.ECHEC_CLIENT),
            ("articles.txt", commun.DEUX_TABLES,
             lien.format("articles.txt") + commun.ECHEC_RESPONSABLE + commun.FIN),
            ("mdp.txt", MOT_DE_PASSE,
             lien.format("mdp.txt") + "Erreur lors de l'ouverture du fichier.\n" + commun.FIN),
        ]
        for nom, entree, erreurs in cas:
            with self.subTest(fichier=nom):
                self.recommencer()
                ailleurs = os.path.join(self.travail, "ailleurs")
                os.mkdir(ailleurs)
                cible = os.path.join(ailleurs, "vrai")
                if os.path.exists(self.chemin(nom)):
                    os.rename(self.chemin(nom), cible)
                else:
                    with open(cible, "wb") as f:
                        f.write(commun.journal.construire(bytes(32), []))
                    with open(self.chemin("cle-ventes"), "wb") as f:
                        f.write(bytes(32))
                    os.chmod(self.chemin("cle-ventes"), 0o600)
                os.chmod(cible, 0o600)
                os.symlink("../ailleurs/vrai", self.chemin(nom))
                avant = commun.brut(self.donnee), commun.brut(ailleurs)
                fait = self.executer(entree)
                self.assertEqual(fait.stderr.decode(), erreurs)
                self.assertEqual((commun.brut(self.donnee), commun.brut(ailleurs)), avant)

        # What the link already holds needs no writing: the manager's other tables are saved.
        self.recommencer()
        attendu = dict(self.nouvelles_tables(commun.DEUX_TABLES),
                       **{"client.txt": ("lien", "../ailleurs/vrai")})
        self.assertNotEqual(attendu["articles.txt"], commun.DONNEE["articles.txt"])
        os.mkdir(os.path.join(self.travail, "ailleurs"))
        os.rename(self.chemin("client.txt"), os.path.join(self.travail, "ailleurs", "vrai"))
        os.symlink("../ailleurs/vrai", self.chemin("client.txt"))
        fait = self.executer(commun.DEUX_TABLES)
        self.assertEqual(fait.stderr, b"")
        self.assertEqual(commun.contenu(self.donnee), attendu)


class PasUnFichier(Dossier):
    def test_fifo_ou_dossier_au_demarrage(self):
        invalide = "fopen: Invalid argument\n"
        cas = [  # the file, what stands in its place, input, error stream
            ("client.txt", "fifo", b"1\nmagasin\n", invalide + commun.FIN),
            ("client.txt", "fifo", b"2\n", invalide),
            ("articles.txt", "fifo", b"1\nmagasin\n", invalide + commun.FIN),
            ("articles.txt", "fifo", b"2\n", invalide + commun.FIN),
            ("promotion.txt", "fifo", b"1\nmagasin\n", "Problème ouverture fichier" + commun.FIN),
            ("articles.txt", "dossier", b"1\nmagasin\n", "fopen: Is a directory\n" + commun.FIN),
        ]
        for nom, genre, entree, erreurs in cas:
            with self.subTest(fichier=nom, genre=genre, entree=entree):
                self.recommencer()
                os.remove(self.chemin(nom))
                (os.mkfifo if genre == "fifo" else os.mkdir)(self.chemin(nom))
                avant = commun.contenu(self.donnee)
                # A FIFO nobody writes to would block an open for ever: a time limit.
                fait = self.executer(entree, timeout=10)
                self.assertEqual(fait.stderr.decode(), erreurs)
                self.assertEqual(commun.contenu(self.donnee), avant)


class Sortie(Dossier):
    def test_sortie_impossible(self):
        attention = "Attention : écriture impossible sur la sortie standard ({}).\n"
        cas = [  # input, where the output goes, its error
            (commun.DEUX_TABLES, "head -c 10", "Broken pipe"),
            (commun.ACHAT, "head -c 10", "Broken pipe"),
            (commun.DEUX_TABLES, "/dev/full", "No space left on device"),
            (commun.ACHAT, "/dev/full", "No space left on device"),
        ]
        for entree, sortie, texte in cas:
            with self.subTest(entree=entree, sortie=sortie):
                self.recommencer()
                attendu = self.nouvelles_tables(entree)
                self.assertNotEqual(attendu, commun.DONNEE)
                if sortie == "/dev/full":
                    with open("/dev/full", "wb") as plein:
                        fait = commun.executer(PROGRAM, self.travail, entree, stdout=plein)
                    statut, erreurs = fait.returncode, fait.stderr
                else:
                    statut, erreurs = self.lecteur_parti(entree)
                # The session goes on and saves; one line tells the output was lost.
                self.assertEqual(statut, 0)
                self.assertEqual(erreurs.decode(), attention.format(texte))
                self.assertEqual(commun.contenu(self.donnee), attendu)

    def lecteur_parti(self, entree):
        """As `| head -c 10`: the reader takes the first 10 bytes and goes, then the input
        comes. Returns the status and the error stream."""
        programme = subprocess.Popen([PROGRAM], cwd=self.travail, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            lu = b""
            while len(lu) < 10:
                morceau = os.read(programme.stdout.fileno(), 10 - len(lu))
                self.assertTrue(morceau, "the output ended early")
                lu += morceau
            programme.stdout.close()
            programme.stdout = None
            _, erreurs = programme.communicate(entree, timeout=commun.TIMEOUT_S)
            return programme.returncode, erreurs
        finally:
            if programme.poll() is None:
                programme.kill()
                programme.wait()


class Verrouillage(Dossier):
    def test_dossier_non_verrouillable(self):
        """A data folder the run may write but whose lock file it may not open."""
        if os.geteuid() == 0:
            if subprocess.run(["test", "-x", PROGRAM], preexec_fn=sans_privilege).returncode:
                self.skipTest("the user nobody cannot run the program")
            preexec = sans_privilege
        else:
            preexec = None
        for choix, entree in (("1", commun.DEUX_TABLES), ("2", commun.ACHAT)):
            with self.subTest(interface=choix):
                self.recommencer()
                verrou = self.chemin(commun.VERROU)
                open(verrou, "wb").close()
                if os.geteuid() == 0:
                    # donnee/ and its files are nobody's; the lock file stays root's.
                    for racine, dossiers, fichiers in os.walk(self.travail):
                        for nom in [racine] + [os.path.join(racine, n) for n in fichiers]:
                            if nom != verrou:
                                os.chown(nom, NOBODY, NOBODY)
                    os.chmod(verrou, 0o644)
                else:
                    os.chmod(verrou, 0o444)
                fait = self.executer(entree, preexec_fn=preexec)
                self.assertEqual((fait.stdout.decode(), fait.stderr.decode()),
                                 (commun.CHOIX + commun.CHOISI[choix],
                                  VERROUILLAGE.format("Permission denied")))
                self.assertEqual(commun.contenu(self.donnee), commun.DONNEE)
                self.assertEqual(os.path.getsize(verrou), 0)

    def test_verrou_ou_enregistrement_etranger(self):
        """A lock file that is a link or a FIFO, a record that is a FIFO, names a file that
        is not the program's or appends past the end of a file: the run stops at once and
        changes nothing."""
        def journal(*champs):
            return b"".join(c + b"\0" for c in (b"magasin-journal-2", *champs, b"fin"))
        cas = [  # what stands at .verrou or .journal, the lock line's text (None: the record's)
            (".verrou", ("lien", "client.txt"), "Too many levels of symbolic links"),
            (".verrou", ("fifo",), "Invalid argument"),
            (".journal", ("fifo",), "Invalid argument"),
            (".journal", ("octets", journal(b"R", b"donnee/.x.magasin-AAAAAA", b"../dehors")),
             None),
            (".journal", ("octets", journal(b"R", b"donnee/.verrou.magasin-AAAAAA",
                                            b"donnee/.verrou")), None),
            # An append past the end of a file, or to a file that is gone.
            (".journal", ("octets", journal(b"A", b"donnee/client.txt", b"100", b"384", b"1",
                                            b"x")), None),
            (".journal", ("octets", journal(b"A", b"donnee/ventes.txt", b"100", b"384", b"1",
                                            b"x")), None),
        ]
        for nom, genre, texte in cas:
            for choix in ("1", "2"):
                with self.subTest(fichier=nom, genre=genre[0], interface=choix):
                    self.recommencer()
                    chemin = self.chemin(nom)
                    if genre[0] == "lien":
                        os.symlink(genre[1], chemin)
                    elif genre[0] == "fifo":
                        os.mkfifo(chemin)
                    else:
                        with open(chemin, "wb") as f:
                            f.write(genre[1])
                        with open(self.chemin(".verrou.magasin-AAAAAA"), "wb") as f:
                            f.write(b"")
                    avant = commun.contenu(self.donnee)
                    fait = self.executer(commun.ACHAT if choix == "2" else commun.DEUX_TABLES,
                                         timeout=10)
                    debut = commun.CHOIX + commun.CHOISI[choix]
                    if texte is None:
                        self.assertEqual((fait.stdout.decode(), fait.stderr.decode()),
                                         (debut, ETRANGER))
                    else:
                        self.assertEqual((fait.stdout.decode(), fait.stderr.decode()),
                                         (debut, VERROUILLAGE.format(texte)))
                    self.assertEqual(commun.contenu(self.donnee), avant)

    def test_verrou_cree_pendant_que_d_autres_demarrent(self):
        """A till that makes the missing lock file while other tills start (each of which
        sweeps the leftovers of killed sessions, its temporary among them) opens the lock
        file one of them made: it never gives up on locking (strace slows each of its links,
        so that every sweep falls inside one)."""
        strace = strace_requis(self)
        lent = subprocess.Popen(
            [strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=link,linkat", "-e",
             "inject=link,linkat:delay_enter=200000", PROGRAM], cwd=self.travail, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            lent.stdin.write(commun.ACHAT)
            lent.stdin.close()
            lent.stdin = None
            limite = time.monotonic() + commun.TIMEOUT_S
            while not any(n.startswith(".verrou.") for n in os.listdir(self.donnee)):
                self.assertLess(time.monotonic(), limite, "the lock file's temporary never made")
                time.sleep(0.005)
            limite = time.monotonic() + 5
            while lent.poll() is None and time.monotonic() < limite:
                commun.executer(PROGRAM, self.travail, b"2\n")  # starts, sweeps, loads, ends
            sortie, erreurs = lent.communicate(timeout=commun.TIMEOUT_S)
        finally:
            if lent.poll() is None:
                lent.kill()
                lent.wait()
        self.assertEqual(erreurs, b"")
        self.assertTrue(sortie.endswith("Au revoir !\n".encode()), sortie[-300:])

    def test_verrou_retire_pendant_une_session(self):
        """The lock file removed while a manager works: at its next lock the manager takes
        its claim again on the new lock file, and a second manager is refused."""
        premier = subprocess.Popen([PROGRAM], cwd=self.travail, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            premier.stdin.write(b"1\nmagasin\n")
            premier.stdin.flush()
            lire_jusqu_a(premier.stdout, b"Vous choisissez: ")
            os.remove(self.chemin(commun.VERROU))
            # The password changed and saved: a lock taken under the data lock.
            premier.stdin.write(MOT_DE_PASSE[len(b"1\nmagasin\n"):])
            premier.stdin.flush()
            lire_jusqu_a(premier.stdout, b"Vous choisissez: ")
            second = self.executer(b"1\n")
            self.assertEqual(second.stderr.decode(), OCCUPE)
        finally:
            premier.kill()
            premier.communicate()


def lire_jusqu_a(flux, fin):
    """Reads a program's output up to fin (the prompt it then waits at)."""
    vu = b""
    while not vu.endswith(fin):
        pret, _, _ = select.select([flux], [], [], commun.TIMEOUT_S)
        octets = os.read(flux.fileno(), 65536) if pret else b""
        if not octets:
            raise AssertionError(f"no {fin!r} in {vu[-300:]!r}")
        vu += octets
    return vu


class Attente(Dossier):
    def test_un_poste_bloque_sur_sa_sortie_ne_bloque_personne(self):
        """A till whose error stream is a full pipe that nobody reads (a terminal stopped by
        Ctrl-S, a paused pager): another kiosk's whole visit still completes at once."""
        with open(self.chemin("client.txt"), "wb") as f:
            f.write(b"1 12.50 0\n2 x 0\n")  # its load warns on the error stream
        lecture, ecriture = os.pipe()
        os.set_blocking(ecriture, False)
        try:
            while True:
                os.write(ecriture, b"x" * 65536)
        except BlockingIOError:
            pass
        os.set_blocking(ecriture, True)
        bloque = subprocess.Popen([PROGRAM], cwd=self.travail, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=ecriture)
        os.close(ecriture)
        try:
            bloque.stdin.write(b"2\n")
            bloque.stdin.flush()
            time.sleep(0.3)  # it loads, then waits on its error stream
            self.assertIsNone(bloque.poll())
            debut = time.monotonic()
            fait = commun.executer(PROGRAM, self.travail, commun.ACHAT, timeout=10)
            self.assertLess(time.monotonic() - debut, 5)
            self.assertTrue(fait.stdout.endswith("Au revoir !\n".encode()), fait.stdout[-200:])
            self.assertNotIn(b"Enregistrement impossible", fait.stdout)
        finally:
            bloque.kill()
            bloque.communicate()
            os.close(lecture)


ATTENTE = "En attente des données, tenues par une autre session…\n"


def lire(chemin):
    with open(chemin, "rb") as f:
        return f.read()


class Attendre(Dossier):
    def test_une_attente_longue_est_dite_une_fois(self):
        """A till that waits for the data lock longer than 2 s says so once on its error
        stream, then goes on waiting, and its visit completes once the lock is released;
        a shorter wait says nothing."""
        for tenue_s, erreurs in ((3.5, ATTENTE), (0.5, "")):
            with self.subTest(tenue_s=tenue_s):
                self.recommencer()
                verrou = os.open(self.chemin(commun.VERROU), os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.lockf(verrou, fcntl.LOCK_EX, 1, 0)
                    kiosque = subprocess.Popen([PROGRAM], cwd=self.travail, stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    kiosque.stdin.write(commun.ACHAT)
                    kiosque.stdin.close()
                    kiosque.stdin = None
                    time.sleep(tenue_s)
                    self.assertIsNone(kiosque.poll(), "the till did not wait")
                    fcntl.lockf(verrou, fcntl.LOCK_UN, 1, 0)
                    sortie, erreurs_vues = kiosque.communicate(timeout=commun.TIMEOUT_S)
                finally:
                    os.close(verrou)
                self.assertEqual(erreurs_vues.decode(), erreurs)
                self.assertTrue(sortie.endswith("Au revoir !\n".encode()), sortie[-200:])

    def test_un_arret_sous_le_verrou_attend_sa_liberation(self):
        """A job-control stop that comes while a till holds the data lock (here at its first
        flush to disk, in the commit of its checkout) stops it only once the lock is released:
        another till then checks out at once; the first resumes and ends its visit."""
        strace = strace_requis(self)
        for signal_arret in ("SIGTSTP", "SIGTTOU"):
            with self.subTest(signal=signal_arret):
                self.recommencer()
                open(self.chemin(commun.VERROU), "wb").close()  # its making flushes too
                # A process group of its own, with its parent outside: not orphaned, so that a
                # stop signal stops it.
                trace = os.path.join(self.travail, "trace")
                premier = subprocess.Popen(
                    [strace, "-f", "-qq", "-o", trace, "-e", "trace=fsync", "-e",
                     f"inject=fsync:signal={signal_arret}:when=1", PROGRAM],
                    cwd=self.travail, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, preexec_fn=os.setpgrp)
                try:
                    premier.stdin.write(commun.ACHAT)
                    premier.stdin.close()
                    premier.stdin = None
                    limite = time.monotonic() + commun.TIMEOUT_S
                    while not os.path.exists(trace) or b"--- stopped by" not in lire(trace):
                        self.assertLess(time.monotonic(), limite, "the till never stopped")
                        time.sleep(0.02)
                    debut = time.monotonic()
                    second = commun.executer(PROGRAM, self.travail, b"2\n2\n0\n100\n100\n9\n0\n",
                                             timeout=10)
                    self.assertLess(time.monotonic() - debut, 2, "the stopped till held the lock")
                    self.assertEqual(second.stderr, b"")
                    os.killpg(premier.pid, signal.SIGCONT)
                    sortie, _ = premier.communicate(timeout=commun.TIMEOUT_S)
                    self.assertTrue(sortie.endswith("Au revoir !\n".encode()), sortie[-200:])
                finally:
                    if premier.poll() is None:
                        os.killpg(premier.pid, signal.SIGKILL)
                        premier.wait()
                self.assertEqual(commun.contenu(self.donnee)["client.txt"], b"1 13.39 0\n2 0.00 0\n")


def strace_requis(test):
    """strace's path, or the test skipped: not installed, or a sanitizer build (its leak
    checker does not run under ptrace)."""
    if STRACE is None:
        test.skipTest("strace is not installed")
    if not STRACE:
        test.skipTest("not under sanitizers, whose leak checker does not run under ptrace")
    return STRACE


STRACE = None

if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    sous_strace = sys.argv.pop(1) if sys.argv[1:2] in (["avec-strace"], ["sans-strace"]) else ""
    STRACE = "" if sous_strace == "sans-strace" else shutil.which("strace")
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The cashier's checkout on both stores: the shop's settings (refused with their line,
carried by importer and exporter), the receipt of each sale (byte for byte against a
fixture, on a printer that fails too) and its duplicate from the ledger; and the manager's
work that a session killed by SIGHUP, SIGINT or SIGTERM leaves aside, taken back or
dropped at the next login; the clients' codes, right, wrong and blocked, tills racing on one
number's attempts.
On files, the articles' rates and labels that the checkout records under the data lock
(tables at fault refusing the save with their line, a closed day refusing it), and the
commands tva and libelle that set them.
Usage: test_caisse.py PROGRAM CLOTURER (the base's half is skipped, and said, without
PostgreSQL; CLOTURER appends a day's closure to a ledger).
"""
import os
import re
import concurrent.futures
import fcntl
import time
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ICI, "..", "base"))
from serveur import BASE, AvecServeur  # noqa: E402  (a server is started only for the base's half)

PROGRAM = None
CLOTURER = None
TIMEOUT_S = 20
ARTICLES = "\t 1001\t  35.00\t 25.00\t 8.90\n\t 1002\t  9.20\t 12.00\t 3.49\n"
CLIENTS = "3 48.30 0\n4 5.00 1\n"
REGLAGES = ("reste_a_payer=oui\nenseigne=Quincaillerie du Port\n"
            "adresse=12 quai des Brumes\\n29200 Brest\nsiret=123 456 789 00012\n")
# Client 3, no budget: 3 x 1001 and 1 x 1002 (30.19), 5.00 from the balance.
VISITE = b"2\n3\n0\n200\n100\n3\n1001\n3\n3\n1002\n1\n9\n1\n5\n"
# Client 4 (suspended), an empty cart, nothing deducted: no sale, so no receipt.
VISITE_VIDE = b"2\n4\n0\n200\n100\n9\n"
# Client 4 (suspended) buys one 1001: a receipt where the balance paid nothing.
VISITE_SUSPENDUE = b"2\n4\n0\n200\n100\n3\n1001\n1\n9\n"
POSTE = "caisse-1"
MDP = "pdjdvlq 3"  # magasin
INVITE = "Entrer le mot de passe responsable : "
INVITE_MOT_DE_PASSE = INVITE.encode()
# The manager's work: article 2001 added, client 77 registered, client 3 suspended.
TRAVAIL = b"1\nmagasin\n8\n2001\n1.5\n2\n4.25\n3\n77\n5\n3\n0\n"
MENU = b"Vous choisissez: "
QUESTION = re.compile(r"\t Une session responsable interrompue le \d\d/\d\d/\d{4} à \d\d:\d\d a "
                      r"laissé des modifications non enregistrées : les reprendre \?\n"
                      r" \( Oui = 0 / Non = 1 \)\n")
DATE = re.compile(rb"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d")
EMPREINTE = re.compile(rb"(?<=\nEmpreinte )[0-9a-f]{16}\n")


def lire(chemin):
    with open(chemin, "rb") as f:
        return f.read()


def normaliser(ticket):
    """The receipt with its date and fingerprint replaced by placeholders of their width."""
    ticket = DATE.sub(b"JJ/MM/AAAA HH:MM:SS", ticket)
    return EMPREINTE.sub(b"xxxxxxxxxxxxxxxx\n", ticket)


def sans_duplicata(ticket):
    lignes = ticket.split(b"\n")
    assert lignes[1].strip() == b"DUPLICATA", lignes[:3]
    return b"\n".join(lignes[:1] + lignes[2:])


class Magasin:
    """A shop in a temporary folder, on files or (conninfo) on a base imported from it."""

    def __init__(self, dossier, conninfo=None, reglages=REGLAGES):
        self.dossier = dossier
        self.conninfo = conninfo
        donnee = os.path.join(dossier, "donnee")
        os.makedirs(donnee)
        for nom, contenu in (("articles.txt", ARTICLES), ("client.txt", CLIENTS),
                             ("promotion.txt", ""), ("mdp.txt", MDP)):
            with open(os.path.join(donnee, nom), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(donnee, "mdp.txt"), 0o600)
        if reglages is not None:
            with open(os.path.join(donnee, "boutique.txt"), "w") as f:
                f.write(reglages)
        if conninfo is not None:
            fait = self.lancer("importer", donnee)
            assert fait.returncode == 0, fait.stderr
            shutil.rmtree(donnee)

    def lancer(self, *arguments, entree=b"", env=None):
        base = ["--base", self.conninfo] if self.conninfo else []
        environnement = dict(os.environ, MAGASIN_POSTE=POSTE, **(env or {}))
        environnement.pop("MAGASIN_TICKET", None)
        environnement.update(env or {})
        return subprocess.run([PROGRAM, *base, *arguments], cwd=self.dossier, input=entree,
                              capture_output=True, timeout=TIMEOUT_S, env=environnement)

    def verifier(self):
        return self.lancer("verifier").stdout.decode()

    def tuer_apres(self, entree, menus, signal_):
        """A session given entree, killed with signal_ once it shows the menu menus times."""
        base = ["--base", self.conninfo] if self.conninfo else []
        session = subprocess.Popen([PROGRAM, *base], cwd=self.dossier, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        session.stdin.write(entree)
        session.stdin.flush()
        vu = b""
        while vu.count(MENU) < menus:
            morceau = session.stdout.read1(65536)
            assert morceau, vu[-300:]
            vu += morceau
        session.send_signal(signal_)
        session.wait(TIMEOUT_S)
        session.stdin.close()
        session.stdout.close()
        return session.returncode

    def tables(self):
        """The tables as the store holds them now (exported from a base)."""
        if self.conninfo is None:
            donnee = os.path.join(self.dossier, "donnee")
        else:
            copie = tempfile.mkdtemp(dir=self.dossier)
            assert self.lancer("exporter", copie).returncode == 0
            donnee = os.path.join(copie, "donnee")
        return {nom: lire(os.path.join(donnee, nom)).decode()
                for nom in ("articles.txt", "client.txt")}


class Caisse:
    """The cases, run on files and on a base (see the two classes below)."""

    def magasin(self, reglages=REGLAGES):
        raise NotImplementedError

    def test_ticket_et_duplicata(self):
        magasin = self.magasin()
        ticket = os.path.join(magasin.dossier, "imprimante")
        fait = magasin.lancer(entree=VISITE, env={"MAGASIN_TICKET": ticket})
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        self.assertIn(b"Reste \xc3\xa0 payer : 25.19 euros.\nAu revoir !\n", fait.stdout)
        imprime = lire(ticket)
        self.assertEqual(normaliser(imprime), lire(os.path.join(ICI, "ticket_attendu.txt")))
        for ligne in imprime.decode().split("\n"):
            self.assertLessEqual(len(ligne), 42, ligne)
        # An empty visit records no sale: nothing is printed for it.
        option = os.path.join(magasin.dossier, "spool")
        fait = magasin.lancer("--ticket", option, entree=VISITE_VIDE,
                              env={"MAGASIN_TICKET": ticket})
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        self.assertFalse(os.path.exists(option))
        # The next sale's receipt, given by the option over the variable.
        fait = magasin.lancer("--ticket", option, entree=VISITE_SUSPENDUE,
                              env={"MAGASIN_TICKET": ticket})
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        self.assertEqual(lire(ticket), imprime)
        suivant = lire(option)
        self.assertIn(b"Ticket n\xc2\xb0 2\n", suivant)
        self.assertIn(b"Client 4\n", suivant)
        # The duplicate is the receipt as printed, marked on its second line.
        for numero, attendu in ((1, imprime), (2, suivant)):
            fait = magasin.lancer("ticket", str(numero))
            self.assertEqual((fait.returncode, fait.stderr), (0, b""))
            self.assertEqual(sans_duplicata(fait.stdout), attendu)
        fait = magasin.lancer("ticket", "3")
        self.assertEqual((fait.returncode, fait.stdout), (1, b""))
        self.assertEqual(fait.stderr.decode(), "Journal des ventes : aucune vente n° 3.\n")
        for mauvais in ("0", "-1", "1x", ""):
            fait = magasin.lancer("ticket", mauvais)
            self.assertEqual(fait.returncode, 2, mauvais)
            self.assertIn("numéro de vente invalide", fait.stderr.decode())

    def test_imprimante_en_echec(self):
        magasin = self.magasin()
        fait = magasin.lancer(entree=VISITE, env={"MAGASIN_TICKET": "/dev/full"})
        self.assertEqual(fait.returncode, 0)
        self.assertEqual(fait.stderr.decode(), "Ticket non imprimé (No space left on device).\n")
        self.assertTrue(fait.stdout.endswith(b"Au revoir !\n"))
        self.assertIn("intègre : 1 ventes", magasin.verifier())
        absent = os.path.join(magasin.dossier, "pas", "la")
        fait = magasin.lancer("--ticket", absent, entree=VISITE)
        self.assertEqual(fait.stderr.decode(), "Ticket non imprimé (No such file or directory).\n")
        # A spool FIFO whose reader is gone does not stall the till.
        fifo = os.path.join(magasin.dossier, "fifo")
        os.mkfifo(fifo)
        fait = magasin.lancer("--ticket", fifo, entree=VISITE)
        self.assertEqual(fait.stderr.decode(), "Ticket non imprimé (No such device or address).\n")
        self.assertIn("intègre : 3 ventes", magasin.verifier())

    def test_reglages_refuses(self):
        magasin = self.magasin(reglages=None)
        fait = magasin.lancer("ticket", "1")
        self.assertEqual((fait.returncode, fait.stdout), (1, b""))
        self.assertEqual(fait.stderr.decode(), "Journal des ventes : aucune vente n° 1.\n")


class Reprise:
    """The manager's work kept aside, on files and on a base."""

    def test_session_tuee_puis_reprise_ou_non(self):
        for signal_ in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            for reprendre in (True, False):
                with self.subTest(signal=signal_.name, reprendre=reprendre):
                    magasin = self.magasin()
                    avant = magasin.tables()
                    # Killed at the menu after its third change: nothing was saved.
                    self.assertEqual(magasin.tuer_apres(TRAVAIL, 4, signal_), -signal_)
                    self.assertEqual(magasin.tables(), avant)
                    reponse = b"0\n" if reprendre else b"1\n"
                    fait = magasin.lancer(entree=b"1\nmagasin\n" + reponse + b"14\n")
                    self.assertEqual((fait.returncode, fait.stderr), (0, b""))
                    sortie = fait.stdout.decode()
                    self.assertEqual(len(QUESTION.findall(sortie)), 1, sortie[:2000])
                    # After the password, before the menu.
                    self.assertLess(sortie.index("bienvenue patron"), sortie.index("interrompue"))
                    self.assertLess(sortie.index("interrompue"), sortie.index(MENU.decode()))
                    apres = magasin.tables()
                    if reprendre:
                        self.assertIn("\t 2001\t  1.50\t 2.00\t 4.25\n", apres["articles.txt"])
                        self.assertEqual(apres["client.txt"], "3 48.30 1\n4 5.00 1\n77 0.00 0\n")
                    else:
                        self.assertEqual(apres, avant)
                    # Taken back or dropped, it is asked no more.
                    fait = magasin.lancer(entree=b"1\nmagasin\n14\n")
                    self.assertNotIn("interrompue", fait.stdout.decode())

    def test_fin_de_l_entree_et_session_sans_changement(self):
        magasin = self.magasin()
        # The end of input drops the session's work, as it always did.
        fait = magasin.lancer(entree=TRAVAIL)
        self.assertIn("Fin de l'entrée", fait.stderr.decode())
        self.assertEqual(magasin.tuer_apres(b"1\nmagasin\n7\n2\n", 3, signal.SIGHUP),
                         -signal.SIGHUP)
        fait = magasin.lancer(entree=b"1\nmagasin\n14\n")
        self.assertNotIn("interrompue", fait.stdout.decode())


# Client 3 at the kiosk with a code typed; the visit is then left at the budget question.
def kiosque(*codes):
    return b"2\n" + b"".join(b"3\n" + c.encode() + b"\n" for c in codes)


INVITE_CODE = "Entrez votre code : "
INCORRECT = "\t Code incorrect.\nERREUR : Veuillez entrer un numéro de client valide : "
BLOQUE = ("\t Ce numéro est bloqué pour quelques minutes.\nERREUR : Veuillez entrer un numéro "
          "de client valide : ")
BUDGET = "Voulez-vous définir un budget"


class Codes:
    """The clients' codes, on files and on a base."""

    def donner_code(self, magasin, code="2468", *options, mdp="magasin"):
        return magasin.lancer("code", "3", *options, entree=f"{mdp}\n{code}\n{code}\n".encode())

    def test_code_juste_faux_bloque(self):
        magasin = self.magasin()
        # Refused without the manager's password, for a client not registered, a bad code.
        fait = self.donner_code(magasin, mdp="autre")
        self.assertEqual((fait.returncode, fait.stderr.decode()),
                         (1, "magasin : mot de passe refusé ; rien n'a été modifié.\n"))
        fait = magasin.lancer("code", "9", entree=b"magasin\n")
        self.assertEqual(fait.returncode, 1)
        self.assertIn("le client 9 n'est pas enregistré", fait.stderr.decode())
        for usage in ((), ("x",), ("3", "4"), ("0",)):
            self.assertEqual(magasin.lancer("code", *usage).returncode, 2, usage)
        fait = magasin.lancer("code", "3", entree=b"magasin\n12\n123456789\n2468\n1357\n"
                              b"2468\n2468\n")
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        self.assertEqual(fait.stdout.decode().count("Code refusé : de 4 à 8 chiffres"), 2)
        self.assertIn("Les deux saisies diffèrent", fait.stdout.decode())
        self.assertTrue(fait.stdout.decode().endswith("Code du client 3 enregistré.\n"))
        if magasin.conninfo is None:
            codes = os.path.join(magasin.dossier, "donnee", "codes.txt")
            self.assertEqual(stat.S_IMODE(os.stat(codes).st_mode), 0o600)
            self.assertRegex(lire(codes).decode(), r"\A3\t\$y\$[./0-9A-Za-z$]+\n\Z")
            self.assertNotIn(b"2468", lire(codes))
        # The right code opens the visit; a client without one is asked none.
        sortie = magasin.lancer(entree=kiosque("2468")).stdout.decode()
        self.assertIn(INVITE_CODE + BUDGET, sortie)
        sortie = magasin.lancer(entree=b"2\n4\n").stdout.decode()
        self.assertNotIn(INVITE_CODE, sortie)
        # Two wrong codes, then the right one: the count starts again after it.
        sortie = magasin.lancer(entree=kiosque("1111", "2222", "2468")).stdout.decode()
        self.assertEqual(sortie.count(INVITE_CODE + INCORRECT), 2)
        self.assertIn(INVITE_CODE + BUDGET, sortie)
        # Three wrong in a row, over two tills: refused then, on every till, code or not.
        magasin.lancer(entree=kiosque("1111", "2222"))
        sortie = magasin.lancer(entree=kiosque("3333", "2468")).stdout.decode()
        self.assertEqual(sortie.count(INVITE_CODE + INCORRECT), 1)
        self.assertIn(INVITE_CODE + INCORRECT + BLOQUE, sortie)
        sortie = magasin.lancer(entree=kiosque("2468")).stdout.decode()
        self.assertNotIn(INVITE_CODE, sortie)
        self.assertIn(BLOQUE, sortie)
        # A new code given by the manager forgets the block; removed, the number suffices.
        self.assertEqual(self.donner_code(magasin, "97531").returncode, 0)
        self.assertIn(INVITE_CODE + BUDGET, magasin.lancer(entree=kiosque("97531")).stdout.decode())
        fait = magasin.lancer("code", "3", "--retirer", entree=b"magasin\n")
        self.assertEqual((fait.returncode, fait.stdout.decode()[-30:]), (0, "Le client 3 n'a plus de code.\n"))
        sortie = magasin.lancer(entree=b"2\n3\n").stdout.decode()
        self.assertNotIn(INVITE_CODE, sortie)
        self.assertIn(BUDGET, sortie)

    def test_postes_en_concurrence(self):
        """Tills typing 3 over and over, taken as the number or as a (wrong) code, whichever
        is asked, while the others hold the number's claim: every attempt that reached the
        code is counted once, so exactly three say it is wrong, then the number is blocked."""
        magasin = self.magasin()
        self.assertEqual(self.donner_code(magasin).returncode, 0)
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            sorties = list(pool.map(lambda _: magasin.lancer(entree=b"2\n" + b"3\n" * 40),
                                    range(6)))
        sorties = [fait.stdout.decode() for fait in sorties]
        self.assertEqual(sum(s.count(INCORRECT) for s in sorties), 3, sorties)
        self.assertTrue(all(BUDGET not in s for s in sorties))
        self.assertIn(BLOQUE, magasin.lancer(entree=kiosque("2468")).stdout.decode())


class SurFichiers(Caisse, Reprise, Codes, unittest.TestCase):
    def setUp(self):
        self.dossier = tempfile.mkdtemp(prefix="magasin-caisse-")

    def tearDown(self):
        shutil.rmtree(self.dossier, ignore_errors=True)

    def magasin(self, reglages=REGLAGES):
        return Magasin(tempfile.mkdtemp(dir=self.dossier), reglages=reglages)

    def test_reglages_refuses(self):
        super().test_reglages_refuses()
        magasin = Magasin(os.path.join(self.dossier, "refus"),
                          reglages="reste_a_payer=oui\n# la caisse\ncouleur=bleu\n")
        for arguments, entree in (((), VISITE), (("ticket", "1"), b"")):
            fait = magasin.lancer(*arguments, entree=entree)
            self.assertEqual((fait.returncode, fait.stdout), (1, b""), arguments)
            self.assertEqual(fait.stderr.decode(), "magasin : donnee/boutique.txt, ligne 3 : "
                             "réglage inconnu « couleur ».\n")

    def test_sauvegarde_avec_reglages_et_codes(self):
        magasin = self.magasin()
        self.assertEqual(self.donner_code(magasin).returncode, 0)
        os.mkdir(os.path.join(magasin.dossier, "copies"))
        fait = magasin.lancer("sauvegarder", "copies")
        self.assertEqual(fait.returncode, 0, fait.stderr)
        copie = fait.stdout.decode().strip()
        for nom in ("boutique.txt", "codes.txt"):
            self.assertEqual(lire(os.path.join(copie, nom)),
                             lire(os.path.join(magasin.dossier, "donnee", nom)), nom)

    def test_journal_verifie_jusqu_a_la_vente(self):
        magasin = self.magasin()
        for _ in range(2):
            self.assertEqual(magasin.lancer(entree=VISITE).returncode, 0)
        ventes = os.path.join(magasin.dossier, "donnee", "ventes.txt")
        lignes = lire(ventes).split(b"\n")
        # Record 2 altered: record 1's duplicate is still given, record 2's is refused.
        lignes[2] = lignes[2].replace(b"\t30.19\t", b"\t31.19\t", 1)
        with open(ventes, "wb") as f:
            f.write(b"\n".join(lignes))
        self.assertEqual(magasin.lancer("ticket", "1").returncode, 0)
        fait = magasin.lancer("ticket", "2")
        self.assertEqual((fait.returncode, fait.stdout), (1, b""))
        self.assertRegex(fait.stderr.decode(),
                         r"\AJournal des ventes altéré à la ligne 3 \(vente 2\) : [^\n]+\.\n\Z")


ECHEC_CAISSE = ("Enregistrement impossible : la cagnotte n'a pas été mise à jour dans "
                "donnee/client.txt.\n")
TAUX_ATTENDU = "un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"


def ecrire(chemin, texte):
    with open(chemin, "w") as f:
        f.write(texte)


def enregistrements(magasin):
    """The ledger's format line and its records, split in fields."""
    lignes = lire(os.path.join(magasin.dossier, "donnee", "ventes.txt")).decode().splitlines()
    return lignes[0], [ligne.split("\t") for ligne in lignes[1:]]


class Fiches(unittest.TestCase):
    """The articles' rates and labels, on files."""

    def setUp(self):
        self.dossier = tempfile.mkdtemp(prefix="magasin-fiches-")

    def tearDown(self):
        shutil.rmtree(self.dossier, ignore_errors=True)

    def magasin(self, reglages=REGLAGES, **fiches):
        magasin = Magasin(tempfile.mkdtemp(dir=self.dossier), reglages=reglages)
        for nom, texte in fiches.items():
            ecrire(os.path.join(magasin.dossier, "donnee", f"{nom}.txt"), texte)
        return magasin

    def test_caisse_enregistre_taux_et_libelles(self):
        # 1001 at the shop's rate (10 here), 1002 at its own; 1001 has a label.
        magasin = self.magasin(REGLAGES + "tva=10\n", tva="1002\t5.5\n",
                               libelles="1001\tVis inox 4x40\n")
        ticket = os.path.join(magasin.dossier, "imprimante")
        fait = magasin.lancer(entree=VISITE, env={"MAGASIN_TICKET": ticket})
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        entete, (vente,) = enregistrements(magasin)
        self.assertTrue(entete.startswith("magasin-ventes-2\t"), entete)
        # The balance gained 10 % of 30.19 (3.02) while 5.00 paid: the record's credit.
        self.assertEqual(vente[8], "3.02")
        self.assertEqual(vente[12], "1001:3:8.90:26.70:10:Vis inox 4x40,1002:1:3.49:3.49:5.5:1002")
        self.assertEqual(normaliser(lire(ticket)),
                         lire(os.path.join(ICI, "ticket_fiches_attendu.txt")))
        # The commands' changes are what the next checkout records.
        for arguments in (("tva", "1001", "20"), ("libelle", "1001", ""),
                          ("libelle", "1002", "Pile: 1,5 V")):
            self.assertEqual(magasin.lancer(*arguments, entree=b"magasin\n").returncode, 0,
                             arguments)
        self.assertEqual(magasin.lancer(entree=VISITE).returncode, 0)
        _, (_, vente) = enregistrements(magasin)
        self.assertEqual(vente[12],
                         "1001:3:8.90:26.70:20:1001,1002:1:3.49:3.49:5.5:Pile%3A 1%2C5 V")
        self.assertIn("intègre : 2 ventes", magasin.verifier())

    def test_taux_lus_a_l_enregistrement(self):
        """The shop's rate and the tables are what they hold at the save, not at the start."""
        magasin = self.magasin()
        session = subprocess.Popen([PROGRAM], cwd=magasin.dossier, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, MAGASIN_POSTE=POSTE))
        avant_caisse = VISITE[:VISITE.index(b"9\n1\n5\n")]
        session.stdin.write(avant_caisse)
        session.stdin.flush()
        vu = b""
        while vu.count(MENU) < 3:  # the menu after the second line added
            morceau = session.stdout.read1(65536)
            self.assertTrue(morceau, vu[-300:])
            vu += morceau
        donnee = os.path.join(magasin.dossier, "donnee")
        ecrire(os.path.join(donnee, "boutique.txt"), REGLAGES + "tva=5.5\n")
        ecrire(os.path.join(donnee, "libelles.txt"), "1002\tPile\n")
        _, erreurs = session.communicate(b"9\n1\n5\n", timeout=TIMEOUT_S)
        self.assertEqual((session.returncode, erreurs), (0, b""))
        _, (vente,) = enregistrements(magasin)
        self.assertEqual(vente[12], "1001:3:8.90:26.70:5.5:1001,1002:1:3.49:3.49:5.5:Pile")

    def test_table_en_faute_refuse_la_caisse(self):
        cas = [  # the table, its content (None: a folder), the error line
            ("tva", "1001\t20\n\n1002\t5,5\n",
             f"magasin : donnee/tva.txt, ligne 3 : taux « 5,5 » refusé : {TAUX_ATTENDU}.\n"),
            ("tva", "1001 20\n",
             "magasin : donnee/tva.txt, ligne 1 : « référence<tabulation>taux » attendu.\n"),
            ("libelles", "1001\tVis\n1001\tClou\n",
             "magasin : donnee/libelles.txt, ligne 2 : référence 1001 déjà donnée ligne 1.\n"),
            ("libelles", "0\tVis\n", "magasin : donnee/libelles.txt, ligne 1 : référence « 0 » : "
             "un nombre entier positif attendu.\n"),
            ("tva", None, "magasin : impossible de lire donnee/tva.txt : Is a directory.\n"),
        ]
        for nom, texte, ligne in cas:
            with self.subTest(table=nom, texte=texte):
                magasin = self.magasin()
                chemin = os.path.join(magasin.dossier, "donnee", f"{nom}.txt")
                if texte is None:
                    os.mkdir(chemin)
                else:
                    ecrire(chemin, texte)
                avant = magasin.tables()
                fait = magasin.lancer(entree=VISITE)
                self.assertEqual(fait.returncode, 0)
                self.assertEqual(fait.stderr.decode(), ligne + ECHEC_CAISSE)
                self.assertEqual(magasin.tables(), avant)
                self.assertFalse(os.path.exists(os.path.join(magasin.dossier, "donnee",
                                                             "ventes.txt")))

    def test_journee_cloturee_refuse_la_caisse(self):
        magasin = self.magasin()
        self.assertEqual(magasin.lancer(entree=VISITE).returncode, 0)
        aujourdhui = time.strftime("%Y-%m-%d")
        cloture = subprocess.run([CLOTURER, aujourdhui], cwd=magasin.dossier,
                                 capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual(cloture.returncode, 0, cloture.stderr)
        ventes = os.path.join(magasin.dossier, "donnee", "ventes.txt")
        avant, journal = magasin.tables(), lire(ventes)
        fait = magasin.lancer(entree=VISITE)
        self.assertEqual(fait.returncode, 0)
        self.assertEqual(fait.stderr.decode(),
                         f"Journée du {aujourdhui} déjà clôturée : vérifiez l'horloge de ce "
                         f"poste.\n" + ECHEC_CAISSE)
        self.assertEqual((magasin.tables(), lire(ventes)), (avant, journal))

    def test_commandes_refusees(self):
        magasin = self.magasin(tva="1003\t5.5\n")
        usage_tva = ("magasin : usage : magasin [-C DOSSIER] tva REFERENCE TAUX\n"
                     "Essayez « magasin --help ».\n")
        usage_libelle = ("magasin : usage : magasin [-C DOSSIER] libelle REFERENCE TEXTE\n"
                         "Essayez « magasin --help ».\n")
        rien = " ; rien n'a été modifié.\n"
        cas = [  # arguments, status, the error text (a pattern for the label's refusals)
            (("tva",), 2, usage_tva),
            (("tva", "1001"), 2, usage_tva),
            (("tva", "1001", "20", "x"), 2, usage_tva),
            (("tva", "0", "20"), 2, usage_tva),
            (("tva", "-4", "20"), 2, usage_tva),
            (("tva", "1001x", "20"), 2, usage_tva),
            (("tva", "1001", "5,5"), 1, f"magasin : taux « 5,5 » refusé : {TAUX_ATTENDU}{rien}"),
            (("tva", "1001", "100"), 1, f"magasin : taux « 100 » refusé : {TAUX_ATTENDU}{rien}"),
            (("tva", "1001", ""), 1, f"magasin : taux manquant : {TAUX_ATTENDU}{rien}"),
            (("libelle", "1001"), 2, usage_libelle),
            (("libelle", "", "Vis"), 2, usage_libelle),
            (("libelle", "1001", "x" * 41), 1,
             "magasin : libellé de plus de 40 caractères ; rien n'a été modifié.\n"),
            (("libelle", "1001", "Vis\tinox"), 1,
             "magasin : caractère de contrôle dans le libellé ; rien n'a été modifié.\n"),
            (("libelle", "1001", "\udcff"), 1,
             "magasin : libellé qui n'est pas de l'UTF-8 ; rien n'a été modifié.\n"),
        ]
        # The manager's password is asked once the arguments are admitted.
        refus = [(b"autre\n", INVITE_MOT_DE_PASSE,
                  "magasin : mot de passe refusé ; rien n'a été modifié.\n"),
                 (b"", INVITE_MOT_DE_PASSE + b"\n",
                  "Fin de l'entrée : le programme s'arrête sans enregistrer.\n")]
        for arguments in (("tva", "1001", "20"), ("libelle", "1001", "Vis")):
            for entree, sortie, erreurs in refus:
                with self.subTest(arguments=arguments, entree=entree):
                    fait = magasin.lancer(*arguments, entree=entree)
                    self.assertEqual((fait.returncode, fait.stdout, fait.stderr.decode()),
                                     (1, sortie, erreurs))
        donnee = os.path.join(magasin.dossier, "donnee")
        for arguments, statut, erreurs in cas:
            with self.subTest(arguments=arguments):
                fait = magasin.lancer(*arguments)
                self.assertEqual((fait.returncode, fait.stdout), (statut, b""))
                if isinstance(erreurs, str):
                    self.assertEqual(fait.stderr.decode(), erreurs)
                else:
                    self.assertRegex(fait.stderr.decode(), erreurs)
        self.assertEqual(lire(os.path.join(donnee, "tva.txt")), b"1003\t5.5\n")
        self.assertFalse(os.path.exists(os.path.join(donnee, "libelles.txt")))
        # A table at fault is left as it is, with its line.
        ecrire(os.path.join(donnee, "libelles.txt"), "1001\tVis\n1002\t\x01\n")
        fait = magasin.lancer("libelle", "1003", "Clou", entree=b"magasin\n")
        self.assertEqual((fait.returncode, fait.stdout), (1, INVITE_MOT_DE_PASSE))
        self.assertRegex(fait.stderr.decode(),
                         r"\Amagasin : donnee/libelles.txt, ligne 2 : caractère de contrôle dans le "
                         r"libellé\.\n"
                         r"magasin : le libellé de l'article 1003 n'a pas été enregistré ; rien "
                         r"n'a été modifié\.\n\Z")
        self.assertEqual(lire(os.path.join(donnee, "libelles.txt")), b"1001\tVis\n1002\t\x01\n")

    def test_commandes_sous_le_verrou(self):
        """Each change waits for a save in progress, then rewrites its table by reference;
        so does a client's code given by its command."""
        magasin = self.magasin(tva="1003\t5.5\n1001\t10\n")
        donnee = os.path.join(magasin.dossier, "donnee")
        cas = [  # arguments, input, the output, the table and what it holds after
            (("tva", "1002", "2.10"), b"magasin\n", INVITE + "Article 1002 : taux de TVA 2.1 %.\n",
             "tva", "1001\t10\n1002\t2.1\n1003\t5.5\n"),
            (("tva", "1003", "-"), b"magasin\n", INVITE + "Article 1003 : taux de TVA du magasin.\n",
             "tva", "1001\t10\n1002\t2.1\n"),
            (("libelle", "7", "Écrou « papillon »"), b"magasin\n",
             INVITE + "Article 7 : libellé « Écrou « papillon » ».\n", "libelles", "7\tÉcrou « papillon »\n"),
            (("libelle", "7", ""), b"magasin\n", INVITE + "Article 7 : sans libellé (sa référence en tient lieu).\n",
             "libelles", ""),
            (("code", "3", "--retirer"), b"magasin\n",
             INVITE + "Le client 3 n'a plus de code.\n", "codes", ""),
        ]
        verrou = os.open(os.path.join(donnee, ".verrou"), os.O_RDWR | os.O_CREAT)
        try:
            for arguments, entree, sortie_attendue, nom, table in cas:
                with self.subTest(arguments=arguments):
                    chemin = os.path.join(donnee, f"{nom}.txt")
                    avant = lire(chemin) if os.path.exists(chemin) else None
                    fcntl.lockf(verrou, fcntl.LOCK_EX, 1, 0)
                    commande = subprocess.Popen(
                        [PROGRAM, *arguments], cwd=magasin.dossier, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    commande.stdin.write(entree)
                    commande.stdin.close()
                    commande.stdin = None  # all given: communicate only reads
                    time.sleep(0.3)
                    self.assertIsNone(commande.poll())
                    self.assertEqual(lire(chemin) if os.path.exists(chemin) else None, avant)
                    fcntl.lockf(verrou, fcntl.LOCK_UN, 1, 0)
                    sortie, erreurs = commande.communicate(timeout=TIMEOUT_S)
                    self.assertEqual((commande.returncode, sortie.decode(), erreurs),
                                     (0, sortie_attendue, b""))
                    self.assertEqual(lire(chemin).decode(), table)
        finally:
            os.close(verrou)
        self.assertEqual(sorted(n for n in os.listdir(donnee) if ".magasin-" in n), [])


class SurBase(AvecServeur, Caisse, Reprise, Codes, unittest.TestCase):
    numero = 0

    def setUp(self):
        self.dossier = tempfile.mkdtemp(prefix="magasin-caisse-")

    def tearDown(self):
        shutil.rmtree(self.dossier, ignore_errors=True)

    def magasin(self, reglages=REGLAGES):
        SurBase.numero += 1
        conninfo = self.serveur.schema(f"caisse{SurBase.numero}")
        return Magasin(os.path.join(self.dossier, f"b{SurBase.numero}"), conninfo, reglages)

    def test_reglages_importes_et_exportes(self):
        magasin = self.magasin()
        fait = magasin.lancer("exporter", "copie")
        self.assertEqual(fait.returncode, 0, fait.stderr)
        self.assertEqual(lire(os.path.join(magasin.dossier, "copie", "donnee", "boutique.txt")),
                         REGLAGES.encode())
        # A base without settings exports none; a file with a fault is not imported.
        sans = self.magasin(reglages=None)
        self.assertEqual(sans.lancer("exporter", "copie").returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(sans.dossier, "copie", "donnee",
                                                     "boutique.txt")))
        refus = os.path.join(self.dossier, "refus")
        os.makedirs(os.path.join(refus, "donnee"))
        with open(os.path.join(refus, "donnee", "boutique.txt"), "w") as f:
            f.write("\nredemander_montant=peut-etre\n")
        SurBase.numero += 1
        vide = Magasin.__new__(Magasin)
        vide.dossier, vide.conninfo = refus, self.serveur.schema(f"caisse{SurBase.numero}")
        fait = vide.lancer("importer", os.path.join(refus, "donnee"))
        self.assertEqual(fait.returncode, 1)
        self.assertEqual(fait.stderr.decode(),
                         f"magasin : « donnee/boutique.txt », ligne 2 : redemander_montant : "
                         f"« oui » ou « non » attendu ; rien n'a été importé.\n")

    def test_codes_importes_et_exportes(self):
        fichiers = Magasin(tempfile.mkdtemp(dir=self.dossier))
        self.assertEqual(self.donner_code(fichiers).returncode, 0)
        SurBase.numero += 1
        base = Magasin.__new__(Magasin)
        base.dossier = fichiers.dossier
        base.conninfo = self.serveur.schema(f"caisse{SurBase.numero}")
        self.assertEqual(base.lancer("importer", "donnee").returncode, 0)
        self.assertIn(INVITE_CODE + BUDGET, base.lancer(entree=kiosque("2468")).stdout.decode())
        self.assertEqual(base.lancer("exporter", "copie").returncode, 0)
        copie = os.path.join(base.dossier, "copie", "donnee", "codes.txt")
        self.assertEqual(lire(copie), lire(os.path.join(fichiers.dossier, "donnee", "codes.txt")))
        self.assertEqual(stat.S_IMODE(os.stat(copie).st_mode), 0o600)

    def test_codes_illisibles_pour_une_borne(self):
        """A role given nothing on the codes' table checks a code through the functions and
        cannot read a hash."""
        magasin = self.magasin()
        self.assertEqual(self.donner_code(magasin).returncode, 0)
        schema = f"caisse{SurBase.numero}"
        role = f"borne_{schema}"
        en_borne = f"SET ROLE {role}; SET search_path = {schema}; "
        self.serveur.psql(BASE, f"DROP ROLE IF EXISTS {role}; CREATE ROLE {role}; "
                                f"GRANT USAGE ON SCHEMA {schema} TO {role}")
        self.assertEqual(self.serveur.psql(BASE, en_borne + "SELECT etat_code(3) LIKE '$y$%', "
                                                 "etat_code(4) IS NULL, essayer_code(3, 'x')"),
                         "t|t|refuse\n")
        for lecture in ("SELECT hache FROM codes", "UPDATE codes SET echecs = 0"):
            with self.assertRaises(subprocess.CalledProcessError):
                self.serveur.psql(BASE, en_borne + lecture)

    def test_nouveau_magasin(self):
        SurBase.numero += 1
        conninfo = self.serveur.schema(f"caisse{SurBase.numero}")
        fait = subprocess.run([PROGRAM, "--base", conninfo, "initialiser"], input=b"abc\nabc\n",
                              capture_output=True, timeout=TIMEOUT_S, cwd=self.dossier)
        self.assertEqual(fait.returncode, 0, fait.stderr)
        fait = subprocess.run([PROGRAM, "--base", conninfo, "exporter", "copie"],
                              capture_output=True, timeout=TIMEOUT_S, cwd=self.dossier)
        self.assertEqual(lire(os.path.join(self.dossier, "copie", "donnee", "boutique.txt")),
                         b"reste_a_payer=oui\nredemander_montant=oui\n")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    CLOTURER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

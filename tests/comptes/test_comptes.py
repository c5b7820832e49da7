#!/usr/bin/env python3
"""The shop's accounts on files, through the program as a manager runs it: sales made at the
checkout's dialogue, then a credit note (annuler) and its refusals, the client's balance after
it, its receipt; closures of a day, a month and a year and their refusals, a checkout refused
in a closed day; a month's archive checked alone and refused once altered; a credit note
killed at any system call of its commit leaving the ledger and the register both old or both
new; and on a base of a private PostgreSQL server, the same commands giving the same records
(that half skipped without PostgreSQL). Sales dated yesterday are made with a time zone a day
behind UTC (every other run is in UTC), so that the days do not depend on the machine's clock
setting.
Usage: test_comptes.py PROGRAM [avec-strace | sans-strace] (sans-strace: the kills are skipped,
as in the sanitizer build, whose leak checker does not run under ptrace)
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ICI, ".."))
from prealables import exiger_outils  # noqa: E402
sys.path.insert(0, os.path.join(ICI, "..", "ventes"))
import journal  # noqa: E402
sys.path.insert(0, os.path.join(ICI, "..", "base"))
from serveur import AvecServeur  # noqa: E402  (a server is started only for the base's half)

CLE = bytes(range(32))

PROGRAM = None
SANS_STRACE = False
TIMEOUT_S = 20
ARTICLES = "\t 1001\t  35.00\t 25.00\t 8.90\n\t 1002\t  9.20\t 12.00\t 3.49\n"
CLIENTS = "3 48.30 0\n4 5.00 1\n5 0.00 0\n"
MDP = "pdjdvlq 3"  # magasin
MOT_DE_PASSE = b"magasin\n"
POSTE = "caisse-1"
# Client 3: 3 x 1001 and 1 x 1002 (30.19), 5.00 from the balance: 48.30 -> 46.32 (3.02 credit).
VISITE = b"2\n3\n0\n200\n100\n3\n1001\n3\n3\n1002\n1\n9\n1\n5\n"
# Client 5: 1 x 1001 (8.90), nothing deducted: 0.00 -> 0.89.
VISITE_SANS_DEDUCTION = b"2\n5\n0\n200\n100\n3\n1001\n1\n9\n0\n"
UTC = "UTC0"
VEILLE = "AAA+24"  # a day behind UTC: the sales made there are dated yesterday
ECHEC_CAISSE = "Enregistrement impossible : la cagnotte n'a pas été mise à jour dans " \
               "donnee/client.txt.\n"


def lire(chemin):
    with open(chemin, "rb") as f:
        return f.read()


def jour(decalage=0):
    return (datetime.datetime.now(datetime.timezone.utc).date() +
            datetime.timedelta(days=decalage)).isoformat()


def mois_precedent():
    premier = datetime.datetime.now(datetime.timezone.utc).date().replace(day=1)
    dernier = premier - datetime.timedelta(days=1)
    return dernier.strftime("%Y-%m"), dernier.isoformat()


def enregistrements(ventes):
    """The ledger's records, each as its list of fields."""
    return [ligne.split("\t") for ligne in ventes.decode().splitlines()[1:]]


class Magasin:
    """A shop in a temporary folder, on files, or on a base imported from it (conninfo)."""

    def __init__(self, clients=CLIENTS, conninfo=None, ventes=None):
        self.dossier = tempfile.mkdtemp(prefix="magasin-comptes-")
        os.chmod(self.dossier, 0o755)
        self.donnee = os.path.join(self.dossier, "donnee")
        self.conninfo = conninfo
        os.mkdir(self.donnee)
        for nom, contenu in (("articles.txt", ARTICLES), ("client.txt", clients),
                             ("promotion.txt", ""), ("mdp.txt", MDP),
                             *((("ventes.txt", ventes),) if ventes is not None else ())):
            with open(os.path.join(self.donnee, nom), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(self.donnee, "mdp.txt"), 0o600)
        if conninfo is not None:
            statut, _, erreurs = self.lancer("importer", self.donnee)
            assert statut == 0, erreurs
            shutil.rmtree(self.donnee)

    def supprimer(self):
        shutil.rmtree(self.dossier, ignore_errors=True)

    def lancer(self, *arguments, entree=b"", tz=UTC, env=None, cwd=None, avant=()):
        environnement = dict(os.environ, MAGASIN_POSTE=POSTE, TZ=tz)
        environnement.pop("MAGASIN_TICKET", None)
        environnement.update(env or {})
        base = ["--base", self.conninfo] if self.conninfo else []
        fait = subprocess.run([*avant, PROGRAM, "-C", self.dossier, *base, *arguments],
                              cwd=cwd or self.dossier, input=entree, capture_output=True,
                              timeout=TIMEOUT_S, env=environnement)
        return fait.returncode, fait.stdout.decode(), fait.stderr.decode()

    def vendre(self, visite=VISITE, tz=UTC):
        statut, _, erreurs = self.lancer(entree=visite, tz=tz)
        assert (statut, erreurs) == (0, ""), erreurs
        return enregistrements(self.fichier("ventes.txt"))[-1]

    def responsable(self, *arguments, **options):
        """A manager's command, the password given."""
        return self.lancer(*arguments, entree=MOT_DE_PASSE, **options)

    def fichier(self, nom):
        if self.conninfo is None:
            return lire(os.path.join(self.donnee, nom))
        # The base's tables as the files would hold them.
        copie = tempfile.mkdtemp(dir=self.dossier)
        statut, _, erreurs = self.lancer("exporter", copie)
        assert statut == 0, erreurs
        return lire(os.path.join(copie, "donnee", nom))

    def ecrire(self, nom, texte):
        with open(os.path.join(self.donnee, nom), "w") as f:
            f.write(texte)

    def etat(self):
        return self.fichier("ventes.txt"), self.fichier("client.txt")

    def integre(self):
        statut, sortie, erreurs = self.lancer("verifier")
        assert statut == 0 and sortie.startswith("Journal des ventes intègre"), erreurs
        return sortie


class Cas(unittest.TestCase):
    def setUp(self):
        self.magasin = Magasin()
        self.addCleanup(self.magasin.supprimer)

    def refuse(self, arguments, entree=MOT_DE_PASSE, statut=1, motif=None, **options):
        """A command that changes nothing, with its error line."""
        avant = self.magasin.etat()
        fait = self.magasin.lancer(*arguments, entree=entree, **options)
        self.assertEqual(fait[0], statut, fait)
        self.assertTrue(fait[2].endswith("\n"), fait)
        if motif:
            self.assertRegex(fait[2], motif)
        self.assertEqual(self.magasin.etat(), avant)
        return fait


class Avoirs(Cas):
    def test_avoir_rend_la_deduction_et_reprend_le_credit(self):
        vente = self.magasin.vendre()
        self.assertEqual(self.magasin.fichier("client.txt"), b"3 46.32 0\n4 5.00 1\n5 0.00 0\n")
        ticket = os.path.join(self.magasin.dossier, "imprimante")
        statut, sortie, erreurs = self.magasin.responsable("annuler", vente[0], "--ticket", ticket)
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertEqual(
            sortie, "Entrer le mot de passe responsable : "
            "Avoir n° 2 enregistré : vente n° 1 annulée, -30.19 euros.\n"
            "Cagnotte du client 3 : 5.00 euros rendus, 3.02 euros de crédit repris, nouveau "
            "solde 48.30 euros.\n")
        # The balance is the one before the sale; the other clients' lines are untouched.
        self.assertEqual(self.magasin.fichier("client.txt"), b"3 48.30 0\n4 5.00 1\n5 0.00 0\n")
        avoir = enregistrements(self.magasin.fichier("ventes.txt"))[-1]
        self.assertEqual(avoir[:2], ["2", "avoir:1"])
        self.assertEqual(avoir[4:10], ["3", "-30.19", "-5.00", "-25.19", "-3.02", "48.30"])
        self.assertEqual(avoir[10], "0.00")  # the grand total nets the sale
        self.assertEqual(avoir[12].split(",")[0].split(":")[:4], ["1001", "-3", "8.90", "-26.70"])
        self.assertIn("2 enregistrements (1 ventes, 1 avoirs, 0 clôtures)", self.magasin.integre())
        # Its receipt, as a sale's, marked on its second line.
        imprime = lire(ticket).decode().split("\n")
        self.assertEqual(imprime[1].strip(), "AVOIR")
        self.assertIn("-30.19", "\n".join(imprime))

    def test_cagnotte_apres_avoir(self):
        # (what happens to the register after the sale, the balance after the credit note,
        # the credit taken back, the record's cagnotte)
        cas = [
            ("unchanged", None, "0.00", "-0.89", "0.00"),
            ("spent in part: never below 0", "5 0.50 0\n", "0.00", "-0.50", "0.00"),
            ("grown since", "5 10.00 0\n", "9.11", "-0.89", "9.11"),
        ]
        for nom, ligne, solde, repris, cagnotte in cas:
            with self.subTest(nom):
                magasin = Magasin()
                self.addCleanup(magasin.supprimer)
                vente = magasin.vendre(VISITE_SANS_DEDUCTION)
                self.assertEqual(vente[8], "0.89")
                if ligne:
                    magasin.ecrire("client.txt", "3 48.30 0\n4 5.00 1\n" + ligne)
                statut, _, erreurs = magasin.responsable("annuler", vente[0])
                self.assertEqual((statut, erreurs), (0, ""))
                self.assertEqual(magasin.fichier("client.txt").decode().splitlines()[-1],
                                 "5 %s 0" % solde)
                avoir = enregistrements(magasin.fichier("ventes.txt"))[-1]
                self.assertEqual((avoir[8], avoir[9]), (repris, cagnotte))
                magasin.integre()

    def test_client_supprime_depuis(self):
        vente = self.magasin.vendre()
        self.magasin.ecrire("client.txt", "4 5.00 1\n5 0.00 0\n")
        # The program's --ticket, before the command's word, is its printer too.
        ticket = os.path.join(self.magasin.dossier, "imprimante")
        statut, sortie, erreurs = self.magasin.responsable("--ticket", ticket, "annuler",
                                                           vente[0])
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertIn("Ticket n° 2", lire(ticket).decode())
        self.assertIn("Le client 3 n'est plus enregistré : aucune cagnotte n'a été modifiée.\n",
                      sortie)
        self.assertEqual(self.magasin.fichier("client.txt"), b"4 5.00 1\n5 0.00 0\n")
        avoir = enregistrements(self.magasin.fichier("ventes.txt"))[-1]
        self.assertEqual((avoir[8], avoir[9]), ("0.00", "-"))
        self.magasin.integre()

    def test_registre_lu_en_partie(self):
        # A client past a line the register cannot read, or past the shop's capacity, is not
        # a client gone: the credit note is refused rather than given back to no account.
        vente = self.magasin.vendre()
        plein = "".join("%d 1.00 0\n" % n for n in range(10, 110))  # the capacity's 100
        for registre in ("x y z\n3 46.32 0\n", plein + "3 46.32 0\n"):
            with self.subTest(registre=registre[:20]):
                self.magasin.ecrire("client.txt", registre)
                self.refuse(["annuler", vente[0]], motif=r"client 3 n'y est pas trouvé")

    def test_refus(self):
        self.magasin.vendre()
        self.assertEqual(self.magasin.responsable("annuler", "1")[0], 0)
        cas = [  # arguments, input, status, error line
            (["annuler", "9"], MOT_DE_PASSE, 1, r"\b9\b"),
            (["annuler", "1"], MOT_DE_PASSE, 1, r"\b1\b"),  # cancelled already
            (["annuler", "2"], MOT_DE_PASSE, 1, r"\b2\b"),  # a credit note
            (["annuler", "1"], b"magasim\n", 1, "mot de passe refusé"),
            (["annuler", "1"], b"", 1, None),  # the end of input at the password
            (["annuler"], b"", 2, "usage"),
            (["annuler", "0"], b"", 2, "usage"),
            (["annuler", "1", "2"], b"", 2, "usage"),
            (["annuler", "x"], b"", 2, "usage"),
        ]
        for arguments, entree, statut, motif in cas:
            with self.subTest(arguments=arguments, entree=entree):
                self.refuse(arguments, entree, statut, motif)
        self.magasin.integre()

    def test_visite_en_cours(self):
        """A kiosk's visit under way for the client keeps the credit note's balance: its save
        adds its own change to the balance it finds."""
        self.magasin.vendre()
        environnement = dict(os.environ, MAGASIN_POSTE=POSTE, TZ=UTC)
        environnement.pop("MAGASIN_TICKET", None)
        visite = subprocess.Popen([PROGRAM, "-C", self.magasin.dossier], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=environnement)
        visite.stdin.write(b"2\n3\n0\n200\n100\n")
        visite.stdin.flush()
        vu = b""
        while b"Vous choisissez: " not in vu:
            morceau = visite.stdout.read1(65536)
            self.assertTrue(morceau, vu)
            vu += morceau
        statut, _, erreurs = self.magasin.responsable("annuler", "1")
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertEqual(self.magasin.fichier("client.txt").split(b"\n")[0], b"3 48.30 0")
        # 1 x 1001 (8.90, 0.89 of credit), nothing deducted.
        _, erreurs = visite.communicate(b"3\n1001\n1\n9\n0\n", timeout=TIMEOUT_S)
        self.assertEqual((visite.returncode, erreurs), (0, b""))
        self.assertEqual(self.magasin.fichier("client.txt").split(b"\n")[0], b"3 49.19 0")
        self.magasin.integre()

    def test_journal_refuse(self):
        """A ledger of the first format takes no credit note nor closure; an altered one is
        refused whole: nothing is written."""
        premier = journal.construire(CLE, [{
            "client": 3, "lignes": [(1001, 1, "8.90", "8.90")], "total": "8.90",
            "deduit": "0.00", "cagnotte": "49.19", "date": jour(-1) + "T10:00:00+00:00",
            "poste": POSTE}])
        vendu = Magasin()
        self.addCleanup(vendu.supprimer)
        vendu.vendre()
        ventes = vendu.fichier("ventes.txt").decode()
        altere = ventes.replace("\t30.19\t", "\t30.18\t", 1).encode()
        for nom, octets, cle, motif in (("first format", premier, CLE, None),
                                        ("altered", altere, vendu.fichier("cle-ventes"),
                                         "altéré à la ligne 2")):
            for arguments in (["annuler", "1"], ["cloturer", jour(-1)]):
                with self.subTest(nom, commande=arguments[0]):
                    magasin = Magasin()
                    self.addCleanup(magasin.supprimer)
                    with open(os.path.join(magasin.donnee, "ventes.txt"), "wb") as f:
                        f.write(octets)
                    with open(os.path.join(magasin.donnee, "cle-ventes"), "wb") as f:
                        f.write(cle)
                    self.magasin = magasin
                    self.refuse(arguments, motif=motif)

    def test_imprimante_en_panne(self):
        vente = self.magasin.vendre()
        statut, _, erreurs = self.magasin.responsable(
            "annuler", vente[0], env={"MAGASIN_TICKET": "/dossier/absent/imprimante"})
        self.assertEqual(statut, 0)
        self.assertEqual(erreurs, "Ticket non imprimé (No such file or directory).\n")
        self.assertEqual(enregistrements(self.magasin.fichier("ventes.txt"))[-1][1], "avoir:1")


class Clotures(Cas):
    def test_journees(self):
        hier, aujourdhui, demain = jour(-1), jour(0), jour(1)
        self.magasin.vendre(tz=VEILLE)
        self.magasin.vendre(VISITE_SANS_DEDUCTION, tz=VEILLE)
        self.assertEqual(self.magasin.responsable("annuler", "1")[0], 0)
        # Today is not closed while yesterday holds records; tomorrow is not over.
        self.refuse(["cloturer", aujourdhui], motif=hier)
        self.refuse(["cloturer", demain])
        # A day before any record is closed with zeros.
        statut, sortie, erreurs = self.magasin.responsable("cloturer", jour(-3))
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertIn("Clôture de la journée du %s enregistrée (n° 4).\n" % jour(-3), sortie)
        self.assertIn("Ventes : 0, avoirs : 0, total TTC 0.00 euros", sortie)
        self.refuse(["cloturer", jour(-3)], motif=jour(-3))  # closed already
        self.refuse(["cloturer", jour(-4)])  # earlier than the last closed
        # Yesterday by default: its two sales and the credit note made today are apart.
        statut, sortie, erreurs = self.magasin.responsable("cloturer")
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertIn("Clôture de la journée du %s enregistrée (n° 5).\n" % hier, sortie)
        self.assertIn("Ventes : 2, avoirs : 0, total TTC 39.09 euros ; payé par les cagnottes "
                      "5.00 euros, reste à encaisser 34.09 euros.\n", sortie)
        self.assertIn("TVA 20 % : HT 32.58, TVA 6.51, TTC 39.09 euros.\n", sortie)
        self.assertIn("Poste %s :\n" % POSTE, sortie)
        self.assertIn("Grand total perpétuel : 8.90 euros.\n", sortie)
        cloture = enregistrements(self.magasin.fichier("ventes.txt"))[-1]
        self.assertEqual(cloture[1], "cloture:" + hier)
        # Today: the credit note alone.
        statut, sortie, _ = self.magasin.responsable("cloturer", aujourdhui)
        self.assertEqual(statut, 0)
        self.assertIn("Ventes : 0, avoirs : 1, total TTC -30.19 euros", sortie)
        self.magasin.integre()
        # The till's clock in a closed day: the checkout's save fails, nothing recorded.
        avant = self.magasin.etat()
        statut, _, erreurs = self.magasin.lancer(entree=VISITE)
        self.assertEqual(erreurs, "Journée du %s déjà clôturée : vérifiez l'horloge de ce "
                         "poste.\n%s" % (aujourdhui, ECHEC_CAISSE))
        self.assertEqual(self.magasin.etat(), avant)
        # So is a credit note.
        self.refuse(["annuler", "2"])
        self.magasin.integre()

    def test_mois_et_annee(self):
        mois, dernier = mois_precedent()
        annee = dernier[:4]
        self.magasin.vendre()
        self.refuse(["cloturer", "--mois", mois], motif=mois)  # its days are not closed
        self.refuse(["cloturer", "--annee", annee])
        self.assertEqual(self.magasin.responsable("cloturer", dernier)[0], 0)
        statut, sortie, erreurs = self.magasin.responsable("cloturer", "--mois", mois)
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertIn("Clôture du mois %s enregistrée (n° 3).\n" % mois, sortie)
        self.refuse(["cloturer", "--mois", mois], motif=mois)  # closed already
        self.refuse(["cloturer", "--mois", jour(0)[:7]])  # not over
        if int(annee) < datetime.date.today().year:  # January: the year is over
            self.assertEqual(self.magasin.responsable("cloturer", "--annee", annee)[0], 0)
        self.assertEqual(self.magasin.responsable("cloturer", "--annee", str(int(annee) - 1))[0],
                         0)
        self.refuse(["cloturer", "--annee", jour(0)[:4]])  # not over
        self.magasin.integre()

    def test_usage(self):
        self.magasin.vendre()
        for arguments in (["2026-02-30"], ["2026-1-01"], ["--mois"], ["--mois", "2026-13"],
                          ["--annee", "26"], ["--jour", "2026-01-01"], ["2026-01-01", "x"]):
            with self.subTest(arguments=arguments):
                self.refuse(["cloturer", *arguments], b"", 2, "usage")
        self.refuse(["cloturer", jour(-5)], b"magasim\n", 1, "mot de passe refusé")
        self.refuse(["cloturer", jour(-5)], b"", 1)

    def test_sans_journal(self):
        avant = sorted(n for n in os.listdir(self.magasin.donnee) if not n.startswith("."))
        statut, _, erreurs = self.magasin.responsable("cloturer", jour(-1))
        self.assertEqual(statut, 1)
        self.assertTrue(erreurs.endswith("\n"), erreurs)
        statut, _, erreurs = self.magasin.responsable("annuler", "1")
        self.assertEqual(statut, 1)
        self.assertEqual(sorted(n for n in os.listdir(self.magasin.donnee)
                                if not n.startswith(".")), avant)


class Archives(Cas):
    def test_archive_verifiee_seule(self):
        mois, dernier = mois_precedent()
        self.magasin.vendre()
        self.refuse(["archiver", mois], motif=mois)  # not closed
        self.assertFalse(os.path.exists(os.path.join(self.magasin.dossier,
                                                     "magasin-%s.tar" % mois)))
        self.assertEqual(self.magasin.responsable("cloturer", dernier)[0], 0)
        self.assertEqual(self.magasin.responsable("cloturer", "--mois", mois)[0], 0)
        statut, sortie, erreurs = self.magasin.responsable("archiver", mois)
        self.assertEqual((statut, erreurs), (0, ""))
        chemin = os.path.join(os.path.realpath(self.magasin.dossier), "magasin-%s.tar" % mois)
        self.assertEqual(sortie, "Entrer le mot de passe responsable : %s\n" % chemin)
        self.assertEqual([n for n in os.listdir(self.magasin.dossier) if ".tar" in n],
                         ["magasin-%s.tar" % mois])  # no temporary left
        # Checked alone, from another folder, with the shop's key.
        ailleurs = tempfile.mkdtemp(prefix="magasin-archive-")
        self.addCleanup(shutil.rmtree, ailleurs, True)
        copie = os.path.join(ailleurs, "copie.tar")
        shutil.copy(chemin, copie)
        statut, sortie, erreurs = self.magasin.lancer("verifier", "--archive", copie,
                                                      cwd=ailleurs)
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertRegex(sortie, r"\AArchive intègre : ")
        # With the key alone, the ledger put away.
        os.mkdir(os.path.join(ailleurs, "donnee"))
        shutil.copy(os.path.join(self.magasin.donnee, "cle-ventes"),
                    os.path.join(ailleurs, "donnee"))
        fait = subprocess.run([PROGRAM, "-C", ailleurs, "verifier", "--archive", copie],
                              capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        octets = lire(copie)
        # One byte altered anywhere that matters: the records, the signature, a header.
        debut = octets.index(b"magasin-ventes-2")
        for position in (debut, debut + 40, octets.index(b"cloture:"), 0, 124, len(
                octets.rstrip(b"\0")) - 3):
            with self.subTest(position=position):
                altere = bytearray(octets)
                altere[position] ^= 0x01
                with open(copie, "wb") as f:
                    f.write(altere)
                statut, sortie, erreurs = self.magasin.lancer("verifier", "--archive", copie)
                self.assertEqual((statut, sortie), (1, ""))
                self.assertRegex(erreurs, r"\AArchive .* altérée : [^\n]+\.\n\Z")
        for arguments, statut in ((["verifier", "--archive"], 2),
                                  (["verifier", "--archive", copie, "x"], 2),
                                  (["verifier", "--archive", os.path.join(ailleurs, "absent")], 1),
                                  (["archiver"], 2), (["archiver", "2026-13"], 2)):
            with self.subTest(arguments=arguments):
                self.refuse(arguments, b"", statut)


    def test_archive_plus_grande_que_la_memoire(self):
        # A file given by mistake that the program cannot hold in memory: an error line.
        if SANS_STRACE:
            self.skipTest("the sanitizer build's shadow memory does not start under a limit")
        gros = os.path.join(self.magasin.dossier, "disque.img")
        with open(gros, "wb") as f:
            f.truncate(4 << 30)  # sparse: nothing written to the disk
        statut, sortie, erreurs = self.magasin.lancer(
            "verifier", "--archive", gros,
            avant=["sh", "-c", 'ulimit -v 1000000 && exec "$0" "$@"'])
        self.assertEqual((statut, sortie), (1, ""))
        self.assertRegex(erreurs, r"\Amagasin verifier : impossible de lire « .* » : [^\n]+\n\Z")

    def test_mois_clos_apres_le_suivant(self):
        # The first day of this month closed before last month: the archive of last month
        # leaves that closure out, and its month closure carries the later last day closed.
        mois, dernier = mois_precedent()
        premier = (datetime.date.fromisoformat(dernier) + datetime.timedelta(days=1)).isoformat()
        self.magasin.vendre()
        for arguments in ([dernier], [premier], ["--mois", mois]):
            self.assertEqual(self.magasin.responsable("cloturer", *arguments)[0], 0, arguments)
        statut, _, erreurs = self.magasin.responsable("archiver", mois)
        self.assertEqual((statut, erreurs), (0, ""))
        statut, sortie, erreurs = self.magasin.lancer(
            "verifier", "--archive", os.path.join(self.magasin.dossier, "magasin-%s.tar" % mois))
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertRegex(sortie, r"\AArchive intègre : ")


class SurBase(AvecServeur, unittest.TestCase):
    """The commands on a base of a private server, as on files: the same records and
    balances, the same refusals (skipped without PostgreSQL)."""

    def test_avoir_clotures_archive(self):
        magasin = Magasin(conninfo=self.serveur.schema("comptes"))
        self.addCleanup(magasin.supprimer)
        self.magasin = magasin
        magasin.vendre(tz=VEILLE)
        statut, sortie, erreurs = magasin.responsable("annuler", "1")
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertIn("nouveau solde 48.30 euros.\n", sortie)
        self.assertEqual(magasin.fichier("client.txt"), CLIENTS.encode())
        for arguments, motif in ((["annuler", "1"], r"\b1\b"), (["annuler", "2"], r"\b2\b"),
                                 (["cloturer", jour(0)], jour(-1)), (["cloturer", jour(1)], None)):
            with self.subTest(arguments=arguments):
                statut, _, erreurs = magasin.responsable(*arguments)
                self.assertEqual(statut, 1)
                if motif:
                    self.assertRegex(erreurs, motif)
        mois, dernier = mois_precedent()
        for arguments in ([dernier], ["--mois", mois], [jour(-1)], [jour(0)]):
            with self.subTest(arguments=arguments):
                statut, _, erreurs = magasin.responsable("cloturer", *arguments)
                self.assertEqual((statut, erreurs), (0, ""))
        avant = magasin.fichier("ventes.txt")
        statut, _, erreurs = magasin.lancer(entree=VISITE)
        self.assertEqual(erreurs.splitlines()[0], "Journée du %s déjà clôturée : vérifiez "
                         "l'horloge de ce poste." % jour(0))
        self.assertEqual(magasin.fichier("ventes.txt"), avant)
        natures = [e[1] for e in enregistrements(avant)]
        self.assertEqual(natures, ["vente", "avoir:1", "cloture:" + dernier, "cloture:" + mois,
                                   "cloture:" + jour(-1), "cloture:" + jour(0)])
        magasin.integre()
        statut, sortie, erreurs = magasin.responsable("archiver", mois)
        self.assertEqual((statut, erreurs), (0, ""))
        archive = os.path.join(os.path.realpath(magasin.dossier), "magasin-%s.tar" % mois)
        statut, sortie, erreurs = magasin.lancer("verifier", "--archive", archive)
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertRegex(sortie, r"\AArchive intègre : ")

    def test_journal_sans_enregistrement_ni_cle(self):
        """A ledger imported with its first line only has no key until its first checkout:
        a closure before it is refused, and the checkouts go on."""
        magasin = Magasin(conninfo=self.serveur.schema("entete"), ventes=journal.ENTETE_2)
        self.addCleanup(magasin.supprimer)
        statut, _, erreurs = magasin.responsable("cloturer", jour(-1))
        self.assertEqual((statut, erreurs),
                         (1, "Journal des ventes : aucune vente enregistrée ; rien à clôturer.\n"))
        self.assertEqual(magasin.vendre()[:2], ["1", "vente"])
        magasin.integre()


class Coupures(unittest.TestCase):
    """A credit note or a closure killed on entering each of its system calls that write or
    put a file in place: the next run (verifier, which completes a recorded commit) finds the
    old ledger and register, or the new record and the balance it gives, never one without
    the other, and the ledger whole."""

    APPELS = ("openat", "write", "pwrite64", "ftruncate", "fsync", "fdatasync", "rename",
              "renameat2", "link", "linkat", "unlink", "unlinkat")

    def copie(self, source):
        magasin = Magasin()
        self.addCleanup(magasin.supprimer)
        shutil.rmtree(magasin.donnee)
        shutil.copytree(source, magasin.donnee)
        return magasin

    def appels(self, source, arguments):
        """How many times the command on source calls each name."""
        magasin = self.copie(source)
        trace = os.path.join(magasin.dossier, "appels")
        statut, _, erreurs = magasin.responsable(
            *arguments, avant=["strace", "-f", "-qq", "-o", trace, "-e",
                               "trace=" + ",".join(self.APPELS)])
        self.assertEqual(statut, 0, erreurs)
        nombres = {}
        with open(trace) as f:
            for ligne in f:
                trouve = re.match(r"^\d+ +([a-z0-9_]+)\(", ligne)
                if trouve:
                    nombres[trouve[1]] = nombres.get(trouve[1], 0) + 1
        return nombres

    def test_tout_ou_rien(self):
        if SANS_STRACE:
            self.skipTest("not under strace in this build")
        exiger_outils({"strace": "strace"})
        modele = Magasin()
        self.addCleanup(modele.supprimer)
        modele.vendre()
        source = os.path.join(modele.dossier, "source")
        shutil.copytree(modele.donnee, source)
        ventes, clients = modele.etat()
        cas = [  # the command, its record's nature, the register it leaves
            (["annuler", "1"], "avoir:1", b"3 48.30 0\n4 5.00 1\n5 0.00 0\n"),
            (["cloturer", jour(-1)], "cloture:" + jour(-1), clients),
        ]
        for arguments, nature, registre in cas:
            etats = {"old": 0, "new": 0}
            for nom, n in sorted(self.appels(source, arguments).items()):
                for k in range(1, n + 1):
                    with self.subTest(commande=arguments[0], appel=nom, rang=k):
                        magasin = self.copie(source)
                        magasin.responsable(
                            *arguments,
                            avant=["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   "trace=" + nom, "-e",
                                   "inject=%s:signal=SIGKILL:when=%d" % (nom, k)])
                        magasin.integre()
                        trouve = magasin.etat()
                        if trouve == (ventes, clients):
                            etats["old"] += 1
                        else:
                            self.assertEqual(trouve[1], registre)
                            self.assertTrue(trouve[0].startswith(ventes))
                            self.assertEqual([e[1] for e in enregistrements(trouve[0])],
                                             ["vente", nature])
                            etats["new"] += 1
                        self.assertFalse(os.path.exists(os.path.join(magasin.donnee,
                                                                     ".journal")))
                        magasin.supprimer()
            self.assertGreater(etats["old"], 0, (arguments, etats))
            self.assertGreater(etats["new"], 0, (arguments, etats))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if sys.argv[1:2] in (["avec-strace"], ["sans-strace"]):
        SANS_STRACE = sys.argv.pop(1) == "sans-strace"
    unittest.main(verbosity=2)

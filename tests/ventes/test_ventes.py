#!/usr/bin/env python3
"""The sales ledger: its check finds every alteration, the checkout's record chains and never
rewrites a bad ledger, the reports and the export say exactly the ledger's figures.
Ledgers are built with journal.py, an independent model of the format, which in turn checks
the records that the program writes.
Usage: test_ventes.py PILOTE [COMMANDES]: PILOTE records sales (vendre) and runs the
commands, unless COMMANDES (the program) is given to run verifier and ventes.
"""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journal  # noqa: E402

PILOTE = COMMANDES = None
CLE = bytes(range(32))
VENTES = [
    {"client": 1, "lignes": [(1001, 2, "8.90", "17.80"), (1002, 1, "3.49", "3.49")],
     "total": "21.29", "deduit": "0.00", "cagnotte": "14.63",
     "date": "2026-12-23T09:15:00+01:00", "poste": "caisse1"},
    {"client": 2, "lignes": [], "total": "0.00", "deduit": "0.00", "cagnotte": "0.00",
     "date": "2026-12-23T18:40:12+01:00", "poste": "caisse2"},
    {"client": 1, "lignes": [(1001, 1, "8.90", "8.90")], "total": "8.90", "deduit": "5.00",
     "cagnotte": "10.52", "date": "2026-12-24T10:02:03+01:00", "poste": "caisse1"},
    {"client": 2, "lignes": [(1002, 10, "3.49", "34.90")], "total": "34.90", "deduit": "0.00",
     "cagnotte": "3.49", "date": "2026-12-24T11:30:00+01:00", "poste": "caisse2"},
]
ALTERE = re.compile(r"Journal des ventes altéré à la ligne (\d+) \(vente (\d+)\) : [^\n]+\.\n\Z")
FIN_ALTEREE = re.compile(r"Journal des ventes altéré à la fin : [^\n]+ ; « magasin verifier » "
                         r"dit où\.\n\Z")
CLE_ILLISIBLE = "Journal des ventes : clé donnee/cle-ventes illisible (%s).\n"


def lignes_fixture():
    return journal.construire(CLE, VENTES).decode().splitlines(keepends=True)


def chiffre_change(ligne, champ):
    """The line with the first digit of field champ changed, or None without a digit."""
    champs = ligne.rstrip("\n").split("\t")
    m = re.search(r"\d", champs[champ])
    if not m:
        return None
    i = m.start()
    champs[champ] = champs[champ][:i] + str((int(champs[champ][i]) + 1) % 10) + \
        champs[champ][i + 1:]
    return "\t".join(champs) + "\n"


def insertion_sans_cle(lignes, apres):
    """A record after line apres (a record) that looks right, its fingerprint a plain SHA-256."""
    precedent = lignes[apres].rstrip("\n").split("\t")
    numero, cumul = int(precedent[0]) + 1, journal.centimes(precedent[8]) + 500
    texte = "\t".join([str(numero), "2026-12-24T12:00:00+01:00", "caisse1", "1", "5.00", "0.00",
                       "5.00", "1.00", journal.euros(cumul), "1001:1:5.00:5.00"])
    faux = hashlib.sha256((precedent[10] + texte).encode()).hexdigest()
    return lignes[:apres + 1] + [texte + "\t" + faux + "\n"] + lignes[apres + 1:]


def alterations():
    """(name, altered ledger lines, line of the first fault, seen by a checkout's tail read)."""
    L = lignes_fixture()
    dernier = len(L) - 1
    cas = []
    for n in range(1, len(L)):
        for champ, nom in enumerate(journal.CHAMPS):
            ligne = chiffre_change(L[n], champ)
            # The last record is checked against what it chains to in the one before.
            en_queue = n == dernier or (n == dernier - 1 and nom in ("numero", "cumul",
                                                                     "empreinte"))
            if ligne:
                cas.append(("digit of %s in record %d" % (nom, n), L[:n] + [ligne] + L[n + 1:],
                            n + 1, en_queue))
    cas += [
        ("header's version", ["magasin-ventes-2" + L[0][16:]] + L[1:], 1, False),
        ("first record removed", L[:1] + L[2:], 2, False),
        ("a middle record removed", L[:2] + L[3:], 3, False),
        ("two records swapped", L[:2] + [L[3], L[2]] + L[4:], 3, True),
        ("two first records swapped", L[:1] + [L[2], L[1]] + L[3:], 2, False),
        ("the last two swapped", L[:3] + [L[4], L[3]], 4, True),
        ("inserted in the middle with SHA-256", insertion_sans_cle(L, 1), 3, False),
        ("appended with SHA-256", insertion_sans_cle(L, dernier), dernier + 2, True),
        ("last line cut short", L[:-1] + [L[-1][:-10]], dernier + 1, True),
        ("a middle line cut short", L[:2] + [L[2][:-6] + "\n"] + L[3:], 3, False),
        ("a byte appended", L + ["x"], dernier + 2, True),
        ("a line end appended", L + ["\n"], dernier + 2, True),
        ("emptied", [], 1, True),
    ]
    return cas


class Dossier(unittest.TestCase):
    def setUp(self):
        self.travail = tempfile.mkdtemp(prefix="magasin-ventes-")
        self.donnee = os.path.join(self.travail, "donnee")
        os.mkdir(self.donnee)

    def tearDown(self):
        shutil.rmtree(self.travail, ignore_errors=True)

    def ecrire(self, nom, octets):
        with open(os.path.join(self.donnee, nom), "wb") as f:
            f.write(octets)

    def lire(self, nom):
        with open(os.path.join(self.donnee, nom), "rb") as f:
            return f.read()

    def lancer(self, *arguments, env=None, programme=None):
        programme = programme or (COMMANDES if arguments[0] != "vendre" else PILOTE)
        fait = subprocess.run([programme, "-C", self.travail] + list(arguments),
                              capture_output=True, timeout=20, env=env)
        return fait.returncode, fait.stdout.decode(), fait.stderr.decode()

    def vendre(self, *arguments, env=None):
        return self.lancer("vendre", *arguments, env=env)


class Alterations(Dossier):
    def test_chaque_alteration_est_trouvee_a_sa_ligne(self):
        for nom, lignes, ligne, en_queue in alterations():
            with self.subTest(nom):
                octets = "".join(lignes).encode()
                self.ecrire("ventes.txt", octets)
                self.ecrire("cle-ventes", CLE)
                with self.assertRaises(journal.Altere) as modele:
                    journal.verifier(self.donnee)
                self.assertEqual(modele.exception.ligne, ligne)
                for commande in (["verifier"], ["ventes"], ["ventes", "--csv"]):
                    statut, sortie, erreurs = self.lancer(*commande)
                    self.assertEqual((statut, sortie), (1, ""), commande)
                    m = ALTERE.match(erreurs)
                    self.assertTrue(m, erreurs)
                    self.assertEqual((int(m[1]), int(m[2])), (ligne, ligne - 1))
                # A checkout reads the tail only: it refuses what it sees there, and never
                # rewrites what was before.
                statut, _, erreurs = self.vendre("1", "1.00", "0", "0", "1001:1:1.00:1.00")
                if en_queue:
                    self.assertEqual(statut, 1)
                    self.assertRegex(erreurs, FIN_ALTEREE)
                    self.assertEqual(self.lire("ventes.txt"), octets)
                else:
                    self.assertEqual(statut, 0, erreurs)
                    self.assertTrue(self.lire("ventes.txt").startswith(octets))

    def test_une_autre_cle_ne_verifie_rien(self):
        self.ecrire("ventes.txt", journal.construire(CLE, VENTES))
        self.ecrire("cle-ventes", bytes(32))
        statut, _, erreurs = self.lancer("verifier")
        self.assertEqual(statut, 1)
        self.assertEqual(ALTERE.match(erreurs)[1], "2")


class Cle(Dossier):
    def test_cle_absente_ou_mauvaise(self):
        for nom, cle, raison in (("missing", None, "No such file or directory"),
                                 ("short", CLE[:31], "elle n'a pas 32 octets"),
                                 ("a folder", "dossier", "Is a directory")):
            with self.subTest(nom):
                octets = journal.construire(CLE, VENTES)
                self.ecrire("ventes.txt", octets)
                chemin = os.path.join(self.donnee, "cle-ventes")
                shutil.rmtree(chemin, ignore_errors=True)
                if os.path.exists(chemin):
                    os.unlink(chemin)
                if cle == "dossier":
                    os.mkdir(chemin)
                elif cle is not None:
                    self.ecrire("cle-ventes", cle)
                for commande in (("verifier",), ("vendre", "1", "0", "0", "0")):
                    self.assertEqual(self.lancer(*commande)[::2], (1, CLE_ILLISIBLE % raison))
                self.assertEqual(self.lire("ventes.txt"), octets)

    def test_cle_creee_avec_le_premier_enregistrement_et_jamais_remplacee(self):
        self.assertEqual(self.vendre("1", "0", "0", "0"), (0, "", ""))
        cle = self.lire("cle-ventes")
        self.assertEqual(len(cle), 32)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.donnee, "cle-ventes")).st_mode),
                         0o600)
        # The ledger archived away, its key left: a new ledger chains with that key.
        os.unlink(os.path.join(self.donnee, "ventes.txt"))
        self.assertEqual(self.vendre("2", "0", "0", "0")[0], 0)
        self.assertEqual(self.lire("cle-ventes"), cle)
        self.assertEqual(len(journal.verifier(self.donnee)), 1)


class Enregistrements(Dossier):
    def test_les_enregistrements_du_programme_verifient_avec_le_modele(self):
        ventes = [  # client, total, deduit, cagnotte, lines; what the record holds
            (("3", "26.7", "5", "1.23", "1001:3:8.9:26.7"), ("26.70", "5.00", "21.70", "1.23")),
            (("4", "0", "0", "12.5"), ("0.00", "0.00", "0.00", "12.50")),
            (("1", "20.39", "20.39", "-0.001", "1001:1:8.9:8.9", "1002:3:3.83:11.49"),
             ("20.39", "20.39", "0.00", "0.00")),
            (("7", "300000.5", "0", "30000.05", "5:100000:3.0000050:300000.5"),
             ("300000.50", "0.00", "300000.50", "30000.05")),
        ]
        for arguments, _ in ventes:
            self.assertEqual(self.vendre(*arguments), (0, "", ""))
        lus = journal.verifier(self.donnee)
        self.assertEqual(len(lus), len(ventes))
        for r, (arguments, figures) in zip(lus, ventes):
            self.assertEqual(r["client"], int(arguments[0]))
            self.assertEqual(tuple(journal.euros(r[c]) for c in ("total", "deduit", "reste",
                                                                  "cagnotte")), figures)
            self.assertEqual(len(r["lignes"]), len(arguments) - 4)
        self.assertEqual(self.lancer("verifier")[0], 0)

    def test_poste_et_fuseau(self):
        cas = [  # MAGASIN_POSTE, TZ; the till's name and the offset recorded
            ("Caisse 2", "UTC0", "Caisse_2", "+00:00"),
            ("a\tb;c:d,e\nf", "CET-1", "a_b_c_d_e_f", "+01:00"),
            ("Entrée", "<-0330>3:30", "Entr__e", "-03:30"),
            ("x" * 100, "UTC0", "x" * 64, "+00:00"),
            ("", "UTC0", "-", "+00:00"),
        ]
        for numero, (poste, tz, attendu, decalage) in enumerate(cas):
            env = dict(os.environ, MAGASIN_POSTE=poste, TZ=tz)
            self.assertEqual(self.vendre(str(numero), "0", "0", "0", env=env)[0], 0)
            r = journal.verifier(self.donnee)[-1]
            self.assertEqual(r["poste"], attendu)
            self.assertEqual(r["date"][19:], decalage)
        # Without MAGASIN_POSTE, the host name.
        env = {k: v for k, v in os.environ.items() if k != "MAGASIN_POSTE"}
        self.assertEqual(self.vendre("9", "0", "0", "0", env=env)[0], 0)
        hote = re.sub(r"[^A-Za-z0-9._-]", "_", os.uname().nodename)[:64]
        self.assertEqual(journal.verifier(self.donnee)[-1]["poste"], hote)

    def test_journal_qui_n_est_pas_un_fichier(self):
        for nom, creer, raison in (("a folder", os.mkdir, "Is a directory"),
                                   ("a FIFO", os.mkfifo, "Invalid argument")):
            with self.subTest(nom):
                chemin = os.path.join(self.donnee, "ventes.txt")
                creer(chemin)
                self.ecrire("cle-ventes", CLE)
                attendu = "Journal des ventes : donnee/ventes.txt illisible (%s).\n" % raison
                self.assertEqual(self.vendre("1", "0", "0", "0")[::2], (1, attendu))
                self.assertEqual(self.lancer("verifier")[::2], (1, attendu))
                (os.rmdir if nom == "a folder" else os.unlink)(chemin)

    def test_un_montant_qui_ne_peut_etre_enregistre(self):
        for total in ("inf", "nan", "1e14"):
            statut, _, erreurs = self.vendre("1", total, "0", "0")
            self.assertEqual(statut, 1, total)
            self.assertIn("ne peut pas être enregistré", erreurs)
        self.assertFalse(os.path.exists(os.path.join(self.donnee, "ventes.txt")))


class PlusieursPostes(Dossier):
    def test_postes_et_rapports_en_meme_temps(self):
        # Tills append while reports read: one chain with no gap or repeat, every sale once,
        # and no report ever sees a half-written record.
        postes, ventes = 3, 40
        vendeurs = []
        for p in range(postes):
            script = "".join('"$0" -C "$1" vendre %d %d.00 0 0 %d:1:%d.00:%d.00 || exit 1\n'
                             % (p, v, v, v, v) for v in range(1, ventes + 1))
            vendeurs.append(subprocess.Popen(["sh", "-c", script, PILOTE, self.travail],
                                             env=dict(os.environ, MAGASIN_POSTE="p%d" % p),
                                             stderr=subprocess.PIPE))
        lectures = 0
        while any(v.poll() is None for v in vendeurs):
            for commande in (["verifier"], ["ventes", "--csv"]):
                self.assertEqual(self.lancer(*commande)[::2], (0, ""), commande)
                lectures += 1
        self.assertGreater(lectures, 2)
        for v in vendeurs:
            self.assertEqual(v.communicate()[1], b"")
            self.assertEqual(v.returncode, 0)
        lus = journal.verifier(self.donnee)
        self.assertEqual(sorted((r["poste"], r["client"], r["total"]) for r in lus),
                         sorted(("p%d" % p, p, 100 * v) for p in range(postes)
                                for v in range(1, ventes + 1)))


class Rapports(Dossier):
    def setUp(self):
        super().setUp()
        self.ecrire("ventes.txt", journal.construire(CLE, VENTES))
        self.ecrire("cle-ventes", CLE)

    def test_verifier(self):
        derniere = journal.verifier(self.donnee)[-1]["empreinte"]
        self.assertEqual(self.lancer("verifier"), (
            0, "Journal des ventes intègre : 4 ventes, du 2026-12-23 au 2026-12-24, total 65.09 "
               "euros, dernière empreinte %s.\n" % derniere[:16], ""))

    def test_sans_journal(self):
        os.unlink(os.path.join(self.donnee, "ventes.txt"))
        for commande, sortie in ((["verifier"], "Aucune vente enregistrée.\n"),
                                 (["ventes"], "Aucune vente enregistrée.\n"),
                                 (["ventes", "--csv"], ENTETE_VENTES_CSV + "\n"),
                                 (["ventes", "--csv", "--lignes"], ENTETE_LIGNES_CSV + "\n")):
            self.assertEqual(self.lancer(*commande), (0, sortie, ""))

    def test_journees_et_periode(self):
        statut, sortie, erreurs = self.lancer("ventes")
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertEqual(sortie, JOURNEES)
        self.assertLessEqual(max(len(ligne) for ligne in sortie.splitlines()), 80)
        statut, sortie, _ = self.lancer("ventes", "--du", "2026-12-24")
        self.assertEqual(sortie, JOURNEES[JOURNEES.index("Journée du 2026-12-24"):
                                          JOURNEES.index("Période")] + PERIODE_24)
        statut, sortie, _ = self.lancer("ventes", "--du=2026-12-25")
        self.assertEqual(sortie, "Aucune vente dans la période.\n" + DERNIERE)

    def test_export(self):
        # A ledger of the first format: no VAT known, said apart from the table.
        self.assertEqual(self.lancer("ventes", "--csv"), (0, CSV, SANS_TAUX))
        statut, sortie, _ = self.lancer("ventes", "--au", "2026-12-23", "--csv")
        self.assertEqual(sortie, "".join(CSV.splitlines(keepends=True)[:3]))
        statut, sortie, erreurs = self.lancer("ventes", "--csv", "--lignes")
        self.assertEqual((statut, sortie), (0, CSV_LIGNES))
        self.assertIn("leurs colonnes taux sont vides.\n", erreurs)

    def test_options_refusees(self):
        for arguments in (["ventes", "--du"], ["ventes", "--du", "2026-13-01"],
                          ["ventes", "--du=2026-1-01"], ["ventes", "--au", "2026-02-29"],
                          ["ventes", "--du", "2026-12-25", "--au", "2026-12-24"],
                          ["ventes", "--au", "+026-12-24"], ["ventes", "--jour"],
                          ["ventes", "csv"], ["verifier", "--csv"], ["ventes", "--lignes"],
                          ["ventes", "--csv", "--html"]):
            statut, sortie, erreurs = self.lancer(*arguments)
            self.assertEqual((statut, sortie), (2, ""), arguments)
            self.assertRegex(erreurs, r"\nUsage : magasin \[-C DOSSIER\] %s" % arguments[0])
        self.assertEqual(self.lancer("ventes", "--du=2024-02-29", "--au", "2026-12-23")[0], 0)


# A ledger of the second format: two tills, three rates, a credit note, a closure between the
# days (which the reports do not count again).
VENTES_2 = [
    {"client": 1, "lignes": [(1001, 2, "8.90", "17.80", "20", "Café moulu"),
                             (1003, 3, "1.15", "3.45", "5.5", "Pain: blanc, 400 g")],
     "total": "21.25", "deduit": "0.00", "cagnotte": "2.13", "credit": "2.13",
     "date": "2026-12-23T09:15:00+01:00", "poste": "caisse1"},
    {"client": 2, "lignes": [(1002, 10, "3.49", "34.90", "20", "Savon"),
                             (1004, 1, "0.99", "0.99", "2.1", "Journal")],
     "total": "35.89", "deduit": "5.00", "cagnotte": "3.59", "credit": "3.59",
     "date": "2026-12-23T18:40:12+01:00", "poste": "caisse2"},
    {"client": 3, "lignes": [(1003, 7, "1.15", "8.05", "5.5", "Pain: blanc, 400 g")],
     "total": "8.05", "deduit": "1.00", "cagnotte": "0.80", "credit": "0.80",
     "date": "2026-12-24T10:02:03+01:00", "poste": "caisse1"},
]
AVOIR_2 = journal.avoir(VENTES_2[1], 2, date="2026-12-24T11:30:00+01:00", poste="caisse1",
                        credit="-3.59", cagnotte="5.00")


def nombre(texte):
    """A figure of the CSV (decimal comma) or of the report, in cents."""
    return round(float(texte.replace(",", ".")) * 100)


def lire_csv(texte):
    lignes = texte.splitlines()
    entete = lignes[0].split(";")
    return entete, [dict(zip(entete, ligne.split(";"))) for ligne in lignes[1:]]


def chiffres_periode(rapport):
    """The period's figures as `ventes` prints them: its lines "  Name  : figure", its tills
    and its VAT per rate, in cents."""
    periode = rapport[rapport.index("Période du"):]
    figures = dict((m[1].strip(), nombre(m[2])) for m in
                   re.finditer(r"^  ([^:\n]+?) +: +(-?[\d.]+)", periode, re.M))
    postes = {m[1]: tuple(nombre(x) for x in m.groups()[1:]) for m in re.finditer(
        r"^  (\S+) +(\d+) +(\d+) +(-?[\d.]+) +(-?[\d.]+) +(-?[\d.]+)$", periode, re.M)}
    taux = {m[1]: tuple(nombre(x) for x in m.groups()[1:]) for m in re.finditer(
        r"^  ([\d.]+) % +(-?[\d.]+) +(-?[\d.]+) +(-?[\d.]+)$", periode, re.M)}
    return figures, postes, taux


class Comptes(Dossier):
    """The reports of a ledger of sales and credit notes: the accountant's CSV sums to the
    figures `ventes` prints, a closure is no row."""

    def setUp(self):
        super().setUp()
        self.ecrire("ventes.txt", journal.construire_comptes(CLE, VENTES_2 + [AVOIR_2]))
        self.ecrire("cle-ventes", CLE)
        self.assertEqual(self.lancer("cloturer", "2026-12-23", "2026-12-24T08:00:00+01:00",
                                     programme=PILOTE), (0, "", ""))
        self.assertEqual(len(journal.verifier(self.donnee)), 5)

    def test_le_csv_se_somme_en_chiffres_du_rapport(self):
        statut, rapport, erreurs = self.lancer("ventes")
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertLessEqual(max(len(ligne) for ligne in rapport.splitlines()), 80)
        figures, postes, taux = chiffres_periode(rapport)
        statut, csv, erreurs = self.lancer("ventes", "--csv")
        self.assertEqual((statut, erreurs), (0, ""))
        entete, rangees = lire_csv(csv)
        self.assertEqual(entete, ENTETE_VENTES_CSV.split(";") +
                         ["ht_2.1", "tva_2.1", "ht_5.5", "tva_5.5", "ht_20", "tva_20"])
        self.assertEqual([(r["vente"], r["type"]) for r in rangees],
                         [("1", "vente"), ("2", "vente"), ("3", "vente"), ("4", "avoir")])

        def somme(colonne, **filtre):
            return sum(nombre(r[colonne]) for r in rangees
                       if all(r[k] == v for k, v in filtre.items()))

        self.assertEqual(somme("total_ttc", type="vente"), figures["Total vendu"])
        self.assertEqual(somme("total_ttc", type="avoir"), figures["Total des avoirs"])
        self.assertEqual(somme("total_ttc"), figures["Total net"])
        self.assertEqual(somme("deduit_cagnotte"), figures["Payé par cagnotte"])
        self.assertEqual(somme("reste_a_payer"), figures["Reste à encaisser"])
        self.assertEqual((figures["Ventes"], figures["Avoirs"]), (300, 100))
        for t, (ht, tva, ttc) in taux.items():
            self.assertEqual((somme("ht_" + t), somme("tva_" + t)), (ht, tva), t)
        self.assertEqual(sorted(taux), ["2.1", "20", "5.5"])
        self.assertEqual((somme("total_ht"), somme("tva")),
                         tuple(sum(p[i] for p in taux.values()) for i in (0, 1)))
        for poste, (ventes, avoirs, net, deduit, reste) in postes.items():
            self.assertEqual((somme("total_ttc", poste=poste), somme("deduit_cagnotte",
                                                                     poste=poste)),
                             (net, deduit), poste)
        self.assertEqual(set(postes), {"caisse1", "caisse2"})
        # Each rate's VAT on the record's sum of its lines, a credit note's exactly negated.
        self.assertEqual([r["ht_5.5"] for r in rangees], ["3,27", "0,00", "7,63", "0,00"])
        self.assertEqual(rangees[3]["tva_20"], "-" + rangees[1]["tva_20"])
        self.assertEqual(rangees[0]["date"] + " " + rangees[0]["heure"], "23/12/2026 09:15:00")

        statut, lignes, erreurs = self.lancer("ventes", "--csv", "--lignes")
        self.assertEqual((statut, erreurs), (0, ""))
        entete, rangees = lire_csv(lignes)
        self.assertEqual(";".join(entete), ENTETE_LIGNES_CSV)
        self.assertEqual(len(rangees), 7)
        self.assertEqual(rangees[-1], dict(zip(entete, [
            "4", "24/12/2026", "11:30:00", "caisse1", "2", "1004", "-1", "0,99", "-0,99", "2,1"])))
        for t, (ht, tva, ttc) in taux.items():
            self.assertEqual(somme("montant_ttc", taux=t.replace(".", ",")), ttc, t)

    def test_periode_et_ventes_seules(self):
        # One day: its sales alone, no credit note line; the next day's CSV, a credit note and
        # a sale, nothing of the closure recorded that day.
        statut, rapport, _ = self.lancer("ventes", "--au", "2026-12-23")
        self.assertEqual(rapport, JOURNEE_23_2)
        statut, csv, _ = self.lancer("ventes", "--du", "2026-12-24", "--csv")
        entete, rangees = lire_csv(csv)
        self.assertEqual(entete[11:], ["ht_2.1", "tva_2.1", "ht_5.5", "tva_5.5", "ht_20", "tva_20"])
        self.assertEqual([r["vente"] for r in rangees], ["3", "4"])
        self.assertEqual(self.lancer("ventes", "--du", "2026-12-25", "--csv"),
                         (0, ENTETE_VENTES_CSV + "\n", ""))


    def test_un_total_a_un_centime_de_ses_lignes_s_additionne_encore(self):
        # The checkout's float sums may leave a total a cent off its lines: that cent was
        # paid, and every report, closure and receipt still adds up to the total.
        vente = {"client": 1, "lignes": [(1001, 3, "3.33", "9.99", "5.5"),
                                         (1002, 1, "10.00", "10.00", "20"),
                                         (1003, 1, "0.01", "0.01", "10")],
                 "total": "20.01", "deduit": "0.00", "cagnotte": "2.00",
                 "date": "2026-12-22T10:00:00+01:00"}
        note = journal.avoir(vente, 1, date="2026-12-23T09:00:00+01:00", credit="-2.00",
                             cagnotte="0.00")
        self.ecrire("ventes.txt", journal.construire_comptes(CLE, [vente, note]))
        self.assertEqual(self.lancer("cloturer", "2026-12-22", "2026-12-24T08:00:00+01:00",
                                     programme=PILOTE), (0, "", ""))
        self.assertEqual(self.lancer("verifier")[0], 0)
        entete, rangees = lire_csv(self.lancer("ventes", "--csv")[1])
        for r in rangees:
            par_taux = sum(nombre(r[c]) for c in entete[11:])
            self.assertEqual((nombre(r["total_ht"]) + nombre(r["tva"]), par_taux),
                             (nombre(r["total_ttc"]),) * 2, r["vente"])
        for jour in ("2026-12-22", "2026-12-23"):
            figures, _, taux = chiffres_periode(self.lancer("ventes", "--du", jour, "--au",
                                                            jour)[1])
            net = figures.get("Total net", figures["Total vendu"])
            self.assertEqual(sum(ht + tva for ht, tva, _ in taux.values()), net, jour)
            self.assertEqual(sum(ttc for _, _, ttc in taux.values()), net, jour)
        recu = self.lancer("ticket", "2")[1]
        self.assertEqual(sum(nombre(m) for m in re.findall(r"^\S+ % +\S+ +\S+ +(\S+)$", recu,
                                                           re.M)), -2001)

    def test_page_html(self):
        # One page alone (its check in a browser is test_rapport_html.py): nothing fetched,
        # no script, every figure of the period as `ventes` prints it, a bar part per till and
        # day.
        statut, page, erreurs = self.lancer("ventes", "--html")
        self.assertEqual((statut, erreurs), (0, ""))
        self.assertTrue(page.startswith("<!DOCTYPE html>\n<html lang=\"fr\">"))
        self.assertTrue(page.endswith("</html>\n"))
        self.assertNotRegex(page, r"(?i)<script|<link|<img|\bsrc=|\bhref=|url\(|@import")
        self.assertIn("@page { size: A4;", page)
        # The 23rd: both tills; the 24th: caisse1's sale and credit note netted, below zero.
        self.assertEqual(len(re.findall(r"<rect ", page)), 3)
        rapport = self.lancer("ventes")[1]
        periode = rapport[rapport.index("Période du"):]
        texte = re.sub(r"<[^>]+>", " ", page[page.index("<body>"):])
        for figure in re.findall(r"-?\d+\.\d\d", periode):
            self.assertIn(" %s " % figure, texte.replace(" euros", " "))
        statut, page, _ = self.lancer("ventes", "--html", "--du", "2026-12-25")
        self.assertIn("<p>Aucune vente dans la période.</p>", page)
        self.assertNotIn("<svg", page)


ENTETE_VENTES_CSV = ("vente;date;heure;poste;client;type;total_ttc;total_ht;tva;deduit_cagnotte;"
                     "reste_a_payer")
ENTETE_LIGNES_CSV = ("vente;date;heure;poste;client;reference;quantite;prix_unitaire;montant_ttc;"
                     "taux")


SANS_TAUX = ("magasin ventes : la période compte des ventes d'un journal du premier format, "
             "sans taux de TVA : leurs colonnes total_ht, tva, ht_inconnu et tva_inconnu sont "
             "vides.\n")
CSV = """\
vente;date;heure;poste;client;type;total_ttc;total_ht;tva;deduit_cagnotte;reste_a_payer;ht_inconnu;tva_inconnu
1;23/12/2026;09:15:00;caisse1;1;vente;21,29;;;0,00;21,29;;
2;23/12/2026;18:40:12;caisse2;2;vente;0,00;0,00;0,00;0,00;0,00;;
3;24/12/2026;10:02:03;caisse1;1;vente;8,90;;;5,00;3,90;;
4;24/12/2026;11:30:00;caisse2;2;vente;34,90;;;0,00;34,90;;
"""
CSV_LIGNES = """\
vente;date;heure;poste;client;reference;quantite;prix_unitaire;montant_ttc;taux
1;23/12/2026;09:15:00;caisse1;1;1001;2;8,90;17,80;
1;23/12/2026;09:15:00;caisse1;1;1002;1;3,49;3,49;
3;24/12/2026;10:02:03;caisse1;1;1001;1;8,90;8,90;
4;24/12/2026;11:30:00;caisse2;2;1002;10;3,49;34,90;
"""
DERNIERE = "Dernière vente enregistrée : n° 4, total cumulé 65.09 euros.\n"
PERIODE_24 = """\
Période du 2026-12-24 au 2026-12-24
  Ventes               :              2
  Total vendu          :          43.80 euros
  Payé par cagnotte    :           5.00 euros
  Reste à encaisser    :          38.80 euros
  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste
  caisse1                    1      0          8.90        5.00        3.90
  caisse2                    1      0         34.90        0.00       34.90
  TVA par taux                   HT            TVA            TTC
  taux inconnu              inconnu       inconnue          43.80
  Ventes d'un journal du premier format : leur taux de TVA n'est pas enregistré.
""" + DERNIERE
JOURNEES = """\
Journée du 2026-12-23
  Ventes               :              2
  Total vendu          :          21.29 euros
  Payé par cagnotte    :           0.00 euros
  Reste à encaisser    :          21.29 euros
  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste
  caisse1                    1      0         21.29        0.00       21.29
  caisse2                    1      0          0.00        0.00        0.00
  Référence      Quantité         Montant
       1001             2           17.80
       1002             1            3.49

Journée du 2026-12-24
  Ventes               :              2
  Total vendu          :          43.80 euros
  Payé par cagnotte    :           5.00 euros
  Reste à encaisser    :          38.80 euros
  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste
  caisse1                    1      0          8.90        5.00        3.90
  caisse2                    1      0         34.90        0.00       34.90
  Référence      Quantité         Montant
       1001             1            8.90
       1002            10           34.90

Période du 2026-12-23 au 2026-12-24
  Ventes               :              4
  Total vendu          :          65.09 euros
  Payé par cagnotte    :           5.00 euros
  Reste à encaisser    :          60.09 euros
  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste
  caisse1                    2      0         30.19        5.00       25.19
  caisse2                    2      0         34.90        0.00       34.90
  TVA par taux                   HT            TVA            TTC
  taux inconnu              inconnu       inconnue          65.09
  Ventes d'un journal du premier format : leur taux de TVA n'est pas enregistré.
""" + DERNIERE
JOURNEE_23_2 = """\
Journée du 2026-12-23
  Ventes               :              2
  Total vendu          :          57.14 euros
  Payé par cagnotte    :           5.00 euros
  Reste à encaisser    :          52.14 euros
  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste
  caisse1                    1      0         21.25        0.00       21.25
  caisse2                    1      0         35.89        5.00       30.89
  Référence      Quantité         Montant
       1001             2           17.80
       1002            10           34.90
       1003             3            3.45
       1004             1            0.99

Période du 2026-12-23 au 2026-12-23
  Ventes               :              2
  Total vendu          :          57.14 euros
  Payé par cagnotte    :           5.00 euros
  Reste à encaisser    :          52.14 euros
  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste
  caisse1                    1      0         21.25        0.00       21.25
  caisse2                    1      0         35.89        5.00       30.89
  TVA par taux                   HT            TVA            TTC
  2.1 %                        0.97           0.02           0.99
  5.5 %                        3.27           0.18           3.45
  20 %                        43.91           8.79          52.70
  Total                       48.15           8.99          57.14
Dernier enregistrement : n° 5, total cumulé 29.30 euros.
"""


if __name__ == "__main__":
    PILOTE = os.path.abspath(sys.argv.pop(1))
    avec_commandes = len(sys.argv) > 1 and not sys.argv[1].startswith("-")
    COMMANDES = os.path.abspath(sys.argv.pop(1)) if avec_commandes else PILOTE
    unittest.main()

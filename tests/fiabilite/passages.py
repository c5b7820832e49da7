#!/usr/bin/env python3
"""Checkouts and what their save finds, on the files and, with --base, on a base of a private
PostgreSQL server (skipped without PostgreSQL).

- An amount typed at a deduction prompt, the budget case's minimum included, is taken as it
  prints: the ledger's deduit is always what the balance lost, to the cent.
- The save decides on the register as it is then: a deduction larger than the balance found
  plus the visit's credit, or made on a card suspended meanwhile, is not applied (the credit
  is); a client deleted meanwhile gets no balance, but the sale is recorded without an
  account, and verifier and the reports read it.
Usage: passages.py PROGRAM [--base]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from commun import journal
from postes import AU_REVOIR, DEDUCTION, DELAI_S, MENU, Poste, supprime

PROGRAM = None
SERVEUR = None  # the private server, with --base
DONNEE = {
    "articles.txt": b"\t 20\t  1.00\t 1.00\t 39.90\n",
    "client.txt": b"1 12.50 0\n3 48.30 0\n",
    "promotion.txt": b"",
    "mdp.txt": b"pdjdvlq 3",  # "magasin", shift 3
}
SANS_BUDGET = "0\n100\n100\n"
ACHAT = "3\n20\n1\n"  # 39.90, 3.99 credited: client 3 then holds 52.29
LIGNE = (20, 1, 3990, 3990)  # that cart line as the ledger's model reads it
CHANGEE = ("La cagnotte du client 3 a changé sur un autre poste pendant le passage en caisse : "
           "rien n'en a été déduit.\n")
SUSPENDUE = ("La cagnotte du client 3 a été suspendue pendant le passage en caisse : rien n'en "
             "a été déduit.\n")


class Fichiers:
    """The shop in donnee/ of the working folder."""

    def __init__(self, travail):
        self.travail = travail
        self.donnee = os.path.join(travail, "donnee")
        os.environ.pop("MAGASIN_BASE", None)

    def changer(self, numero, cagnotte):
        """Sets the balance of numero by hand (None: removes its line)."""
        chemin = os.path.join(self.donnee, "client.txt")
        with open(chemin) as f:
            lignes = [l.split() for l in f]
        with open(chemin, "w") as f:
            for n, c, s in lignes:
                if int(n) != numero:
                    f.write("%s %s %s\n" % (n, c, s))
                elif cagnotte is not None:
                    f.write("%s %s %s\n" % (n, cagnotte, s))

    def donnees(self):
        return self.donnee


class Base:
    """The shop imported into a schema of its own of the private server; every run reaches it
    through MAGASIN_BASE, and the checks read an export."""

    def __init__(self, travail, nom):
        self.travail, self.nom = travail, nom
        conninfo = SERVEUR.schema(nom)
        donnee = os.path.join(travail, "donnee")
        self.magasin(conninfo, "importer", donnee)
        shutil.rmtree(donnee)  # a run on the base neither needs nor writes it
        os.environ["MAGASIN_BASE"] = conninfo

    @staticmethod
    def magasin(conninfo, *arguments):
        subprocess.run([PROGRAM, "--base", conninfo, *arguments], check=True,
                       capture_output=True, timeout=DELAI_S)

    def changer(self, numero, cagnotte):
        sql = ("DELETE FROM clients WHERE numero = %d" % numero if cagnotte is None else
               "UPDATE clients SET cagnotte = %s WHERE numero = %d" % (cagnotte, numero))
        SERVEUR.psql("boutique", "SET search_path = %s; %s" % (self.nom, sql))

    def donnees(self):
        export = os.path.join(self.travail, "export")
        shutil.rmtree(export, ignore_errors=True)
        subprocess.run([PROGRAM, "exporter", export], check=True, capture_output=True,
                       timeout=DELAI_S)
        return os.path.join(export, "donnee")


class Passages(unittest.TestCase):
    def setUp(self):
        self.travail = tempfile.mkdtemp(prefix="magasin-passages-")
        self.postes = []
        self.cas = 0

    def tearDown(self):
        for poste in self.postes:
            poste.tuer()
        shutil.rmtree(self.travail, ignore_errors=True)
        os.environ.pop("MAGASIN_BASE", None)

    def magasin(self):
        """A new shop of DONNEE, on the store of the run."""
        shutil.rmtree(self.travail)
        os.makedirs(os.path.join(self.travail, "donnee"))
        for nom, octets in DONNEE.items():
            with open(os.path.join(self.travail, "donnee", nom), "wb") as f:
                f.write(octets)
        os.chmod(os.path.join(self.travail, "donnee", "mdp.txt"), 0o600)
        self.cas += 1
        if SERVEUR is None:
            return Fichiers(self.travail)
        return Base(self.travail, "passage_%d" % self.cas)

    def poste(self, nom):
        poste = Poste(PROGRAM, self.travail, nom)
        self.postes.append(poste)
        return poste

    def apres(self, magasin):
        """client 3's line of the register (None when absent) and the ledger's records."""
        donnee = magasin.donnees()
        with open(os.path.join(donnee, "client.txt")) as f:
            lignes = [l for l in f if l.split()[0] == "3"]
        return (lignes[0] if lignes else None), journal.verifier(donnee)

    def test_amounts_in_whole_cents(self):
        cas = [
            # budget (None: none), the amounts typed in turn, what is deducted
            (None, ["0.005"], "0.00"),
            (None, ["2.035"], "2.04"),
            (None, ["0.015"], "0.01"),
            (None, ["10.125"], "10.12"),  # exactly half a cent, and %.2f rounds it to even
            (None, ["39.895"], "39.90"),  # all that is due, as it prints
            # past the budget: the minimum is 9.904, shown 9.90; 9.894 is 9.89, too little
            ("29.996", ["9.90"], "9.90"),
            ("29.996", ["9.894", "9.904"], "9.90"),
        ]
        for budget, montants, deduit in cas:
            with self.subTest(budget=budget, montants=montants):
                magasin = self.magasin()
                limites = SANS_BUDGET if budget is None else "1\n%s\n100\n100\n" % budget
                offres = "1\n" + "".join(m + "\n" for m in montants)
                if budget is not None:
                    offres += "0\n"  # the final offer
                fait = subprocess.run([PROGRAM], cwd=self.travail, timeout=DELAI_S,
                                      input=("2\n3\n" + limites + ACHAT + "9\n" + offres).encode(),
                                      capture_output=True)
                self.assertEqual((fait.returncode, fait.stderr), (0, b""))
                reste = journal.euros(5229 - journal.centimes(deduit))  # 48.30 + 3.99 - deduit
                self.assertIn("Il vous reste %s euros" % reste, fait.stdout.decode())
                ligne, ventes = self.apres(magasin)
                self.assertEqual(ligne, "3 %s 0\n" % reste)
                self.assertEqual([(v["deduit"], v["reste"], v["cagnotte"]) for v in ventes],
                                 [(journal.centimes(deduit), 3990 - journal.centimes(deduit),
                                   journal.centimes(reste))])

    def test_what_the_save_finds(self):
        cas = {
            # name: what happens while the kiosk waits at the final offer (a balance set
            # by hand, None: the line removed; or the manager's input), the amount then
            # deducted, client 3's line after, its error stream, the record (deduit,
            # cagnotte; None: no account)
            "a balance spent at another till": (
                ("main", "5.00"), "39.90", "3 8.99 0\n", CHANGEE, (0, 899)),
            "what is left and the credit cover it": (
                ("main", "0.00"), "3.99", "3 0.00 0\n", "", (399, 0)),
            "a card suspended": (
                ("responsable", "1\nmagasin\n5\n3\n0\n14\n"), "10", "3 52.29 1\n", SUSPENDUE,
                (0, 5229)),
            "a client deleted": (
                ("main", None), "10", None, "", (0, None)),
        }
        for nom, ((comment, valeur), montant, ligne, erreurs, vente) in cas.items():
            with self.subTest(cas=nom):
                magasin = self.magasin()
                kiosque = self.poste("kiosk")
                kiosque.ecrire("2\n3\n" + SANS_BUDGET + ACHAT + "9\n")
                kiosque.attendre(DEDUCTION)
                if comment == "main":
                    magasin.changer(3, valeur)
                else:
                    responsable = self.poste("manager")
                    responsable.ecrire(valeur)
                    responsable.attendre(AU_REVOIR)
                    self.assertEqual(responsable.finir(), 0)
                kiosque.ecrire("1\n%s\n" % montant)
                kiosque.attendre("Montant déduit de la cagnotte avec succès.\n")
                kiosque.attendre(AU_REVOIR)
                self.assertEqual(kiosque.finir(), 0)
                self.assertEqual(kiosque.erreurs, erreurs)
                if ligne is None:
                    self.assertTrue(kiosque.sortie.endswith(supprime(3) + AU_REVOIR))
                apres, ventes = self.apres(magasin)
                self.assertEqual(apres, ligne)
                self.assertEqual([(v["client"], v["lignes"], v["total"], v["deduit"], v["reste"],
                                   v["cagnotte"]) for v in ventes],
                                 [(3, [LIGNE], 3990, vente[0], 3990 - vente[0], vente[1])])
                if ligne is None:
                    self.verifier_rapports()

    def verifier_rapports(self):
        """verifier and the reports read a sale without an account."""
        for commande in (["verifier"], ["ventes"], ["ventes", "--csv"]):
            fait = subprocess.run([PROGRAM, *commande], cwd=self.travail, capture_output=True,
                                  timeout=DELAI_S)
            self.assertEqual((fait.returncode, fait.stderr), (0, b""), commande)
        # The sale's row: client 3, its total, HT and VAT at the shop's rate (20 %), nothing
        # deducted, the rest to pay, then the rate's pair.
        self.assertIn(";3;vente;39,90;33,25;6,65;0,00;39,90;33,25;6,65\n", fait.stdout.decode())


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if "--base" in sys.argv:
        sys.argv.remove("--base")
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                        "base"))
        import serveur  # skips the test without PostgreSQL
        with serveur.Serveur() as SERVEUR:
            unittest.main()
    else:
        unittest.main()

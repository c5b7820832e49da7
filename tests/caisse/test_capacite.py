#!/usr/bin/env python3
"""A shop larger than 100 clients or articles, on files and on a base: `capacite` in
donnee/boutique.txt sizes the tables. A register of 101 clients served at 1000 (client 101
admitted at the kiosk, kept by the manager's save, given a code); every table full at the
capacity; 100,000 clients and articles; a file longer than the capacity (its warning and
its .bak on files, refused by `importer` on a base).
Usage: test_capacite.py PROGRAM (the base's half is skipped, and said, without PostgreSQL).
"""
import os
import shutil
import sys
import tempfile
import unittest

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, ICI)
sys.path.insert(0, os.path.join(ICI, "..", "base"))
import test_caisse  # noqa: E402  (its Magasin and its PostgreSQL server)

MDP = "pdjdvlq 3"  # magasin
FIN = "Au revoir !\n"


def articles(n):
    return "".join("\t %d\t  1.00\t 1.00\t 2.00\n" % (1001 + i) for i in range(n))


def clients(n):
    return "".join("%d 10.00 0\n" % (i + 1) for i in range(n))


def visite(numero, ref=1001, lignes=1):
    """Client numero buys lignes lines of one ref, deducts nothing."""
    return ("2\n%d\n0\n1000000\n1000000\n" % numero + "3\n%d\n1\n" % ref * lignes +
            "9\n0\n").encode()


class Capacite:
    """The cases, on files and on a base (see the two classes below)."""

    def magasin(self, n_articles, n_clients, n_reduc=0, capacite=1000):
        raise NotImplementedError

    def test_client_101_admis_et_garde(self):
        for capacite, admis in ((None, False), (100, False), (1000, True)):
            if not admis and not self.tient_plus_que_la_capacite:
                continue
            magasin = self.magasin(1, 101, capacite=capacite)
            if not admis:
                # Past the capacity the number is unknown: the kiosk asks for another.
                fait = magasin.lancer(entree=b"2\n101\n")
                self.assertTrue(fait.stdout.decode().endswith(
                    "ERREUR : Veuillez entrer un numéro de client valide : \n"), capacite)
                continue
            fait = magasin.lancer(entree=visite(101))
            self.assertEqual((fait.returncode, fait.stderr), (0, b""))
            self.assertTrue(fait.stdout.decode().endswith(FIN))
            fait = magasin.lancer(entree=b"1\nmagasin\n14\n")
            self.assertEqual((fait.returncode, fait.stderr), (0, b""))
            registre = magasin.tables()["client.txt"].splitlines()
            self.assertEqual(len(registre), 101)
            self.assertEqual(registre[-1], "101 10.20 0")
            fait = magasin.lancer("code", "101", entree=b"magasin\n2468\n2468\n")
            self.assertEqual(fait.returncode, 0, fait.stderr)

    def test_tableau_plein_a_la_capacite(self):
        magasin = self.magasin(1000, 1000, 1000)
        avant = magasin.tables()
        # A client, an article (asked whole, then refused), a reduction; then the save.
        fait = magasin.lancer(entree=b"1\nmagasin\n3\n5000\n8\n9000\n1\n1\n1\n11\n14\n")
        self.assertEqual(fait.returncode, 0)
        self.assertEqual(fait.stderr.decode(), "Tableau plein !\nTableau plein !\tTableau pleins !\n")
        self.assertEqual(magasin.tables(), avant)
        # The cart holds 1000 lines; the 1001st is refused and the checkout goes on.
        fait = magasin.lancer(entree=visite(7, lignes=1001))
        sortie = fait.stdout.decode()
        self.assertEqual(sortie.count("ERREUR : Le panier est plein (1000 lignes).\n"), 1)
        self.assertIn("Prix total à payer: 2000.00 euros\n", sortie)
        self.assertTrue(sortie.endswith(FIN))

    def test_cent_mille(self):
        magasin = self.magasin(100000, 100000, capacite=100000)
        fait = magasin.lancer(entree=visite(100000, ref=101000))
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        self.assertTrue(fait.stdout.decode().endswith(FIN))
        fait = magasin.lancer(entree=b"1\nmagasin\n3\n100001\n14\n")
        self.assertEqual((fait.returncode, fait.stderr), (0, b"Tableau plein !\n"))
        tables = magasin.tables()
        self.assertEqual(tables["articles.txt"].count("\n"), 100000)
        self.assertTrue(tables["client.txt"].endswith("\n99999 10.00 0\n100000 10.20 0\n"))


class SurFichiers(Capacite, unittest.TestCase):
    tient_plus_que_la_capacite = True

    def setUp(self):
        self.dossier = tempfile.mkdtemp(prefix="magasin-capacite-")

    def tearDown(self):
        shutil.rmtree(self.dossier, ignore_errors=True)

    def donnee(self, n_articles, n_clients, n_reduc, capacite):
        dossier = tempfile.mkdtemp(dir=self.dossier)
        donnee = os.path.join(dossier, "donnee")
        os.makedirs(donnee)
        reduc = "".join("%d 10\n" % (1001 + i) for i in range(n_reduc))
        for nom, contenu in (("articles.txt", articles(n_articles)),
                             ("client.txt", clients(n_clients)), ("promotion.txt", reduc),
                             ("mdp.txt", MDP)):
            with open(os.path.join(donnee, nom), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(donnee, "mdp.txt"), 0o600)
        if capacite is not None:
            with open(os.path.join(donnee, "boutique.txt"), "w") as f:
                f.write("capacite=%d\n" % capacite)
        return dossier

    def magasin(self, n_articles, n_clients, n_reduc=0, capacite=1000):
        magasin = test_caisse.Magasin.__new__(test_caisse.Magasin)
        magasin.dossier = self.donnee(n_articles, n_clients, n_reduc, capacite)
        magasin.conninfo = None
        return magasin

    def test_fichier_plus_long_que_la_capacite(self):
        magasin = self.magasin(1, 1001)
        donnee = os.path.join(magasin.dossier, "donnee")
        ancien = test_caisse.lire(os.path.join(donnee, "client.txt"))
        # A checkout keeps every byte but its client's line.
        fait = magasin.lancer(entree=visite(1000))
        self.assertEqual((fait.returncode, fait.stderr), (0, b"Tableau plein"))
        lignes = test_caisse.lire(os.path.join(donnee, "client.txt")).splitlines()
        self.assertEqual((len(lignes), lignes[999], lignes[1000]), (1001, b"1000 10.20 0",
                                                                   b"1001 10.00 0"))
        avant = test_caisse.lire(os.path.join(donnee, "client.txt"))
        # The manager's save keeps the 1000 it loaded, and the whole old file as .bak.
        fait = magasin.lancer(entree=b"1\nmagasin\n14\n")
        self.assertEqual(fait.returncode, 0)
        self.assertEqual(fait.stderr.decode(),
                         "Tableau plein"
                         "Attention : l'ancien contenu de donnee/client.txt est conservé dans "
                         "donnee/client.txt.bak\n")
        self.assertEqual(test_caisse.lire(os.path.join(donnee, "client.txt.bak")), avant)
        self.assertNotEqual(avant, ancien)
        self.assertEqual(len(magasin.tables()["client.txt"].splitlines()), 1000)


class SurBase(test_caisse.AvecServeur, Capacite, unittest.TestCase):
    numero = 0
    # Its import refuses a table longer than the capacity (test_import_plus_long_que_la_capacite).
    tient_plus_que_la_capacite = False

    setUp = SurFichiers.setUp
    tearDown = SurFichiers.tearDown
    donnee = SurFichiers.donnee

    def schema(self):
        SurBase.numero += 1
        return self.serveur.schema("capacite%d" % SurBase.numero)

    def importer(self, n_articles, n_clients, n_reduc=0, capacite=1000):
        magasin = test_caisse.Magasin.__new__(test_caisse.Magasin)
        magasin.dossier = self.donnee(n_articles, n_clients, n_reduc, capacite)
        magasin.conninfo = self.schema()
        return magasin, magasin.lancer("importer", "donnee")

    def magasin(self, n_articles, n_clients, n_reduc=0, capacite=1000):
        magasin, fait = self.importer(n_articles, n_clients, n_reduc, capacite)
        self.assertEqual(fait.returncode, 0, fait.stderr)
        shutil.rmtree(os.path.join(magasin.dossier, "donnee"))
        return magasin

    def test_import_plus_long_que_la_capacite(self):
        # The base holds what the program loads: a longer file is refused, as at 100.
        for capacite, n, refuse in ((None, 101, True), (1000, 1001, True), (1000, 1000, False)):
            fait = self.importer(1, n, capacite=capacite)[1]
            self.assertEqual(fait.returncode, 1 if refuse else 0, (capacite, n, fait.stderr))
            self.assertEqual(b"client.txt" in fait.stderr, refuse)


if __name__ == "__main__":
    test_caisse.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

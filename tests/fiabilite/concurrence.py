#!/usr/bin/env python3
"""Several runs on one data folder at once: one manager and any number of kiosks.

- A second manager is refused right after the interface choice and changes nothing; a
  client number in a visit elsewhere is refused at identification and asked again.
- Kiosks are admitted beside a manager and beside other kiosks, and write what they would
  write alone; nobody holds the data lock while waiting for a person.
- A claim (the manager's, a client number) ends with its run, also on kill -9.
- No update is lost when kiosks and the manager interleave, a visit of a client deleted
  meanwhile saves nothing, and two visits of one number add up.
Usage: concurrence.py PROGRAM
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from commun import avec_ventes, brut, contenu
from postes import (AU_REVOIR, BUDGET, CHOISI, CHOIX, DEDUCTION, DEJA_UTILISE, DELAI_S,
                    FIN_ENTREE, IDENTIFICATION, MENU, MOT_DE_PASSE, NUMERO_INVALIDE, OCCUPE, Poste,
                    supprime)

PROGRAM = None
DONNEE = {
    "articles.txt": b"\t 10\t  1.50\t 2.00\t 3.00\n\t 20\t  1.00\t 1.00\t 5.00\n",
    "client.txt": b"1 12.50 0\n2 5.00 0\n3 7.25 0\n4 0.00 0\n5 1.00 1\n",
    "promotion.txt": b"10\t20\n",
    "mdp.txt": b"pdjdvlq 3",  # "magasin", shift 3
}
LIMITES = "0\n100\n100\n"  # no budget, trunk, load
ACHAT = "3\n10\n5\n"  # 5 x 3.00: 1.50 credited
FIN_RESPONSABLE = ("Sauvegarde des articles effectuée.\nSauvegarde des clients effectuée.\n"
                   "Sauvegarde des réductions effectuée.\nAu revoir !\n")


def ecrire_donnees(dossier, fichiers):
    os.makedirs(dossier, exist_ok=True)
    for nom, octets in fichiers.items():
        with open(os.path.join(dossier, nom), "wb") as f:
            f.write(octets)
    if "mdp.txt" in fichiers:
        os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)  # as a shop keeps it


def sale(client, lignes, total, deduit, cagnotte):
    """A checkout's record as journal.construire takes it."""
    return {"client": client, "lignes": lignes, "total": total, "deduit": deduit,
            "cagnotte": cagnotte}


CINQ_A_3 = (10, 5, "3.00", "15.00")  # the cart line of ACHAT


def seul(entree, fichiers):
    """A run alone on a copy of fichiers (as brut gives them): (stdout, stderr, what contenu
    gives after)."""
    with tempfile.TemporaryDirectory(prefix="magasin-seul-") as travail:
        ecrire_donnees(os.path.join(travail, "donnee"), fichiers)
        fait = subprocess.run([PROGRAM], cwd=travail, input=entree.encode(),
                              capture_output=True, timeout=DELAI_S)
        assert fait.returncode == 0
        return (fait.stdout.decode(), fait.stderr.decode(),
                contenu(os.path.join(travail, "donnee")))


class Concurrence(unittest.TestCase):
    def setUp(self):
        self.travail = tempfile.mkdtemp(prefix="magasin-verrou-")
        self.donnee = os.path.join(self.travail, "donnee")
        ecrire_donnees(self.donnee, DONNEE)
        self.postes = []

    def tearDown(self):
        for poste in self.postes:
            poste.tuer()
        shutil.rmtree(self.travail, ignore_errors=True)

    def poste(self, entree, attendu, nom="poste"):
        """A run that has been given entree and has written attendu."""
        poste = Poste(PROGRAM, self.travail, nom)
        self.postes.append(poste)
        poste.ecrire(entree)
        poste.attendre(attendu)
        return poste

    def terminer(self, poste):
        """Ends a waiting run by the end of its input: it saves nothing."""
        self.assertEqual(poste.finir(), 0)
        self.assertEqual(poste.erreurs, FIN_ENTREE)

    def lancer(self, entree):
        fait = subprocess.run([PROGRAM], cwd=self.travail, input=entree.encode(),
                              capture_output=True, timeout=DELAI_S)
        self.assertEqual(fait.returncode, 0)
        return fait.stdout.decode(), fait.stderr.decode()

    def verrou_donnees_libre(self):
        """Whether this process can take the data lock (byte 0 of the lock file) at once."""
        fd = os.open(os.path.join(self.donnee, ".verrou"), os.O_RDWR)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            return True
        except OSError:
            return False
        finally:
            os.close(fd)

    def test_second_manager_refused(self):
        premiers = {  # where the first manager waits
            "password": ("1\n", MOT_DE_PASSE),
            "menu": ("1\nmagasin\n", MENU),
            "registration": ("1\nmagasin\n3\n",
                             "\t Veuillez entrer le numéro du nouveau client\n"),
        }
        invite = "Vous choisissez l'interface n°: "
        seconds = {  # input of the second manager: its whole output
            "1\nmagasin\n14\n": CHOIX + CHOISI[1],
            "x\n1\nmagasin\n3\n9\n14\n": (CHOIX + "ERREUR : Veuillez entrer un choix valide "
                                          "(1 ou 2) : " + invite + CHOISI[1]),
        }
        for nom, (entree, attendu) in premiers.items():
            premier = self.poste(entree, attendu, "first manager")
            for second, sortie in seconds.items():
                with self.subTest(premier=nom, second=second):
                    avant = brut(self.donnee)
                    self.assertEqual(self.lancer(second), (sortie, OCCUPE))
                    self.assertEqual(brut(self.donnee), avant)
            self.terminer(premier)

    def test_number_in_use_asked_again(self):
        detenteur = self.poste("2\n1\n", BUDGET, "holder of 1")
        cas = {  # the numbers typed: what follows the identification prompt
            "1\n2\n": DEJA_UTILISE,
            "1 x\n1\n2\n": DEJA_UTILISE * 2,  # the rest of a refused line is dropped
            "99\n1\n2\n": NUMERO_INVALIDE + DEJA_UTILISE,
            "1\nx\n99\n2\n": DEJA_UTILISE + NUMERO_INVALIDE * 2,
        }
        suite = LIMITES + ACHAT + "9\n0\n"
        for numeros, refus in cas.items():
            with self.subTest(numeros=numeros):
                sortie, erreurs, apres = seul("2\n2\n" + suite, brut(self.donnee))
                self.assertEqual(self.lancer("2\n" + numeros + suite),
                                 (sortie.replace(IDENTIFICATION, IDENTIFICATION + refus, 1),
                                  erreurs))
                self.assertEqual(contenu(self.donnee), apres)
        self.terminer(detenteur)

    def test_kiosks_admitted(self):
        presents = {  # runs waiting while another kiosk comes
            "manager at the password": [("1\n", MOT_DE_PASSE)],
            "manager at the menu": [("1\nmagasin\n", MENU)],
            "kiosk in a visit": [("2\n1\n" + LIMITES + ACHAT, MENU)],
            "all at once": [("1\nmagasin\n", MENU), ("2\n1\n" + LIMITES + ACHAT, MENU),
                            ("2\n3\n" + LIMITES, MENU), ("2\n", IDENTIFICATION)],
        }
        entree = "2\n2\n" + LIMITES + ACHAT + "1\n9\n1\n2\n"
        for nom, attentes in presents.items():
            with self.subTest(presents=nom):
                autres = [self.poste(e, a) for e, a in attentes]
                attendu = seul(entree, brut(self.donnee))
                self.assertEqual(self.lancer(entree), attendu[:2])
                self.assertEqual(contenu(self.donnee), attendu[2])
                for autre in autres:
                    self.terminer(autre)

    def test_nobody_waits_on_typing(self):
        """No waiting run holds the data lock; a save waits for it."""
        attentes = [("1\n", MOT_DE_PASSE), ("1\nmagasin\n", MENU),
                    ("1\nmagasin\n4\n", "\tEntrez le numéro du client : "),
                    ("2\n", IDENTIFICATION), ("2\n2\n", BUDGET), ("2\n3\n" + LIMITES, MENU)]
        for entree, attendu in attentes:
            with self.subTest(attente=entree):
                poste = self.poste(entree, attendu)
                self.assertTrue(self.verrou_donnees_libre())
                self.terminer(poste)
        kiosque = self.poste("2\n1\n" + LIMITES + ACHAT + "9\n", DEDUCTION)
        fd = os.open(os.path.join(self.donnee, ".verrou"), os.O_RDWR)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            kiosque.ecrire("0\n")
            time.sleep(0.3)
            self.assertNotIn(AU_REVOIR, kiosque.sortie)
        finally:
            os.close(fd)  # releases the lock
        kiosque.attendre(AU_REVOIR)
        self.assertEqual(kiosque.finir(), 0)
        self.assertIn(b"1 14.00 0\n", contenu(self.donnee)["client.txt"])

    def test_claim_ends_with_its_run(self):
        detenteurs = {  # input, where it waits, the next run that needs its claim
            "manager at the menu": ("1\nmagasin\n", MENU, "1\nmagasin\n14\n"),
            "manager at the password": ("1\n", MOT_DE_PASSE, "1\nmagasin\n14\n"),
            "client in a visit": ("2\n1\n" + LIMITES + ACHAT, MENU,
                                  "2\n1\n" + LIMITES + "9\n0\n"),
            "client at checkout": ("2\n1\n" + LIMITES + ACHAT + "9\n", DEDUCTION,
                                   "2\n1\n" + LIMITES + "9\n0\n"),
        }
        fins = {"kill -9": lambda p: p.tuer(), "end of input": self.terminer}
        for nom, (entree, attendu, suivant) in detenteurs.items():
            for fin, terminer in fins.items():
                with self.subTest(detenteur=nom, fin=fin):
                    terminer(self.poste(entree, attendu))
                    attendu_seul = seul(suivant, brut(self.donnee))
                    self.assertEqual(self.lancer(suivant), attendu_seul[:2])
                    self.assertEqual(contenu(self.donnee), attendu_seul[2])
        # A claim held by a run that ended normally is free as well.
        self.lancer("1\nmagasin\n14\n")
        self.assertTrue(self.lancer("1\nmagasin\n14\n")[0].endswith(FIN_RESPONSABLE))

    def test_no_update_lost(self):
        gestion = "3\n10\n4\n3\n0\n5\n4\n0\n"  # register 10, delete 3, suspend 4
        apres_gestion = b"1 14.00 0\n2 5.00 0\n4 0.00 1\n5 1.00 1\n10 0.00 0\n"
        prix_change = "10\n10\n1.5\n2\n4\n"  # article 10 now at 4.00
        cas = {
            # name: steps (run, input, awaited text), client.txt after, the register each
            # kiosk identified on when not the first one, the ledger's records in order
            "kiosk saves while the manager is logged in": (
                [("M", "1\nmagasin\n", MENU),
                 ("K", "2\n1\n" + LIMITES + ACHAT + "9\n0\n", AU_REVOIR),
                 ("M", "1\n1\n", "\t 1\t\t 12.50\t\t 0\n"),  # the register as at login
                 ("M", gestion + "14\n", AU_REVOIR)],
                apres_gestion, {}, [sale(1, [CINQ_A_3], "15.00", "0.00", "14.00")]),
            "a visit across the manager's quit": (
                [("K", "2\n1\n" + LIMITES + ACHAT, MENU),
                 ("M", "1\nmagasin\n" + gestion + prix_change + "14\n", AU_REVOIR),
                 # the catalogue stays as at the start of the visit: 1.50 more
                 ("K", "3\n10\n5\n9\n0\n", AU_REVOIR)],
                apres_gestion.replace(b"1 14.00", b"1 15.50"), {},
                [sale(1, [CINQ_A_3, CINQ_A_3], "30.00", "0.00", "15.50")]),
            "a client in a visit is not deleted": (
                [("K", "2\n2\n" + LIMITES + ACHAT, MENU),
                 ("M", "1\nmagasin\n4\n2\n14\n", AU_REVOIR),
                 ("K", "9\n0\n", AU_REVOIR)],
                b"1 12.50 0\n2 6.50 0\n3 7.25 0\n4 0.00 0\n5 1.00 1\n", {},
                [sale(2, [CINQ_A_3], "15.00", "0.00", "6.50")]),
            "two visits of one number, the second started first": (
                [("L", "2\n", IDENTIFICATION),
                 ("K", "2\n1\n" + LIMITES + ACHAT + "9\n0\n", AU_REVOIR),  # 12.50 -> 14.00
                 # identified on 14.00, 0.50 credited, 1.00 deducted
                 ("L", "1\n" + LIMITES + "3\n20\n1\n9\n1\n1\n", AU_REVOIR)],
                b"1 13.50 0\n2 5.00 0\n3 7.25 0\n4 0.00 0\n5 1.00 1\n",
                {"L": b"1 14.00 0\n2 5.00 0\n3 7.25 0\n4 0.00 0\n5 1.00 1\n"},
                [sale(1, [CINQ_A_3], "15.00", "0.00", "14.00"),
                 sale(1, [(20, 1, "5.00", "5.00")], "5.00", "1.00", "13.50")]),
        }
        for nom, (etapes, clients, registres, ventes) in cas.items():
            with self.subTest(cas=nom):
                shutil.rmtree(self.donnee)
                ecrire_donnees(self.donnee, DONNEE)
                postes, entrees = {}, {}
                for qui, entree, attendu in etapes:
                    if qui not in postes:
                        postes[qui] = Poste(PROGRAM, self.travail, qui)
                        self.postes.append(postes[qui])
                    entrees[qui] = entrees.get(qui, "") + entree
                    postes[qui].ecrire(entree)
                    postes[qui].attendre(attendu)
                    if attendu == AU_REVOIR:  # its claim ends with the process, not before
                        postes[qui].finir()
                for qui, poste in postes.items():
                    self.assertEqual(poste.finir(), 0)
                    self.assertEqual(poste.erreurs, "", qui)
                    if qui != "M":  # a kiosk writes what it writes alone, on what it identified on
                        registre = registres.get(qui, DONNEE["client.txt"])
                        sortie = seul(entrees[qui], dict(DONNEE, **{"client.txt": registre}))[0]
                        self.assertEqual(poste.sortie, sortie, qui)
                fichiers = contenu(self.donnee)
                self.assertEqual(fichiers.pop("client.txt"), clients)
                articles = DONNEE["articles.txt"]
                if prix_change in "".join(e for _, e, _ in etapes):
                    articles = articles.replace(b" 3.00\n", b" 4.00\n")
                self.assertEqual(fichiers.pop("articles.txt"), articles)
                # nothing else but each kiosk's sale: no temporary, no commit record left
                self.assertEqual(fichiers, avec_ventes(
                    {n: DONNEE[n] for n in ("promotion.txt", "mdp.txt")}, ventes))


    def test_visit_works_on_the_register_as_it_is(self):
        """A number is checked, and its balance loaded, on the register as it is when typed;
        the checkout sees the client's entry as it is then; a number in a visit is never
        deleted, so that its balance never goes to another account of that number."""
        registre = b"1 12.50 0\n2 5.00 0\n3 48.30 0\n5 10.00 0\n"
        achat = "3\n20\n10\n"  # 10 x 5.00: 5.00 credited
        paie_8 = "3\n20\n2\n9\n1\n8\n"  # 10.00 bought, 1.00 credited, 8.00 deducted
        paie_8_vente = sale(5, [(20, 2, "5.00", "10.00")], "10.00", "8.00", "3.00")
        dix_a_5 = (20, 10, "5.00", "50.00")  # the cart line of achat
        en_visite = "\t Le client 5 est en visite sur un autre poste : il ne peut pas être "
        cas = {
            # name: steps (run, input, awaited text; "F" rewrites client.txt), client.txt
            # after, texts each run's output holds, each run's error stream, the ledger's
            # records in order
            "a balance spent meanwhile at another till": (
                [("L", "2\n", IDENTIFICATION),
                 ("K", "2\n3\n" + LIMITES + achat + "9\n1\n48.30\n", AU_REVOIR),  # 5.00 left
                 ("L", "3\n" + LIMITES + achat + "9\n1\n48.30\n", AU_REVOIR)],
                b"1 12.50 0\n2 5.00 0\n3 10.00 0\n5 10.00 0\n",
                {"L": ["Cagnotte insuffisante.", "Il vous reste 10.00 euros"]}, {},
                [sale(3, [dix_a_5], "50.00", "48.30", "5.00"),
                 sale(3, [dix_a_5], "50.00", "0.00", "10.00")]),
            "a client registered while a kiosk waits": (
                [("K", "2\n", IDENTIFICATION),
                 ("M", "1\nmagasin\n3\n7\n14\n", AU_REVOIR),
                 ("K", "7\n" + LIMITES + ACHAT + "9\n0\n", AU_REVOIR)],
                registre + b"7 1.50 0\n", {"K": [IDENTIFICATION + BUDGET]}, {},
                [sale(7, [CINQ_A_3], "15.00", "0.00", "1.50")]),
            "a number refused as unknown is not kept": (
                [("A", "2\n7\n", NUMERO_INVALIDE),
                 ("M", "1\nmagasin\n3\n7\n14\n", AU_REVOIR),
                 ("B", "2\n7\n" + LIMITES + "9\n0\n", AU_REVOIR),
                 ("A", "1\n" + LIMITES + "9\n0\n", AU_REVOIR)],
                registre + b"7 0.00 0\n", {"B": [IDENTIFICATION + BUDGET]}, {},
                []),  # empty visits: no sale
            "the manager asks to delete a number in a visit": (
                [("K", "2\n5\n" + LIMITES, MENU),
                 ("M", "1\nmagasin\n4\n5\n", "maintenant.\n"),
                 ("M", "3\n5\n14\n", AU_REVOIR),
                 ("K", paie_8, AU_REVOIR)],
                b"1 12.50 0\n2 5.00 0\n3 48.30 0\n5 3.00 0\n",
                {"M": [en_visite + "supprimé maintenant.\n\n+---"], "K": ["reste 3.00 euros"]},
                {"M": "\t /!/ Client déjà existant. /!/\n"}, [paie_8_vente]),
            "a deletion saved while the number is in a visit": (
                [("M", "1\nmagasin\n4\n5\n0\n", "Le client 5 a été supprimé.\n"),
                 ("K", "2\n5\n" + LIMITES, MENU),
                 ("M", "3\n5\n14\n", AU_REVOIR),
                 ("K", paie_8, AU_REVOIR)],
                b"1 12.50 0\n2 5.00 0\n3 48.30 0\n5 3.00 0\n", {"K": ["reste 3.00 euros"]},
                {"M": "Attention : le client 5 est en visite sur un autre poste ; il n'a pas été "
                      "supprimé.\n"}, [paie_8_vente]),
            "a client deleted by hand during its visit": (
                [("K", "2\n2\n" + LIMITES + ACHAT, MENU),
                 ("F", b"1 12.50 0\n3 48.30 0\n", None),
                 ("K", "9\n", AU_REVOIR)],
                b"1 12.50 0\n3 48.30 0\n",
                {"K": [MENU + supprime(2) + "Prix total à payer: 15.00 euros\n" + AU_REVOIR]}, {},
                # no balance saved, but the goods are gone: a sale without an account
                [sale(2, [CINQ_A_3], "15.00", "0.00", None)]),
            "a client suspended during its visit": (
                [("K", "2\n1\n" + LIMITES + ACHAT, MENU),
                 ("M", "1\nmagasin\n5\n1\n0\n14\n", AU_REVOIR),
                 ("K", "9\n", AU_REVOIR)],
                b"1 14.00 1\n2 5.00 0\n3 48.30 0\n5 10.00 0\n",
                {"K": [MENU + "Vous ne pourrez pas utiliser votre cagnotte car votre carte est "
                       "suspendu.\nPrix total à payer: 15.00 euros\n" + AU_REVOIR]}, {},
                [sale(1, [CINQ_A_3], "15.00", "0.00", "14.00")]),
        }
        for nom, (etapes, clients, textes, erreurs, ventes) in cas.items():
            with self.subTest(cas=nom):
                postes = self.jouer(registre, etapes, erreurs)
                for qui, poste in postes.items():
                    self.assertTrue(poste.sortie.endswith(AU_REVOIR), qui)
                    for texte in textes.get(qui, []):
                        self.assertIn(texte, poste.sortie, qui)
                self.verifier_donnees(clients, ventes)

    def test_claims_lost_with_the_lock_file(self):
        """donnee/.verrou removed while sessions hold claims: another session may take the
        same claim on the new lock file, so a claim held across it is never trusted again.
        The manager that lost its claim saves nothing, whatever the other did since; a
        checkout checks its deduction against the register at its save; a claim released
        before is not taken back."""
        registre = b"1 12.50 0\n2 5.00 0\n3 48.30 0\n"
        achat = "3\n20\n10\n"  # 10 x 5.00: 5.00 credited
        dix_a_5 = (20, 10, "5.00", "50.00")
        article = "8\n%d\n1\n1\n1\n"  # a new article, 1 kg, 1 l, 1.00
        perdue = ("La réservation de cette session a été perdue (donnee/.verrou a été "
                  "remplacé) : rien n'est enregistré.\nEnregistrement impossible : aucune "
                  "table n'a été modifiée dans donnee/. Corrigez le problème puis choisissez 14 "
                  "de nouveau.\n")
        changee = ("La cagnotte du client 3 a changé sur un autre poste pendant le passage en "
                   "caisse : rien n'en a été déduit.\n")
        cas = {
            # name: steps (run, input, awaited text; "R" removes the lock file), client.txt
            # after, the references in articles.txt after, each run's error stream, the
            # ledger's records in order
            "two kiosks on one number": (
                [("A", "2\n3\n" + LIMITES + achat, MENU), ("R", None, None),
                 ("B", "2\n3\n" + LIMITES + achat + "9\n1\n48.30\n", AU_REVOIR),  # 5.00 left
                 ("A", "9\n1\n48.30\n", AU_REVOIR)],
                b"1 12.50 0\n2 5.00 0\n3 10.00 0\n", [10, 20], {"A": changee},
                [sale(3, [dix_a_5], "50.00", "48.30", "5.00"),
                 sale(3, [dix_a_5], "50.00", "0.00", "10.00")]),
            "two managers": (
                [("M", "1\nmagasin\n" + article % 30, MENU), ("R", None, None),
                 # M's work kept aside after its change is offered to N, who declines it
                 ("N", "1\nmagasin\n1\n" + article % 31 + "14\n", AU_REVOIR),
                 # every save refused, the menu back each time; the end of input leaves
                 ("M", "14\n", MENU), ("M", "14\n", MENU)],
                registre, [10, 20, 31], {"M": perdue * 2 + FIN_ENTREE}, []),
            "a claim released before": (
                [("A", "2\n7\n", NUMERO_INVALIDE), ("A", "1\n" + LIMITES, MENU),
                 ("M", "1\nmagasin\n3\n7\n14\n", AU_REVOIR), ("R", None, None),
                 ("A", "9\n", DEDUCTION),  # its data lock finds the new lock file
                 ("B", "2\n7\n" + LIMITES + "9\n0\n", AU_REVOIR), ("A", "0\n", AU_REVOIR)],
                registre + b"7 0.00 0\n", [10, 20], {}, []),
        }
        for nom, (etapes, clients, references, erreurs, ventes) in cas.items():
            with self.subTest(cas=nom):
                self.jouer(registre, etapes, erreurs)
                fichiers = self.verifier_donnees(clients, ventes)
                self.assertEqual([int(l.split()[0]) for l in
                                  fichiers["articles.txt"].splitlines()], references)

    def jouer(self, registre, etapes, erreurs):
        """Plays the steps (till, input, text awaited) from a fresh folder whose register is
        registre: till "F" rewrites the register with its input, "R" removes the lock file.
        Every till then ends with status 0 and the error text given for it; returns them."""
        shutil.rmtree(self.donnee)
        ecrire_donnees(self.donnee, dict(DONNEE, **{"client.txt": registre}))
        postes = {}
        for qui, entree, attendu in etapes:
            if qui == "F":
                ecrire_donnees(self.donnee, {"client.txt": entree})
                continue
            if qui == "R":
                os.remove(os.path.join(self.donnee, ".verrou"))
                continue
            if qui not in postes:
                postes[qui] = Poste(PROGRAM, self.travail, qui)
                self.postes.append(postes[qui])
            postes[qui].ecrire(entree)
            postes[qui].attendre(attendu)
            if attendu == AU_REVOIR:  # its claim ends with the process, not before
                postes[qui].finir()
        for qui, poste in postes.items():
            self.assertEqual(poste.finir(), 0)
            self.assertEqual(poste.erreurs, erreurs.get(qui, ""), qui)
        return postes

    def verifier_donnees(self, clients, ventes):
        """The register and the sales ledger as the steps left them; returns the folder's files."""
        fichiers = contenu(self.donnee)
        self.assertEqual(fichiers["client.txt"], clients)
        self.assertEqual({n: fichiers[n] for n in ("ventes.txt", "cle-ventes")
                          if n in fichiers}, avec_ventes({}, ventes))
        return fichiers


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()

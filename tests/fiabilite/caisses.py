#!/usr/bin/env python3
"""Stress test of the tills: in each round one manager and about twenty kiosks start
together on one data folder and type with random pauses. Most kiosks have a number of
their own, a few want the same number and wait their turn; a second manager tries to log
in while the first is at work.

After each round:
- every client's balance is its balance before the round plus the change of every visit
  that saved for it (the change worked out from what the visit typed, in single precision
  as the program computes it, and checked against the balances the visit printed);
- the manager's registrations, deletions, suspensions and price changes are all there;
- every file is complete in its format, no temporary file is left;
- nothing was refused but the second manager, a number already in a visit, the deletion of
  a number in a visit, and the number of the client deleted once its deletion is saved;
- no visit is told that its client was deleted, and no deduction passes the total to pay;
- the sales ledger verifies as one chain, and the records the round added are exactly the
  checkouts that reported success (farewell, no failure line), each once: its client, its
  cart lines in cart order, total, deduction and the balance it printed; the visits of one
  number are recorded in the order they were admitted;
- every client in client.txt that has a record holds the balance of its last record: no
  manager change touches a balance (a deletion removes the client with its balance), so a
  register that disagrees lost or invented a sale.
Prices are multiples of 2.50 and amounts multiples of 0.25, so that every balance is exact
in single precision and on disk, whatever the order of the saves.

With --base the shop lives in a base of a private PostgreSQL server (skipped without
PostgreSQL): the folder is imported once, every run reaches the base over TCP on 127.0.0.1,
and each check reads the base exported to a new folder, in the files' formats.

Usage: caisses.py PROGRAM [--seed N] [--rounds N] [--kiosks N] [--base]
"""
import argparse
import collections
import os
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ventes"))
import journal  # noqa: E402
from postes import (AU_REVOIR, BUDGET, CHOISI, CHOIX, DEDUCTION, DEJA_UTILISE, FIN_ENTREE, MENU,
                    NUMERO_INVALIDE, OCCUPE, IDENTIFICATION, Poste, supprime)

MOT_DE_PASSE = "magasin"
MDP_STOCKE = b"pdjdvlq 3\n"  # "magasin", shift 3
PROMOTIONS = b"101\t10\n"
FIN_RESPONSABLE = ("Sauvegarde des articles effectuée.\nSauvegarde des clients effectuée.\n"
                   "Sauvegarde des réductions effectuée.\nAu revoir !\n")
DELAI_ROUND_S = 60  # a round far slower than this is a hang
PAUSE_MAX_S = 0.03  # between two keystroke lines
PARTAGES = (3, 2)  # kiosks that want one number: two such groups
LIGNE_CLIENT = re.compile(rb"(-?\d+) (-?\d+\.\d\d) ([01])\n")
LIGNE_ARTICLE = re.compile(rb"\t (\d+)\t  (\d+\.\d\d)\t (\d+\.\d\d)\t (\d+\.\d\d)\n")
# Texts of a refused answer or a failed step: none may appear but the number in use.
REFUS = ("ERREUR", "valide", "introuvable", "trouvé", "existe", "Problème", "impossible",
         "insuffisante", "supérieur", "plein", "correct !", "correcte")
QUESTION_SUPPRESSION = "supprimer ce client ? ( Oui = 0 / Non = 1 )\n"
EN_VISITE = "il ne peut pas être supprimé maintenant.\n"
SUSPENDU = "Vous ne pourrez pas utiliser votre cagnotte car votre carte est suspendu.\n"
SUSPENDUE_EN_CAISSE = ("La cagnotte du client %d a été suspendue pendant le passage en "
                       "caisse : rien n'en a été déduit.\n")


def non_supprime(numero):
    return ("Attention : le client %d est en visite sur un autre poste ; il n'a pas été "
            "supprimé.\n" % numero)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def credit(quantite, prix):
    """The program's 10 % of q x price: the amount in single precision, the rate in double."""
    return 0.1 * f32(float(quantite) * prix)


def cents(x):
    """x in cents; every amount of this test is a multiple of 0.25, exact in single precision."""
    c = round(x * 100)
    if c != x * 100 or c % 25:
        raise AssertionError("amount %r is not a multiple of 0.25: the test is wrong" % x)
    return c


def fichier_clients(clients):
    return b"".join(b"%d %.2f %d\n" % (n, c / 100, s) for n, (c, s) in clients.items())


def fichier_articles(articles):
    return b"".join(b"\t %d\t  %.2f\t %.2f\t %.2f\n" % (r, p, v, x)
                    for r, (p, v, x) in articles.items())


def erreur_fichier(nom, octets, motif):
    """Why octets is not a complete file of that table (None when it is)."""
    if octets and not octets.endswith(b"\n"):
        return "%s: last line cut short" % nom
    for i, ligne in enumerate(octets.splitlines(keepends=True)):
        if not motif.fullmatch(ligne):
            return "%s: line %d garbled: %r" % (nom, i + 1, ligne[:80])
    return None


FICHIERS = ["articles.txt", "client.txt", "mdp.txt", "promotion.txt", "ventes.txt", "cle-ventes"]


class Dossier:
    """The store of the files: the runs and the checks share one donnee/."""
    noms = sorted(FICHIERS + [".verrou"])
    mdp = MDP_STOCKE  # the folder's own file, never rewritten

    def __init__(self, travail):
        self.donnee = os.path.join(travail, "donnee")

    def etat(self):
        """The data folder as the runs left it."""
        return self.donnee


class Base:
    """A base of a private server; every run reaches it over TCP (MAGASIN_BASE), each check
    reads an export of it."""
    noms = sorted(FICHIERS)
    mdp = MDP_STOCKE.rstrip(b"\n")  # written by the program, as a password change writes it

    def __init__(self, programme, travail, conninfo):
        self.programme, self.travail, self.conninfo = programme, travail, conninfo
        self.exports = 0
        donnee = os.path.join(travail, "donnee")
        self.magasin("importer", donnee)
        shutil.rmtree(donnee)  # a run on the base neither needs nor writes it
        os.environ["MAGASIN_BASE"] = self.conninfo

    def magasin(self, *arguments):
        fait = subprocess.run([self.programme, "--base", self.conninfo, *arguments],
                              capture_output=True, timeout=DELAI_ROUND_S)
        if fait.returncode != 0 or fait.stderr:
            raise AssertionError("%s: status %d, errors %r" % (arguments[0], fait.returncode,
                                                              fait.stderr.decode()))

    def etat(self):
        if os.path.exists(os.path.join(self.travail, "donnee")):
            raise AssertionError("a run on the base wrote donnee/")
        shutil.rmtree(os.path.join(self.travail, "export-%d" % self.exports), True)
        self.exports += 1
        dossier = os.path.join(self.travail, "export-%d" % self.exports)
        self.magasin("exporter", dossier)
        return os.path.join(dossier, "donnee")


class Tour:
    """One round: the plan drawn from the seed, then the runs, then the checks."""

    def __init__(self, programme, travail, depot, hasard, etat, numero, nb_kiosques,
                 prochain_numero):
        self.programme, self.travail, self.depot = programme, travail, depot
        self.numero = numero
        self.clients, self.articles = etat  # the data folder before the round
        self.fautes = []
        self.verrou = threading.Lock()
        self.charges = threading.Semaphore(0)  # one release per kiosk that has loaded
        self.second_fini = threading.Event()
        self.postes = []
        # (number, change in cents, saved, admitted, last answer, refusals, the record of a
        # checkout that reported success or None) of every kiosk
        self.visites = []
        self.quitte = 0.0  # when the manager's save was seen done
        self.supprime_applique = False  # the deletion, once saved, did remove the client
        self.issue_suppression = ""
        # The records the ledger held before the round.
        self.deja = len(journal.verifier(depot.etat()))

        presents = list(self.clients)
        partages = sum(PARTAGES)
        numeros = hasard.sample(presents, nb_kiosques - partages + len(PARTAGES))
        self.partages = numeros[:len(PARTAGES)]
        self.kiosques = [n for n, k in zip(self.partages, PARTAGES) for _ in range(k)]
        self.kiosques += numeros[len(PARTAGES):]
        hasard.shuffle(self.kiosques)
        # The manager's changes: new clients, a deletion (maybe of a client at a kiosk), a
        # suspension switched, a price changed.
        self.inscrits = []
        if len(presents) < 50:
            self.inscrits = [prochain_numero, prochain_numero + 1]
        # Mostly a client at a kiosk: a deletion asked or saved during its visit is refused.
        self.supprime = hasard.choice(self.kiosques if hasard.random() < 0.75 else presents)
        self.bascule = hasard.choice([n for n in presents if n != self.supprime])
        ref = hasard.choice(list(self.articles))
        poids, volume, _ = self.articles[ref]
        self.nouveau_prix = (ref, poids, volume, 2.5 * hasard.randint(1, 8))

    def faute(self, texte):
        with self.verrou:
            self.fautes.append("round %d: %s" % (self.numero, texte))

    def poste(self, nom):
        poste = Poste(self.programme, self.travail, nom)
        with self.verrou:
            self.postes.append(poste)
        return poste

    def taper(self, poste, hasard, *lignes):
        """Types the lines with a pause before each; returns when the last one was sent."""
        for ligne in lignes:
            time.sleep(hasard.uniform(0, PAUSE_MAX_S))
            envoi = time.monotonic()
            poste.ecrire("%s\n" % ligne)
        return envoi

    # --- the runs ---------------------------------------------------------------------------

    def kiosque(self, indice, numero, hasard):
        poste = self.poste("kiosk %d (client %d)" % (indice, numero))
        partage = numero in self.partages
        try:
            poste.ecrire("2\n")
            poste.attendre(IDENTIFICATION)
            self.charges.release()
            refus = 0
            limite = time.monotonic() + DELAI_ROUND_S
            while True:  # a number in a visit elsewhere: try again after a while
                if time.monotonic() > limite:
                    raise AssertionError("%s: its number never became free" % poste.nom)
                self.taper(poste, hasard, numero)
                vu = poste.attendre(BUDGET, DEJA_UTILISE, NUMERO_INVALIDE)
                if vu == BUDGET:
                    admis = time.monotonic()  # the claim is held from before this...
                    break
                if vu == NUMERO_INVALIDE:
                    self.refuse_supprime(poste, numero, refus)
                    return
                refus += 1
                time.sleep(hasard.uniform(0, 3 * PAUSE_MAX_S))
            if refus and not partage:
                self.faute("%s refused although nobody else had its number" % poste.nom)
            self.taper(poste, hasard, 0, 1000, 1000, 1)  # no budget, trunk, load, recap
            poste.attendre(MENU)
            poste.attendre(MENU)
            chargee = float(re.findall(r"Cagnotte totale : (-?\d+\.\d\d) euros",
                                       poste.lue())[-1])
            cagnotte = f32(chargee)
            panier = []  # [reference, quantity] in cart order
            prix = {r: f32(x) for r, (_, _, x) in self.articles.items()}
            for _ in range(hasard.randint(2, 7)):
                geste = hasard.choice("aaaammrrl" if panier else "aal")
                if geste == "a":
                    ref = hasard.choice(list(prix))
                    q = hasard.randint(1, 5)
                    self.taper(poste, hasard, 3, ref, q)
                    cagnotte = f32(cagnotte + credit(q, prix[ref]))
                    panier.append([ref, q])
                elif geste == "m":
                    ligne = panier[hasard.randrange(len(panier))]
                    ligne = next(l for l in panier if l[0] == ligne[0])  # the first of that ref
                    q = hasard.randint(1, 6)
                    self.taper(poste, hasard, 5, ligne[0], q)
                    cagnotte = f32(cagnotte + -credit(ligne[1] - q, prix[ligne[0]]))
                    ligne[1] = q
                elif geste == "r":
                    ref = hasard.choice(panier)[0]
                    ligne = next(l for l in panier if l[0] == ref)
                    self.taper(poste, hasard, 4, ref)
                    cagnotte = f32(cagnotte + -credit(ligne[1], prix[ref]))
                    panier.remove(ligne)
                else:
                    self.taper(poste, hasard, hasard.choice([1, 2]))
            fin = self.taper(poste, hasard, 1, 9)  # recap, checkout
            avant = cagnotte
            total = 0.0
            for ref, q in panier:
                total = f32(total + f32(float(q) * prix[ref]))
            # The flag as the checkout finds it: switched by the manager's save meanwhile.
            suspendu = poste.attendre(DEDUCTION, AU_REVOIR) == AU_REVOIR
            if suspendu != (self.clients[numero][1] == 1) and numero != self.bascule:
                self.faute("%s: suspension %s at checkout" % (poste.nom, suspendu))
            deduit = 0.0
            if not suspendu:
                plafond = min(cents(cagnotte), cents(total))
                if plafond > 0 and hasard.random() < 0.5:
                    deduit = 0.25 * hasard.randint(0, plafond // 25)
                    fin = self.taper(poste, hasard, 1, "%.2f" % deduit)
                    cagnotte = f32(cagnotte - f32(deduit))
                else:
                    fin = self.taper(poste, hasard, 0)
            # ...to after this, the last answer the visit reads.
            if not suspendu:
                poste.attendre(AU_REVOIR)
            statut = poste.finir()
            sortie = poste.sortie
            # The manager's save may suspend the card between the offer and the checkout's
            # save: the save then applies the credit alone and records nothing deducted.
            applique, deduit_enregistre, erreurs = cagnotte, deduit, poste.erreurs
            if deduit and numero == self.bascule and erreurs == SUSPENDUE_EN_CAISSE % numero:
                erreurs = ""
                applique, deduit_enregistre = f32(cagnotte + f32(deduit)), 0.0
            if statut != 0 or erreurs:
                self.faute("%s: status %d, errors %r" % (poste.nom, statut, erreurs))
            totaux = re.findall(r"Cagnotte totale : (-?\d+\.\d\d) euros", sortie)
            if totaux[-1] != "%.2f" % avant:
                self.faute("%s: balance shown %s, %.2f worked out" % (poste.nom, totaux[-1],
                                                                       avant))
            if deduit and "Il vous reste %.2f euros" % cagnotte not in sortie:
                self.faute("%s: no line 'Il vous reste %.2f euros'" % (poste.nom, cagnotte))
            reste = sortie.replace(DEJA_UTILISE, "")
            for texte in REFUS:
                if texte in reste:
                    i = reste.index(texte)
                    self.faute("%s: refusal %r: ...%r" % (poste.nom, texte, reste[i - 150:i + 80]))
                    break
            if not sortie.endswith(AU_REVOIR):
                self.faute("%s does not end with the farewell: %r" % (poste.nom, sortie[-200:]))
            enregistre = supprime(numero) not in sortie
            if not enregistre:  # the claim keeps the number from any deletion meanwhile
                self.faute("%s: told its client was deleted" % poste.nom)
            vente = None  # an empty cart with nothing deducted is no sale
            if (enregistre and statut == 0 and not erreurs and sortie.endswith(AU_REVOIR)
                    and "Enregistrement impossible" not in sortie and (panier or cents(deduit))):
                lignes = tuple((ref, q, cents(prix[ref]), cents(f32(float(q) * prix[ref])))
                               for ref, q in panier)
                vente = (numero, lignes, cents(total), cents(deduit_enregistre), cents(applique))
            with self.verrou:
                self.visites.append((numero, cents(applique) - cents(f32(chargee)), enregistre,
                                     admis, fin, refus, vente))
        except AssertionError as e:
            self.faute(str(e))

    def refuse_supprime(self, poste, numero, refus):
        """A kiosk whose number was refused as unknown: only the number of the client whose
        deletion was saved before it was typed. It ends at the end of its input."""
        statut = poste.finir()
        if numero != self.supprime or statut != 0 or poste.erreurs != FIN_ENTREE:
            self.faute("%s refused as unknown: status %d, errors %r" % (poste.nom, statut,
                                                                       poste.erreurs))
        with self.verrou:
            self.visites.append((numero, 0, False, None, None, refus, None))

    def supprimer(self, poste, hasard):
        """Asks to delete the client: refused at once while its number is in a visit."""
        self.taper(poste, hasard, 4, self.supprime)
        if poste.attendre(QUESTION_SUPPRESSION, EN_VISITE) == QUESTION_SUPPRESSION:
            self.taper(poste, hasard, 0)
            poste.attendre("Le client %d a été supprimé.\n" % self.supprime)
            return True
        return False

    def responsable(self, hasard):
        poste = self.poste("manager")
        try:
            poste.ecrire("1\n")
            self.taper(poste, hasard, MOT_DE_PASSE)
            poste.attendre(MENU)
            threading.Thread(target=self.second_responsable, daemon=True).start()
            gestes = [(3, n) for n in self.inscrits] + [(4, self.supprime, 0),
                                                       (5, self.bascule, 0),
                                                       (10,) + self.nouveau_prix, (2,), (7,)]
            hasard.shuffle(gestes)
            self.inscrits = [g[1] for g in gestes if g[0] == 3]  # appended in this order
            supprime_en_memoire = False
            for geste in gestes:
                if geste[0] == 4:
                    supprime_en_memoire = self.supprimer(poste, hasard)
                else:
                    self.taper(poste, hasard, *geste)
            # The quit comes once every kiosk has loaded, so that each knows the data as they
            # were before the round (the catalogue and suspensions apply from the next visit).
            for _ in self.kiosques:
                if not self.charges.acquire(timeout=DELAI_ROUND_S):
                    raise AssertionError("the kiosks never all loaded")
            if not self.second_fini.wait(DELAI_ROUND_S):
                raise AssertionError("the second manager never ended")
            self.taper(poste, hasard, 14)
            poste.attendre(FIN_RESPONSABLE)
            self.quitte = time.monotonic()
            statut = poste.finir()
            sortie = poste.sortie
            # A deletion replayed while the number is in a visit is not applied, and said.
            non_applique = poste.erreurs == non_supprime(self.supprime)
            if statut != 0 or (poste.erreurs and not (supprime_en_memoire and non_applique)):
                self.faute("manager: status %d, errors %r" % (statut, poste.erreurs))
            self.supprime_applique = supprime_en_memoire and not non_applique
            self.issue_suppression = ("done" if self.supprime_applique else
                                      "refused at save" if supprime_en_memoire else "refused")
            for texte in REFUS:
                if texte in sortie:
                    i = sortie.index(texte)
                    self.faute("manager: refusal %r: ...%r" % (texte, sortie[i - 150:i + 80]))
                    break
        except AssertionError as e:
            self.faute(str(e))

    def second_responsable(self):
        try:
            poste = self.poste("second manager")
            poste.ecrire("1\n%s\n14\n" % MOT_DE_PASSE)
            statut = poste.finir()
            if (statut, poste.sortie, poste.erreurs) != (0, CHOIX + CHOISI[1], OCCUPE):
                self.faute("second manager not refused as it should: status %d, output %r, "
                           "errors %r" % (statut, poste.sortie[-200:], poste.erreurs))
        except AssertionError as e:
            self.faute(str(e))
        finally:
            self.second_fini.set()

    def jouer(self, graine):
        fils = [threading.Thread(target=self.responsable, args=(random.Random(graine * 1000),),
                                 daemon=True)]
        fils += [threading.Thread(target=self.kiosque,
                                  args=(i, n, random.Random(graine * 1000 + 1 + i)), daemon=True)
                 for i, n in enumerate(self.kiosques)]
        for fil in fils:
            fil.start()
        limite = time.monotonic() + DELAI_ROUND_S
        for fil in fils:
            fil.join(max(0, limite - time.monotonic()))
        if any(fil.is_alive() for fil in fils):
            self.faute("round still running after %d s" % DELAI_ROUND_S)
        for poste in self.postes:
            poste.tuer()

    # --- the checks -------------------------------------------------------------------------

    def attendu(self):
        """The data folder the round must leave."""
        clients = {n: list(v) for n, v in self.clients.items()}
        for numero, ecart, enregistre, *_ in self.visites:
            if enregistre and numero in clients:
                clients[numero][0] += ecart
        for n in self.inscrits:
            clients[n] = [0, 0]
        if self.supprime_applique:
            del clients[self.supprime]
        clients[self.bascule][1] ^= 1
        articles = dict(self.articles)
        ref, poids, volume, prix = self.nouveau_prix
        articles[ref] = (poids, volume, prix)
        return {n: tuple(v) for n, v in clients.items()}, articles

    def verifier(self, donnee):
        if len(self.visites) != len(self.kiosques):
            return  # a run failed: already told
        for numero in self.partages:
            visites = sorted(v[3:5] for v in self.visites if v[0] == numero and v[3])
            for (_, fin), (admis, _) in zip(visites, visites[1:]):
                if admis < fin:
                    self.faute("two visits of client %d at once" % numero)
        clients, articles = self.attendu()
        noms = sorted(os.listdir(donnee))
        if noms != self.depot.noms:
            self.faute("files left in donnee/: %s" % noms)
        else:
            mode = stat.S_IMODE(os.stat(os.path.join(donnee, "cle-ventes")).st_mode)
            if mode != 0o600:
                self.faute("cle-ventes has mode %o, not 600" % mode)
        self.verifier_journal(donnee)
        attendus = {"client.txt": (fichier_clients(clients), LIGNE_CLIENT),
                    "articles.txt": (fichier_articles(articles), LIGNE_ARTICLE),
                    "promotion.txt": (PROMOTIONS, None), "mdp.txt": (self.depot.mdp, None)}
        for nom, (octets, motif) in attendus.items():
            with open(os.path.join(donnee, nom), "rb") as f:
                lu = f.read()
            probleme = motif and erreur_fichier(nom, lu, motif)
            if probleme:
                self.faute(probleme)
            elif lu != octets:
                self.faute("%s differs from what the sessions did:\n%s" % (
                    nom, difference(octets, lu)))
        return clients, articles

    def verifier_journal(self, donnee):
        try:
            ventes = journal.verifier(donnee)
        except (journal.Altere, OSError) as e:
            self.faute("the ledger does not verify: %s" % e)
            return
        nouvelles = ventes[self.deja:]
        trouvees = collections.Counter((r["client"], tuple(r["lignes"]), r["total"],
                                        r["deduit"], r["cagnotte"]) for r in nouvelles)
        dites = collections.Counter(v[6] for v in self.visites if v[6])
        for texte, ecart in (("recorded but not reported saved", trouvees - dites),
                             ("reported saved but not recorded once", dites - trouvees)):
            if ecart:
                self.faute("ledger: %d checkouts %s: %s" % (sum(ecart.values()), texte,
                                                            list(ecart)[:3]))
        for numero in self.partages:
            ordre = [v[6][4] for v in sorted((v for v in self.visites
                                              if v[0] == numero and v[6]), key=lambda v: v[3])]
            if [r["cagnotte"] for r in nouvelles if r["client"] == numero] != ordre:
                self.faute("ledger: the visits of client %d are not recorded in their order"
                           % numero)
        with open(os.path.join(donnee, "client.txt"), "rb") as f:
            registre = {int(n): cents(float(c)) for n, c, _ in LIGNE_CLIENT.findall(f.read())}
        for numero, cagnotte in journal.cagnottes(ventes).items():
            if numero in registre and registre[numero] != cagnotte:
                self.faute("client %d holds %d cents, its last record %d" % (
                    numero, registre[numero], cagnotte))


def difference(attendu, lu):
    a, b = attendu.splitlines(), lu.splitlines()
    lignes = ["  expected %r / found %r" % (x, y) for x, y in zip(a, b) if x != y]
    if len(a) != len(b):
        lignes.append("  %d lines expected, %d found" % (len(a), len(b)))
    return "\n".join(lignes[:10])


def donnees_initiales(hasard, dossier):
    articles = {101 + i: (0.5 * (1 + i % 4), 0.25 * (1 + i % 3), 2.5 * (1 + i)) for i in range(10)}
    clients = {n: (25 * hasard.randint(0, 200), 1 if n % 7 == 0 else 0) for n in range(1, 31)}
    os.makedirs(dossier)
    for nom, octets in (("articles.txt", fichier_articles(articles)),
                        ("client.txt", fichier_clients(clients)),
                        ("promotion.txt", PROMOTIONS), ("mdp.txt", MDP_STOCKE)):
        with open(os.path.join(dossier, nom), "wb") as f:
            f.write(octets)
    os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)  # as a shop keeps it
    return clients, articles


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("programme")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rounds", type=int, default=20)
    p.add_argument("--kiosks", type=int, default=20)
    p.add_argument("--base", action="store_true", help="on a base of a private PostgreSQL server")
    a = p.parse_args()
    if a.kiosks < sum(PARTAGES) + 1:
        p.error("--kiosks must be at least %d" % (sum(PARTAGES) + 1))
    if not a.base:
        return jouer(a, None)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "base"))
    import serveur  # skips the test without PostgreSQL
    with serveur.Serveur() as s:
        return jouer(a, "%s dbname=%s" % (s.tcp, serveur.BASE))


def jouer(a, conninfo):
    """The rounds on the files, or on the base of conninfo."""
    programme = os.path.abspath(a.programme)
    travail = tempfile.mkdtemp(prefix="magasin-caisses-")
    debut = time.monotonic()
    try:
        hasard = random.Random(a.seed)
        etat = donnees_initiales(hasard, os.path.join(travail, "donnee"))
        depot = Base(programme, travail, conninfo) if conninfo else Dossier(travail)
        prochain = 1000
        for numero in range(1, a.rounds + 1):
            tour = Tour(programme, travail, depot, hasard, etat, numero, a.kiosks, prochain)
            prochain += len(tour.inscrits)
            tour.jouer(a.seed * 100000 + numero)
            try:
                etat = tour.verifier(depot.etat()) if not tour.fautes else None
            except AssertionError as e:
                tour.faute(str(e))
            if tour.fautes:
                print("caisses: seed %d failed:\n%s" % (a.seed, "\n".join(tour.fautes[:20])))
                print("rerun: caisses.py PROGRAM --seed %d --rounds %d%s"
                      % (a.seed, numero, " --base" if conninfo else ""))
                return 1
            perdus = sum(1 for v in tour.visites if v[3] is None)
            refus = sum(v[5] for v in tour.visites)
            apres = sum(1 for v in tour.visites if v[4] > tour.quitte)
            print("round %d: %d kiosks, %d refusals of a number in use, %d checkouts after "
                  "the manager's save, deletion %s, %d refused once their client was deleted; "
                  "%d clients" % (numero, len(tour.kiosques), refus, apres,
                                  tour.issue_suppression, perdus, len(etat[0])))
        print("caisses: seed %d, %d rounds passed in %.1f s" % (a.seed, a.rounds,
                                                              time.monotonic() - debut))
        return 0
    finally:
        shutil.rmtree(travail, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

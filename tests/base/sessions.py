#!/usr/bin/env python3
"""Sessions on a base that a cut connection, a silent server or a role without rights must not
fool, end to end through the program on a private server:

- a manager whose connection was cut while another manager saved never overwrites that save,
  and one whose claim was taken meanwhile saves nothing at all;
- a kiosk never admits a number whose deletion is being committed (the COMMIT delayed);
- a server process stopped (SIGSTOP) fails the operation within 20 s, with its failure text;
- every failure says the server's own words, never a file's text, and no password;
- a commit whose answer is lost and cannot be asked about is said unconfirmed, not failed.

Usage: sessions.py PROGRAM"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pannes import (DONNEE, ECHEC_CAGNOTTE, ECHEC_TABLES, ETAT, NON_CONFIRME,  # noqa: E402
                    RESPONSABLE, SAUVEGARDE, Proxy, echecs, fermer, verifier, verifies)
from serveur import BASE, UTILISATEUR, Serveur  # noqa: E402

ENREGISTREE_AILLEURS = ("La boutique a été enregistrée par une autre session pendant la "
                        "coupure : rien n'a été modifié dans la base.")
RESERVATION_PERDUE = ("La réservation de cette session a été perdue (connexion à la base "
                      "coupée) : rien n'est enregistré.")
ERREUR_BASE = "magasin : base : "
MENU = "Vous choisissez: "
REGISTRE_ILLISIBLE = ("Le registre des clients ne peut pas être lu : la session ne peut pas "
                      "s'ouvrir.")
# A file's texts, which a run on a base never writes.
TEXTES_DE_FICHIER = ("fopen", "Problème ouverture", "Erreur lors de l'ouverture du fichier")
# Client 1 with no budget and a roomy vehicle buys one article 20; then the checkout.
VISITE = "2\n1\n0\n100\n100\n3\n20\n1\n"
CAISSE = "9\n0\n"
# A reduction of 20 % on article 10, saved.
REDUCTION = RESPONSABLE + "11\n10\n20\n14\n"


class Poste:
    """The program on a till, its input typed piece by piece and its output read as it comes."""

    def __init__(self, programme, conninfo):
        self.p = subprocess.Popen([programme, "--base", conninfo], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
        self.flux = {"sortie": b"", "erreurs": b""}
        self.change = threading.Condition()
        self.lecteurs = [threading.Thread(target=self._lire, args=(nom, f), daemon=True)
                         for nom, f in (("sortie", self.p.stdout), ("erreurs", self.p.stderr))]
        for lecteur in self.lecteurs:
            lecteur.start()

    def _lire(self, nom, f):
        while morceau := f.read1(65536):
            with self.change:
                self.flux[nom] += morceau
                self.change.notify_all()

    def texte(self, nom="sortie"):
        with self.change:
            return self.flux[nom].decode(errors="replace")

    def taper(self, texte):
        self.p.stdin.write(texte.encode())
        self.p.stdin.flush()

    def attendre(self, texte, fois=1, nom="sortie", delai=30):
        """True once texte has appeared fois times on the stream."""
        with self.change:
            return self.change.wait_for(
                lambda: self.flux[nom].decode(errors="replace").count(texte) >= fois, delai)

    def finir(self, delai=60):
        """Ends the input; returns the status (None when the program had to be killed)."""
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            statut = self.p.wait(delai)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            statut = None
        for lecteur in self.lecteurs:  # what it wrote last is read whole
            lecteur.join(10)
        return statut


def boutique(serveur, programme, nom):
    """A shop of DONNEE in a schema of its own; the connection string that works in it."""
    conninfo = serveur.schema(nom)
    with tempfile.TemporaryDirectory() as dossier:
        for fichier, contenu in DONNEE.items():
            with open(os.path.join(dossier, fichier), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)
        subprocess.run([programme, "--base", conninfo, "importer", dossier], check=True,
                       capture_output=True, timeout=30)
    return conninfo


def etat(serveur, nom):
    return serveur.psql(BASE, f"SET search_path = {nom}; {ETAT}")


def processus(serveur, application):
    """The pids of the server processes serving the connections named application."""
    return [int(pid) for pid in serveur.psql(
        BASE, f"SELECT pid FROM pg_stat_activity WHERE application_name = '{application}'").split()]


def couper(serveur, application):
    serveur.psql(BASE, "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
                       f"WHERE application_name = '{application}'")


def lancer(programme, conninfo, entree, delai=60):
    r = subprocess.run([programme, "--base", conninfo], input=entree.encode(),
                       capture_output=True, timeout=delai, cwd="/")
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def essais_d_une_coupure(serveur, programme):
    """Manager A's connection is cut at the menu; manager B then saves a reduction. A's 14
    replaces nothing, says why and gives the menu back; while B still holds the claim, A's
    session refuses every save, even once B is gone."""
    for cas, b_reste in (("apres_b", False), ("pendant_b", True)):
        base = boutique(serveur, programme, f"coupure_{cas}")
        a = Poste(programme, f"{base} application_name=responsable_a")
        a.taper(RESPONSABLE)
        verifier(a.attendre(MENU), f"{cas}: A has no menu")
        couper(serveur, "responsable_a")
        if b_reste:
            b = Poste(programme, base)
            b.taper(REDUCTION[:-3])
            verifier(b.attendre(MENU, 2), f"{cas}: B has no menu")
        else:
            _, sortie, erreurs = lancer(programme, base, REDUCTION)
            verifier(SAUVEGARDE in sortie, f"{cas}: B did not save: {erreurs}")
        a.taper("14\n")
        a.attendre(ECHEC_TABLES, nom="erreurs")
        verifier(a.attendre(MENU, 2), f"{cas}: A's menu not back: {a.texte('erreurs')}")
        attendue = RESERVATION_PERDUE if b_reste else ENREGISTREE_AILLEURS
        verifier(a.texte("erreurs") == f"{attendue}\n{ECHEC_TABLES}\n",
                 f"{cas}: A said {a.texte('erreurs')!r}")
        if b_reste:
            b.taper("14\n")
            verifier(b.finir() == 0 and SAUVEGARDE in b.texte(), f"{cas}: B did not save")
            a.taper("14\n")  # the claim is free again, but this session lost it once
            a.attendre(ECHEC_TABLES, 2, nom="erreurs")
            verifier(a.attendre(MENU, 3), f"{cas}: A's menu not back")
            verifier(a.texte("erreurs").count(RESERVATION_PERDUE) == 2,
                     f"{cas}: A's second save {a.texte('erreurs')!r}")
        a.finir()
        verifier(SAUVEGARDE not in a.texte(), f"{cas}: A said it saved")
        verifier(etat(serveur, f"coupure_{cas}").split("\n")[2] == "10 20",
                 f"{cas}: B's reduction lost: {etat(serveur, f'coupure_{cas}')!r}")


class Relais(Proxy):
    """The proxy of pannes.py, with a hook run before every statement (avant(texte)), and
    new connections turned away until refuser_jusqua (time.monotonic())."""

    def __init__(self, port_serveur):
        self.avant = None
        self.refuser_jusqua = 0
        super().__init__(port_serveur)

    def _accepter(self):
        while True:
            try:
                client, _ = self.ecoute.accept()
            except OSError:
                return
            if time.monotonic() < self.refuser_jusqua:
                fermer(client)
                continue
            try:
                serveur = socket.create_connection(("127.0.0.1", self.port_serveur))
            except OSError:
                client.close()
                continue
            muet = threading.Event()
            for pompe in (self._client, self._serveur):
                threading.Thread(target=pompe, args=(client, serveur, muet), daemon=True).start()

    def _couper(self, texte):
        avant = self.avant
        return avant(texte) if avant is not None else None

    def au_commit_d_une_sauvegarde(self, action):
        """Runs action() before the COMMIT of the next save (the one that follows its
        "SELECT txid_current()"; a load's snapshot ends with a COMMIT too); its answer is
        the proxy's."""
        arme = threading.Event()

        def avant(texte):
            if texte == "SELECT txid_current()":
                arme.set()
            elif texte == "COMMIT" and arme.is_set():
                arme.clear()
                self.avant = None
                return action()
            return None

        self.avant = avant

    def a_la_caisse(self, action):
        """Runs action() before the next checkout's call of the base's function, which commits
        as it ends; its answer is the proxy's."""

        def avant(texte):
            if texte.startswith("SELECT * FROM magasin_passer_en_caisse"):
                self.avant = None
                return action()
            return None

        self.avant = avant

    def conninfo(self, nom):
        return (f"host=127.0.0.1 port={self.port} user={UTILISATEUR} dbname={BASE} "
                f"sslmode=disable gssencmode=disable options=-csearch_path={nom}")


def essai_suppression_retardee(serveur, programme, relais):
    """The manager deletes client 2 and quits, its COMMIT delayed 4 s: a kiosk identifying 2
    meanwhile is not admitted, and 2 is deleted."""
    base = boutique(serveur, programme, "suppression")
    commit = threading.Event()

    def retarder():
        commit.set()
        time.sleep(4)

    relais.au_commit_d_une_sauvegarde(retarder)
    responsable = Poste(programme, relais.conninfo("suppression"))
    responsable.taper(RESPONSABLE + "4\n2\n0\n14\n")
    verifier(commit.wait(30), "the manager's COMMIT not reached")
    # Started while the deletion is being committed: it waits for that commit to read.
    _, sortie, erreurs = lancer(programme, base, "2\n2\n")
    verifier("Voulez-vous définir un budget" not in sortie,
             f"a number being deleted was admitted: {sortie[-300:]!r} {erreurs!r}")
    verifier(responsable.finir() == 0 and SAUVEGARDE in responsable.texte(),
             f"the deletion was not saved: {responsable.texte('erreurs')!r}")
    verifier(etat(serveur, "suppression").split("\n")[1] == "1 12.5 0,3 48.3 1",
             f"register {etat(serveur, 'suppression')!r}")


def essais_de_serveur_muet(serveur, programme):
    """The server process of a till stopped (SIGSTOP) just before a save: within 20 s the
    manager's save fails with its failure text and the server's reason, and the menu comes
    back; the checkout saves on a new connection."""
    cas = [("caisse", VISITE, 2, CAISSE, ECHEC_CAGNOTTE),
           ("responsable", RESPONSABLE, 1, "14\n", ECHEC_TABLES)]
    for nom, entree, menus, sauvegarde, echec in cas:
        base = boutique(serveur, programme, f"muet_{nom}")
        poste = Poste(programme, f"{base} application_name=muet_{nom}")
        poste.taper(entree)
        verifier(poste.attendre(MENU, menus), f"{nom}: no menu")
        pids = processus(serveur, f"muet_{nom}")
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            debut = time.monotonic()
            poste.taper(sauvegarde)
            if nom == "caisse":
                # The checkout gives the stopped process up and saves on a new connection:
                # its claim, still held by the stopped process, does not stop it, as its save
                # checks the deduction against the balance it finds.
                fini = poste.attendre("Au revoir !", delai=40)
                duree = time.monotonic() - debut
                verifier(fini and duree < 20 and echec not in poste.texte("erreurs"),
                         f"{nom}: {duree:.1f} s, {poste.texte('erreurs')!r}")
                print(f"{nom}: saved {duree:.1f} s after its server process stopped")
                verifier(poste.finir(30) is not None, f"{nom}: hung")
                continue
            dit = poste.attendre(echec, nom="erreurs", delai=40)
            duree = time.monotonic() - debut
            verifier(dit and duree < 20, f"{nom}: {duree:.1f} s, {poste.texte('erreurs')!r}")
            print(f"{nom}: save failed {duree:.1f} s after its server process stopped")
            verifier(ERREUR_BASE in poste.texte("erreurs") or
                     RESERVATION_PERDUE in poste.texte("erreurs"),
                     f"{nom}: no reason {poste.texte('erreurs')!r}")
            if nom == "responsable":
                verifier(poste.attendre(MENU, menus + 1), f"{nom}: menu not back")
            verifier(poste.finir(30) is not None, f"{nom}: hung")
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)


def essais_des_textes(serveur, programme):
    """The server's own words, never a file's text, and the right status: a kiosk role on the
    manager side; the register locked past the kiosk's patience at the start of a visit."""
    base = boutique(serveur, programme, "textes")
    serveur.psql(BASE, "DO $$ BEGIN CREATE ROLE caisse_textes LOGIN; EXCEPTION WHEN "
                       "duplicate_object THEN NULL; END $$; SET search_path = textes; "
                       "GRANT USAGE ON SCHEMA textes TO caisse_textes; GRANT SELECT ON "
                       "magasin_version, articles, reductions, clients, reglages TO caisse_textes")
    statut, _, erreurs = lancer(programme, f"{base} user=caisse_textes", RESPONSABLE)
    verifier(statut == 1 and erreurs.startswith(ERREUR_BASE + "permission denied"),
             f"kiosk role, manager side: {statut} {erreurs!r}")

    fini = threading.Event()

    def tenir_le_registre():
        serveur.psql(BASE, "SET search_path = textes; BEGIN; LOCK TABLE clients IN ACCESS "
                           "EXCLUSIVE MODE; SELECT pg_sleep(8); COMMIT")
        fini.set()

    threading.Thread(target=tenir_le_registre, daemon=True).start()
    time.sleep(1)
    statut, sortie, erreurs = lancer(programme, base, VISITE + CAISSE)
    verifier(statut == 1 and erreurs == f"{ERREUR_BASE}canceling statement due to lock timeout\n"
             f"{REGISTRE_ILLISIBLE}\n", f"register locked: {statut} {erreurs!r}")
    verifier("Aucun client" not in sortie, "a locked register said empty")
    fini.wait(30)
    for texte in TEXTES_DE_FICHIER:
        verifier(texte not in erreurs, f"a file's text on a base: {erreurs!r}")


def essais_de_mot_de_passe(programme):
    """A password in the connection string never appears in a line, however libpq quotes
    what it could not read."""
    for conninfo, secret in (
            ("postgresql://caisse:SEC%ZZ@127.0.0.1:1/boutique", "SEC%ZZ"),
            ("postgresql://caisse:Tr%C3%A8sSecret@127.0.0.1:1/b?connect_timeout=x", "TrèsSecret"),
            ("postgresql://127.0.0.1:1/b?password=Cach%E9%ZZ", "Cach"),
            ("host=127.0.0.1 port=1 password=mot de passe", "passe"),
            ("host=127.0.0.1 port=1 password='d''accord' sslmode=mauvais", "accord")):
        statut, sortie, erreurs = lancer(programme, conninfo, "2\n")
        verifier(statut == 2 and erreurs.startswith("magasin : base inaccessible ("),
                 f"{conninfo}: {statut} {erreurs!r}")
        verifier(secret not in erreurs + sortie, f"{conninfo}: the password shown: {erreurs!r}")


def essai_commit_sans_reponse(serveur, programme, relais):
    """A checkout is applied (its call commits as it ends), its answer lost with the
    connection, and the base cannot be reached for a while: the checkout says the base did not
    confirm, claims no failure, and the sale is there."""
    boutique(serveur, programme, "sans_reponse")
    avant = etat(serveur, "sans_reponse")

    def perdre_la_reponse():
        relais.refuser_jusqua = time.monotonic() + 8
        return "after"

    relais.a_la_caisse(perdre_la_reponse)
    statut, _, erreurs = lancer(programme, relais.conninfo("sans_reponse"), VISITE + CAISSE)
    relais.refuser_jusqua = 0
    verifier(statut == 0 and erreurs == NON_CONFIRME + "\n", f"lost commit: {erreurs!r}")
    apres = etat(serveur, "sans_reponse")
    verifier(apres.split("\n")[-2] == "2" and apres != avant, f"the sale is not there: {apres!r}")


def essai_deux_boutiques(serveur, programme):
    """Two shops in two schemas of one database: a manager and a visit of client 1 in each,
    at once, neither blocked by the other's claims."""
    postes = []
    for nom in ("une", "autre"):
        base = boutique(serveur, programme, f"boutique_{nom}")
        responsable, visite = Poste(programme, base), Poste(programme, base)
        responsable.taper(RESPONSABLE)
        visite.taper("2\n1\n")
        postes += [(nom, responsable, "bienvenue patron"), (nom, visite, "budget")]
    for nom, poste, admis in postes:
        verifier(poste.attendre(admis, delai=15), f"{nom}: refused {poste.texte('erreurs')!r}")
    for _, poste, _ in postes:
        poste.finir()


def essai_valeur_non_finie(serveur, programme):
    """A balance that no file could hold (NaN, set with SQL) is never computed with: the
    register's load stops before it and says so, and the manager's save says why it cannot
    replace the register."""
    base = boutique(serveur, programme, "non_finie")
    serveur.psql(BASE, "SET search_path = non_finie; "
                       "UPDATE clients SET cagnotte = 'NaN' WHERE numero = 2")
    _, sortie, erreurs = lancer(programme, base, "2\n3\n")
    verifier(erreurs.startswith("Attention : table clients de la base illisible après 1 "
                                "entrée(s)"), f"kiosk: {erreurs!r}")
    verifier("Voulez-vous définir un budget" not in sortie, "client 3, past the NaN, admitted")
    _, sortie, erreurs = lancer(programme, base, RESPONSABLE + "14\n")
    verifier(f"{ERREUR_BASE}valeur non finie dans la table clients, entrée 2\n{ECHEC_TABLES}"
             in erreurs and SAUVEGARDE not in sortie, f"manager: {erreurs!r}")


def essai_import_apres_coupure(serveur, programme):
    """A folder whose last checkout was killed past its commit point (its record left):
    importer completes that commit first, so the balance comes with its sale."""
    serveur.schema("reprise")
    with tempfile.TemporaryDirectory() as dossier:
        for fichier, contenu in DONNEE.items():
            with open(os.path.join(dossier, fichier), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)
        with open(os.path.join(dossier, ".client.txt.magasin-Ab12Cd"), "w") as f:
            f.write("1 20.00 0\n2 0.00 0\n3 48.30 1\n")
        with open(os.path.join(dossier, "cle-ventes"), "wb") as f:
            f.write(bytes(range(32)))
        vente = "magasin-ventes-1\ten-tete\n1\tvente\n"
        champs = ["R", "donnee/.client.txt.magasin-Ab12Cd", "donnee/client.txt",
                  "A", "donnee/ventes.txt", "0", "436", str(len(vente)), vente]
        with open(os.path.join(dossier, ".journal"), "w") as f:
            f.write("magasin-journal-2\0" + "".join(c + "\0" for c in champs) + "fin\0")
        r = subprocess.run([programme, "--base", serveur.schema("reprise"), "importer", dossier],
                           capture_output=True, timeout=30)
        verifier(r.returncode == 0, f"import: {r.stderr!r}")
    apres = etat(serveur, "reprise").split("\n")
    verifier(apres[1].startswith("1 20 0") and apres[-2] == "2",
             f"balance without its sale: {apres!r}")


def essai_export_des_figures(serveur, programme):
    """Import then export gives back the figures the files held, beyond two decimals too,
    so that the exported copy computes as the base does."""
    serveur.schema("figures")
    with tempfile.TemporaryDirectory() as dossier:
        source = os.path.join(dossier, "source")
        os.mkdir(source)
        donnee = dict(DONNEE, **{"articles.txt": "\t 10\t  1.25\t 2.00\t 8.905\n",
                                 "client.txt": "1 12.005 0\n2 -0.00 0\n"})
        for fichier, contenu in donnee.items():
            with open(os.path.join(source, fichier), "w") as f:
                f.write(contenu)
        conninfo = serveur.schema("figures")
        for commande in (["importer", source], ["exporter", os.path.join(dossier, "copie")]):
            r = subprocess.run([programme, "--base", conninfo, *commande], capture_output=True,
                               timeout=30)
            verifier(r.returncode == 0, f"{commande[0]}: {r.stderr!r}")
        for fichier in ("articles.txt", "client.txt"):
            with open(os.path.join(dossier, "copie", "donnee", fichier)) as f:
                verifier(f.read() == donnee[fichier], f"{fichier} exported otherwise")


def main():
    programme = os.path.abspath(sys.argv[1])
    essais_de_mot_de_passe(programme)
    with Serveur() as serveur:
        relais = Relais(serveur.port)
        try:
            essais_d_une_coupure(serveur, programme)
            essai_suppression_retardee(serveur, programme, relais)
            essais_des_textes(serveur, programme)
            essai_commit_sans_reponse(serveur, programme, relais)
            essai_deux_boutiques(serveur, programme)
            essai_valeur_non_finie(serveur, programme)
            essai_import_apres_coupure(serveur, programme)
            essai_export_des_figures(serveur, programme)
            essais_de_serveur_muet(serveur, programme)
        finally:
            relais.fermer()
        if echecs:
            print(serveur.journal()[-3000:])
    print(f"{verifies[0]} checks, {len(echecs)} failed")
    return 1 if echecs else 0


if __name__ == "__main__":
    sys.exit(main())

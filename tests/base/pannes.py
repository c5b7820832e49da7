#!/usr/bin/env python3
"""Faults of the base during a save, end to end through the program: the connection cut, or
the server stopped at once, at each statement of the manager's save, of a checkout and of a
password change, and a lock held past the till's patience.

The program talks to the server through a proxy on 127.0.0.1 that sees each statement (a
simple query, or an extended one up to its Sync) and, at the chosen one, runs an action
before the statement is passed on: close the connection, stop the server, take a lock. A
save's statements are those from its probe of the connection ("SELECT 1") to its COMMIT,
counted on a run without fault. After the fault, nothing may be half-saved: the base holds
every old table or every new one, a balance and its sale both or neither.

Usage: pannes.py PROGRAM"""
import itertools
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serveur import BASE, BINAIRES, UTILISATEUR, Serveur  # noqa: E402

ECHEC_TABLES = ("Enregistrement impossible : aucune table n'a été modifiée dans la base. "
                "Corrigez le problème puis choisissez 14 de nouveau.")
ECHEC_CAGNOTTE = "Enregistrement impossible : la cagnotte n'a pas été mise à jour dans la base."
ECHEC_MOT_DE_PASSE = "Erreur lors du changement de mot de passe."
SAUVEGARDE = "Sauvegarde des réductions effectuée."
NON_CONFIRME = ("Attention : la base n'a pas confirmé l'enregistrement ; vérifiez avec "
                "« magasin ventes » avant de recommencer.")
SONDE = "SELECT 1"

DONNEE = {
    "articles.txt": "\t 10\t  1.50\t 2.00\t 3.00\n\t 20\t  12.00\t 40.00\t 7.99\n"
                    "\t 30\t  0.80\t 1.50\t 2.30\n",
    "client.txt": "1 12.50 0\n2 0.00 0\n3 48.30 1\n",
    "promotion.txt": "",
    "mdp.txt": "pdjdvlq 3\n",  # "magasin"
}
RESPONSABLE = "1\nmagasin\n"
# A client added, an article deleted, a reduction added: every table of the save changes.
TABLES = RESPONSABLE + "3\n7\n9\n10\n11\n20\n20\n14\n"
MOT_DE_PASSE = RESPONSABLE + "13\n0\nautre\nautre\n5\n"
# Client 1 buys one article 20 and keeps the balance.
PASSAGE = "2\n1\n0\n100\n100\n3\n20\n1\n9\n0\n"
# (name, input up to the save, input after the fault, the failure's text)
SAUVEGARDES = [("tables", TABLES, "14\n", ECHEC_TABLES),
               ("passage", PASSAGE, "", ECHEC_CAGNOTTE),
               ("mdp", MOT_DE_PASSE, "14\n", ECHEC_MOT_DE_PASSE)]

ETAT = ("SELECT string_agg(concat_ws(' ', reference, poids, volume, prix), ',' ORDER BY position)"
        " FROM articles UNION ALL SELECT string_agg(concat_ws(' ', numero, cagnotte, suspendu),"
        " ',' ORDER BY position) FROM clients UNION ALL SELECT string_agg(concat_ws(' ',"
        " reference, reduction), ',' ORDER BY position) FROM reductions UNION ALL SELECT"
        " concat_ws(' ', chiffre, decalage) FROM mot_de_passe UNION ALL SELECT count(*)::text"
        " FROM ventes")

echecs = []
verifies = [0]


def verifier(condition, message):
    verifies[0] += 1
    if not condition:
        echecs.append(message)
        print("ÉCHEC", message, flush=True)


def fermer(*sockets):
    # shutdown first: a close alone leaves the other thread's recv, and the server's
    # backend, waiting.
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


AVANT, APRES = "before", "after"


class Proxy:
    """Passes every connection to the server's port; action(n, texte) runs before the n-th
    statement (counted over the proxy's life) and returns where to cut the connection:
    AVANT, the statement unsent; APRES, the statement run and its answer lost; None, not."""

    def __init__(self, port_serveur):
        self.port_serveur = port_serveur
        self.ecoute = socket.create_server(("127.0.0.1", 0))
        self.port = self.ecoute.getsockname()[1]
        self.textes = []
        self.cible = None
        self.action = None
        self.coupe = threading.Event()
        self.verrou = threading.Lock()
        threading.Thread(target=self._accepter, daemon=True).start()

    def _accepter(self):
        while True:
            try:
                client, _ = self.ecoute.accept()
            except OSError:
                return
            try:
                serveur = socket.create_connection(("127.0.0.1", self.port_serveur))
            except OSError:
                client.close()
                continue
            muet = threading.Event()
            for pompe in (self._client, self._serveur):
                threading.Thread(target=pompe, args=(client, serveur, muet), daemon=True).start()

    @staticmethod
    def _lire(s, n):
        donnees = b""
        while len(donnees) < n:
            morceau = s.recv(n - len(donnees))
            if not morceau:
                raise EOFError
            donnees += morceau
        return donnees

    def _serveur(self, client, serveur, muet):
        try:
            while morceau := serveur.recv(65536):
                if not muet.is_set():
                    client.sendall(morceau)
        except OSError:
            pass
        fermer(client, serveur)

    def _client(self, client, serveur, muet):
        try:
            # The startup packets carry no type; an SSL or GSS request is followed by another.
            while True:
                entete = self._lire(client, 8)
                longueur, code = struct.unpack("!ii", entete)
                serveur.sendall(entete + self._lire(client, longueur - 8))
                if code not in (80877103, 80877104):
                    break
            attente, texte = b"", ""
            while True:
                genre = self._lire(client, 1)
                longueur = self._lire(client, 4)
                corps = self._lire(client, struct.unpack("!i", longueur)[0] - 4)
                attente += genre + longueur + corps
                if genre == b"P":
                    texte = corps.split(b"\0")[1].decode()
                if genre in b"QS":
                    if genre == b"Q":
                        texte = corps.rstrip(b"\0").decode()
                    coupure = self._couper(texte)
                    if coupure == AVANT:
                        break
                    if coupure == APRES:
                        muet.set()
                        serveur.sendall(attente)
                        time.sleep(0.3)  # the server runs it; its answer is dropped
                        break
                    texte = ""
                if genre not in b"PBDE":
                    serveur.sendall(attente)
                    attente = b""
        except (OSError, EOFError):
            pass
        fermer(client, serveur)

    def _couper(self, texte):
        with self.verrou:
            self.textes.append(texte)
            n = len(self.textes)
            if n != self.cible or self.action is None:
                return None
        coupe = self.action(n, texte)
        self.coupe.set()
        return coupe

    def armer(self, cible, action):
        with self.verrou:
            self.textes, self.cible, self.action = [], cible, action
            self.coupe.clear()

    def fermer(self):
        self.ecoute.close()


class Essai:
    """One shop in a schema of its own, reached through the proxy."""

    def __init__(self, serveur, proxy, programme, nom):
        self.serveur, self.proxy, self.programme, self.nom = serveur, proxy, programme, nom
        directe = serveur.schema(nom)
        with tempfile.TemporaryDirectory() as dossier:
            for fichier, contenu in DONNEE.items():
                with open(os.path.join(dossier, fichier), "w") as f:
                    f.write(contenu)
            os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)
            subprocess.run([programme, "--base", directe, "importer", dossier], check=True,
                           capture_output=True, timeout=30)
        self.conninfo = (f"host=127.0.0.1 port={proxy.port} user={UTILISATEUR} dbname={BASE} "
                         f"sslmode=disable gssencmode=disable options=-csearch_path={nom}")

    def etat(self):
        return self.serveur.psql(BASE, f"SET search_path = {self.nom}; {ETAT}")

    def lancer(self, entree, suite="", attendre=False):
        """Runs the program on entree; with attendre, waits for the proxy's action before
        sending suite. Returns (stdout, stderr, the state seen between the two)."""
        p = subprocess.Popen([self.programme, "--base", self.conninfo], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
        p.stdin.write(entree.encode())
        p.stdin.flush()
        entre = None
        if attendre:
            verifier(self.proxy.coupe.wait(30), f"{self.nom}: no fault reached")
            # The program reports the failure and waits for its next line; what the cut
            # left half-done is rolled back, unseen.
            entre = self.etat()
        try:
            sortie, erreurs = p.communicate(suite.encode(), timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            sortie, erreurs = p.communicate()
            verifier(False, f"{self.nom}: the program hung")
        return sortie.decode(), erreurs.decode(), entre


def statements_de_la_sauvegarde(serveur, proxy, programme, entree, nom):
    """The numbers of the save's statements and the state it leaves, on a run without fault."""
    essai = Essai(serveur, proxy, programme, nom)
    proxy.armer(None, None)
    essai.lancer(entree)
    textes = list(proxy.textes)
    debut = textes.index(SONDE)
    # A save ends at its COMMIT; a checkout is one call of the base's function.
    fin = next(n for n in range(debut, len(textes))
               if textes[n] == "COMMIT" or "magasin_passer_en_caisse" in textes[n])
    return range(debut + 1, fin + 2), essai.etat()


def essais_de_coupure(serveur, proxy, programme):
    """The connection cut at each statement of each save."""
    for nom, entree, suite, echec in SAUVEGARDES:
        numeros, nouvel = statements_de_la_sauvegarde(serveur, proxy, programme, entree,
                                                      f"{nom}_temoin")
        for n, ou in itertools.product(numeros, (AVANT, APRES)):
            essai = Essai(serveur, proxy, programme, f"{nom}_{n}_{ou}")
            ancien = essai.etat()
            proxy.armer(n, lambda _n, _texte, ou=ou: ou)
            sortie, erreurs, entre = essai.lancer(entree, suite, attendre=True)
            final = essai.etat()
            cas_ = f"{nom}, cut {ou} {proxy.textes[n - 1]!r} ({n})"
            if proxy.textes[n - 1] == SONDE or (n == numeros[-1] and ou == APRES):
                # Cut at a probe, before the save began (the manager's claim and its work
                # each have a connection): the till reconnects and saves. Cut after the
                # commit: the till learns that it was applied.
                verifier(echec not in erreurs + sortie, f"{cas_}: {erreurs}")
                verifier(final == nouvel, f"{cas_}: {final!r}")
                continue
            verifier(echec in erreurs + sortie, f"{cas_}: failure not said: {erreurs}")
            verifier(entre == ancien, f"{cas_}: half-saved: {entre!r}")
            if nom == "tables":
                # The tables kept in memory: the retry saves them.
                verifier(SAUVEGARDE in sortie, f"{cas_}: retry not saved")
                verifier(final == nouvel, f"{cas_}: after the retry {final!r}")
            else:
                verifier(final == ancien, f"{cas_}: {final!r}")


def essais_d_arret(serveur, proxy, programme):
    """The server stopped at each statement of each save, started again before the rest of
    the input: the failure said, nothing half-saved, the manager's tables saved by the retry
    of 14."""
    for nom, entree, suite, echec in SAUVEGARDES:
        numeros, nouvel = statements_de_la_sauvegarde(serveur, proxy, programme, entree,
                                                      f"arret_{nom}_temoin")

        def arreter(_n, _texte):
            serveur.arreter_net()
            return AVANT

        for n in numeros[1:]:
            essai = Essai(serveur, proxy, programme, f"arret_{nom}_{n}")
            # Nothing of the import waits in the log when the server stops.
            serveur.psql(BASE, "CHECKPOINT")
            ancien = essai.etat()
            proxy.armer(n, arreter)
            p = subprocess.Popen([programme, "--base", essai.conninfo], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
            p.stdin.write(entree.encode())
            p.stdin.flush()
            verifier(proxy.coupe.wait(30), f"{nom}, stop at {n}: not reached")
            redemarrer(serveur)
            cas_ = f"{nom}, stop at {proxy.textes[n - 1]!r} ({n})"
            verifier(essai.etat() == ancien, f"{cas_}: half-saved")
            try:
                sortie, erreurs = p.communicate(suite.encode(), timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                sortie, erreurs = p.communicate()
                verifier(False, f"{cas_}: hung")
            dit = erreurs.decode() + sortie.decode()
            # Stopped at its commit (the call of the base's checkout commits as it ends), a
            # checkout may find no server to ask the outcome: it says it could not tell, and
            # claims no failure.
            au_commit = proxy.textes[n - 1] == "COMMIT" or proxy.textes[n - 1].startswith(
                "SELECT * FROM magasin_passer_en_caisse")
            incertain = nom == "passage" and au_commit and NON_CONFIRME in dit
            verifier(echec in dit or incertain, f"{cas_}: {erreurs}")
            attendu = nouvel if nom == "tables" else ancien
            verifier(essai.etat() == attendu, f"{cas_}: {essai.etat()!r}")


def redemarrer(serveur):
    options = (f"-c listen_addresses=127.0.0.1 -p {serveur.port} -k {serveur.dossier} "
               "-c fsync=off -c synchronous_commit=off -c full_page_writes=off "
               "-c unix_socket_permissions=0777 -c max_connections=120")
    serveur._commande("pg_ctl", "-D", serveur.donnees, "-l",
                      os.path.join(serveur.dossier, "journal"), "-w", "-o", options, "start")


def essais_de_verrou(serveur, proxy, programme):
    """A row or table locked elsewhere when the save starts: the save gives up after a few
    seconds with its failure text, nothing changed."""
    cas = [("verrou_passage", PASSAGE, "", ECHEC_CAGNOTTE, "SELECT * FROM clients FOR UPDATE"),
           ("verrou_tables", TABLES, "14\n", ECHEC_TABLES,
            "LOCK TABLE articles IN EXCLUSIVE MODE")]
    for nom, entree, suite, echec, sql in cas:
        numeros, _ = statements_de_la_sauvegarde(serveur, proxy, programme, entree,
                                                 f"{nom}_temoin")
        essai = Essai(serveur, proxy, programme, nom)
        ancien = essai.etat()
        bloqueur = subprocess.Popen(
            [os.path.join(BINAIRES, "psql"),
             "-X", "-q", "-A", "-t", "-d", f"{serveur.socket} dbname={BASE}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def verrouiller(_n, _texte):
            bloqueur.stdin.write(f"SET search_path = {nom}; BEGIN; {sql};\n\\echo pris\n")
            bloqueur.stdin.flush()
            while bloqueur.stdout.readline().strip() != "pris":
                pass
            return None

        proxy.armer(numeros[0], verrouiller)
        debut = time.monotonic()
        sortie, erreurs, _ = essai.lancer(entree + suite)
        duree = time.monotonic() - debut
        verifier(echec in erreurs + sortie, f"{nom}: failure not said: {erreurs}")
        verifier(duree < 30, f"{nom}: {duree:.1f} s")
        verifier(essai.etat() == ancien, f"{nom}: changed while locked")
        bloqueur.stdin.write("ROLLBACK;\n")
        bloqueur.stdin.close()
        bloqueur.wait(30)


def main():
    programme = os.path.abspath(sys.argv[1])
    with Serveur() as serveur:
        proxy = Proxy(serveur.port)
        try:
            essais_de_coupure(serveur, proxy, programme)
            essais_d_arret(serveur, proxy, programme)
            essais_de_verrou(serveur, proxy, programme)
        finally:
            proxy.fermer()
        if echecs:
            print(serveur.journal()[-3000:])
    print(f"{verifies[0]} checks, {len(echecs)} failed")
    return 1 if echecs else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The sales ledger on a base: every alteration of the ledger's rows, made with SQL, is found
by verifier at its line, the reports refuse to run, and a checkout never rewrites what came
before. The alterations are those of the ledger file (ventes/test_ventes.py), each turned into
the row changes that give the same text, and a few that only rows allow (a gap in the numbers,
a line end inside a row).

Usage: journal_base.py PROGRAM"""
import os
import subprocess
import sys
import tempfile

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, ICI)
sys.path.insert(0, os.path.join(os.path.dirname(ICI), "ventes"))
import journal  # noqa: E402
from pannes import DONNEE, PASSAGE  # noqa: E402
from serveur import BASE, Serveur  # noqa: E402
from test_ventes import ALTERE, CLE, SANS_TAUX, VENTES, alterations  # noqa: E402

REFUSEE = "Journal des ventes : vente impossible à enregistrer dans la base ("
LIGNES = "SELECT string_agg(numero || ' ' || ligne, E'\\n' ORDER BY numero) FROM ventes"

echecs = []


def verifier(condition, message):
    if not condition:
        echecs.append(message)
        print("FAIL:", message, flush=True)


def litteral(texte):
    return "$l$" + texte + "$l$"


def en_sql(avant, apres):
    """The row changes that turn the ledger's lines avant into apres (the rows numbered from
    0, the header): changed rows updated, rows past the new end deleted, new ones inserted."""
    avant = [l.rstrip("\n") for l in avant]
    apres = [l[:-1] if l.endswith("\n") else l for l in apres]
    sql = []
    for n in range(max(len(avant), len(apres))):
        if n >= len(apres):
            sql.append(f"DELETE FROM ventes WHERE numero = {n}")
        elif n >= len(avant):
            sql.append(f"INSERT INTO ventes VALUES ({n}, {litteral(apres[n])})")
        elif avant[n] != apres[n]:
            sql.append(f"UPDATE ventes SET ligne = {litteral(apres[n])} WHERE numero = {n}")
    return "; ".join(sql)


ECHANGE = ("UPDATE ventes v SET ligne = w.ligne FROM ventes w "
           "WHERE (v.numero, w.numero) IN ((2, 3), (3, 2))")
# (name, SQL, line of the first fault, seen by a checkout's tail read)
PROPRES_AUX_LIGNES = [
    ("a middle row deleted, a gap in the numbers", "DELETE FROM ventes WHERE numero = 2", 3,
     False),
    ("the header's row deleted", "DELETE FROM ventes WHERE numero = 0", 1, False),
    ("the last row deleted", "DELETE FROM ventes WHERE numero = 4", None, False),
    ("two rows' texts swapped", ECHANGE, 3, True),
    ("a line end inside a row", "UPDATE ventes SET ligne = overlay(ligne placing E'\\n' "
     "from 12 for 0) WHERE numero = 2", 3, False),
    ("a byte appended to the last row", "UPDATE ventes SET ligne = ligne || 'x' "
     "WHERE numero = 4", 5, True),
]


def cas():
    lignes = journal.construire(CLE, VENTES).decode().splitlines(keepends=True)
    for nom, alteree, ligne, en_queue in alterations():
        # No row at all is no ledger, as a missing file is: a checkout starts one.
        yield nom, en_sql(lignes, alteree), ligne if alteree else None, en_queue and alteree
    yield from PROPRES_AUX_LIGNES


class Boutique:
    """A shop imported in a schema of its own, its ledger the four sales of test_ventes."""

    def __init__(self, serveur, programme, nom):
        self.serveur, self.programme, self.nom = serveur, programme, nom
        self.conninfo = serveur.schema(nom)
        with tempfile.TemporaryDirectory() as dossier:
            fichiers = dict(DONNEE, **{"ventes.txt": journal.construire(CLE, VENTES).decode()})
            for fichier, contenu in fichiers.items():
                with open(os.path.join(dossier, fichier), "w") as f:
                    f.write(contenu)
            with open(os.path.join(dossier, "cle-ventes"), "wb") as f:
                f.write(CLE)
            os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)
            self.lancer(["importer", dossier])

    def sql(self, requete):
        return self.serveur.psql(BASE, f"SET search_path = {self.nom}; {requete}")

    def lancer(self, arguments, entree=""):
        fait = subprocess.run([self.programme, "--base", self.conninfo, *arguments],
                              input=entree.encode(), capture_output=True, timeout=30, cwd="/")
        return fait.returncode, fait.stdout.decode(), fait.stderr.decode()


def essayer(serveur, programme, numero, nom, sql, ligne, en_queue):
    boutique = Boutique(serveur, programme, f"journal_{numero}")
    if sql:
        boutique.sql(sql)
    for commande in (["verifier"], ["ventes"], ["ventes", "--csv"]):
        statut, sortie, erreurs = boutique.lancer(commande)
        cas_ = f"{nom}, {' '.join(commande)}"
        if ligne is None:
            # A whole ledger of the first format: its CSV says apart that no rate is recorded
            # (unless it has no row, which is no ledger).
            admis = ("", SANS_TAUX) if commande == ["ventes", "--csv"] else ("",)
            verifier(statut == 0 and erreurs in admis, f"{cas_}: {statut} {erreurs!r}")
            continue
        m = ALTERE.match(erreurs)
        verifier((statut, sortie) == (1, "") and m, f"{cas_}: {statut} {sortie!r} {erreurs!r}")
        if m:
            verifier((int(m[1]), int(m[2])) == (ligne, ligne - 1), f"{cas_}: {erreurs!r}")
    # A checkout reads the last row only: it refuses what it sees there, and never rewrites
    # the rows before.
    avant = boutique.sql(LIGNES)
    statut, _, erreurs = boutique.lancer([], PASSAGE)
    apres = boutique.sql(LIGNES)
    if en_queue:
        verifier(erreurs.startswith(REFUSEE) and apres == avant,
                 f"{nom}, checkout: {erreurs!r}\n{apres}")
    else:
        verifier(apres.startswith(avant.rstrip("\n")) and apres != avant,
                 f"{nom}, checkout not recorded: {erreurs!r}\n{apres}")


def main():
    programme = os.path.abspath(sys.argv[1])
    with Serveur() as serveur:
        tous = list(cas())
        for numero, (nom, sql, ligne, en_queue) in enumerate(tous):
            essayer(serveur, programme, numero, nom, sql, ligne, en_queue)
        if echecs:
            print(serveur.journal()[-3000:])
    print(f"{len(tous)} alterations, {len(echecs)} failed")
    return 1 if echecs else 0


if __name__ == "__main__":
    sys.exit(main())

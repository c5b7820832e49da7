#!/usr/bin/env python3
"""The PostgreSQL store's own operations (base_test.cpp) against a private server, then the
update of a base of the previous version through the program.
Usage: test_base.py TESTS_BASE (the GoogleTest program) PROGRAM"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pannes import DONNEE, PASSAGE  # noqa: E402
from serveur import BASE, Serveur  # noqa: E402

ANCIEN = ("magasin : la base a le schéma d'une version précédente ; mettez-la à jour avec "
          "« magasin --base … initialiser --mettre-a-jour ».\n")
# What the previous version's schema lacks: the checkout's functions and their table.
FONCTIONS = ("magasin_passer_en_caisse, magasin_issue_passage, magasin_preparer_caisse, "
             "magasin_regler_visite, magasin_texte_vente, magasin_lignes_vente, magasin_verifier_suite, "
             "magasin_lire_enregistrement, magasin_arrondi_pres, magasin_lire_entier, "
             "magasin_lire_centimes, magasin_euros, magasin_reel, magasin_centimes")


def mise_a_jour(serveur, programme):
    """A till on a base of the previous version stops with the line that says what to run;
    initialiser --mettre-a-jour brings it up to date, once; the till then saves."""
    conninfo = serveur.schema("ancienne")

    def lancer(arguments, entree=""):
        fait = subprocess.run([programme, "--base", conninfo, *arguments], input=entree.encode(),
                              capture_output=True, timeout=30, cwd="/")
        return fait.returncode, fait.stdout.decode(), fait.stderr.decode()

    with tempfile.TemporaryDirectory() as dossier:
        for fichier, contenu in DONNEE.items():
            with open(os.path.join(dossier, fichier), "w") as f:
                f.write(contenu)
        os.chmod(os.path.join(dossier, "mdp.txt"), 0o600)
        assert lancer(["importer", dossier])[0] == 0
    serveur.psql(BASE, f"SET search_path = ancienne; DROP TABLE passages; DROP FUNCTION "
                       f"{FONCTIONS}; UPDATE magasin_version SET version = 1")
    echecs = []
    # The dialogue stops once the interface is chosen, as on a base without a shop.
    attendus = [([], PASSAGE, (2, None, ANCIEN)),
                (["verifier"], "", (1, "", ANCIEN)),
                (["initialiser", "--mettre-a-jour"], "", (0, "Schéma de la base mis à jour.\n", "")),
                (["initialiser", "--mettre-a-jour"], "",
                 (0, "Le schéma de la base est déjà à jour.\n", ""))]
    for arguments, entree, attendu in attendus:
        obtenu = lancer(arguments, entree)
        if attendu[1] is None:
            obtenu = (obtenu[0], None, obtenu[2])
        if obtenu != attendu:
            echecs.append(f"{arguments}: {obtenu!r}, not {attendu!r}")
    statut, sortie, erreurs = lancer([], PASSAGE)
    ventes = serveur.psql(BASE, "SELECT count(*) FROM ancienne.ventes").strip()
    if (statut, erreurs, ventes) != (0, "", "2"):
        echecs.append(f"checkout after the update: {statut} {erreurs!r}, {ventes} rows")
    for echec in echecs:
        print("FAIL:", echec)
    return 1 if echecs else 0


def main():
    with Serveur() as serveur:
        environnement = dict(os.environ, MAGASIN_BASE_ESSAI=serveur.conninfo)
        resultat = subprocess.run([sys.argv[1]], env=environnement, timeout=240)
        if resultat.returncode != 0:
            print(serveur.journal()[-4000:])
            return resultat.returncode
        return mise_a_jour(serveur, os.path.abspath(sys.argv[2])) if len(sys.argv) > 2 else 0


if __name__ == "__main__":
    sys.exit(main())

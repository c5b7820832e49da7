"""What the reliability tests of saves and surroundings share: a small data folder, a run of
the program in it, what the folder holds after, and the skip of a test whose tool is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ventes"))
import journal  # noqa: E402  (the sales ledger's model)

# CTest reads this exit status as a skip (SKIP_RETURN_CODE).
SAUTE = 77
TIMEOUT_S = 20
# Laid out as the savers write them, so that a save rewrites only the tables that changed.
DONNEE = {
    "articles.txt": b"\t 1001\t  35.00\t 25.00\t 8.90\n\t 1002\t  9.20\t 12.00\t 3.49\n",
    "client.txt": b"1 12.50 0\n2 0.00 0\n",
    "promotion.txt": b"",
    "mdp.txt": b"pdjdvlq 3",  # "magasin", shift 3
}
# The lock file holds nothing: never part of what is compared.
VERROU = ".verrou"

CHOIX = ("Choix de l'interface: \n1. Interface 'responsable': Pour les responsables\n"
         "2. Interface 'Client'     : Pour les clients\nVous choisissez l'interface n°: ")
CHOISI = {"1": "Vous avez choisi l'interface responsable.\n",
          "2": "Vous avez choisi l'interface client.\n"}
FIN = "Fin de l'entrée : le programme s'arrête sans enregistrer.\n"
CONFIRMATION = ("Sauvegarde des articles effectuée.\nSauvegarde des clients effectuée.\n"
                "Sauvegarde des réductions effectuée.\nAu revoir !\n")
ECHEC_RESPONSABLE = ("Enregistrement impossible : aucune table n'a été modifiée dans donnee/. "
                     "Corrigez le problème puis choisissez 14 de nouveau.\n")
ECHEC_CLIENT = ("Enregistrement impossible : la cagnotte n'a pas été mise à jour dans "
                "donnee/client.txt.\n")
ECHEC_ARTICLES = "\n Problème ouverture ficher\n"
ECHEC_REDUC = "Problème ouverture fichier.\n"

# Grants 10 % on 1001, then quits: articles.txt and promotion.txt change.
DEUX_TABLES = b"1\nmagasin\n11\n1001\n10\n14\n"
# Registers client 6 as well: the three tables change.
TROIS_TABLES = b"1\nmagasin\n3\n6\n11\n1001\n10\n14\n"
# Client 1 buys one 1001 (its balance grows by 0.89) and checks out without paying from it.
ACHAT = b"2\n1\n0\n100\n100\n3\n1001\n1\n9\n0\n"
# The record of that checkout, as journal.construire takes it.
VENTE_ACHAT = {"client": 1, "lignes": [(1001, 1, "8.90", "8.90")], "total": "8.90",
               "deduit": "0.00", "cagnotte": "13.39"}


def outil_requis(nom, *essai):
    """Ends the test file as skipped when the tool is missing or cannot run here."""
    raison = None
    if shutil.which(nom) is None:
        raison = f"{nom} is not installed"
    elif essai:
        fait = subprocess.run(essai, capture_output=True, timeout=TIMEOUT_S)
        if fait.returncode != 0:
            raison = f"{nom} cannot run here: {fait.stderr.decode(errors='replace').strip()}"
    if raison:
        print(f"skipped: {raison}")
        sys.exit(SAUTE)


def prive(donnee):
    """Makes the password file of donnee private, as a shop keeps it (else a login warns)."""
    mdp = os.path.join(donnee, "mdp.txt")
    if os.path.isfile(mdp) and not os.path.islink(mdp):
        os.chmod(mdp, 0o600)


def nouveau_dossier(fichiers=DONNEE, prefixe="magasin-fiab-"):
    """A working folder holding donnee/ with the given files; returns the working folder."""
    travail = tempfile.mkdtemp(prefix=prefixe)
    os.mkdir(os.path.join(travail, "donnee"))
    for nom, octets in fichiers.items():
        with open(os.path.join(travail, "donnee", nom), "wb") as f:
            f.write(octets)
    prive(os.path.join(travail, "donnee"))
    return travail


def contenu(dossier):
    """Every entry of a folder but the lock file: bytes for a file, a tag for anything else.
    A sales ledger is checked with its key and given with the fields that vary from run to
    run (time, till, fingerprints) replaced by their names; the random key by its size."""
    entrees = brut(dossier)
    cle = entrees.get("cle-ventes")
    if isinstance(entrees.get("ventes.txt"), bytes):
        try:
            entrees["ventes.txt"] = journal.normaliser(
                entrees["ventes.txt"], cle if isinstance(cle, bytes) else b"")
        except journal.Altere as altere:
            entrees["ventes.txt"] = ("journal altéré", str(altere))
    if isinstance(cle, bytes):
        entrees["cle-ventes"] = ("clé", len(cle))
    return entrees


def avec_ventes(fichiers, ventes):
    """What contenu gives for a donnee/ that held fichiers (no ledger) once these checkouts
    (as journal.construire takes them) are recorded and nothing else changed: a new ledger,
    in the second format."""
    attendu = dict(fichiers)
    if ventes:
        cle = bytes(32)  # any key: the fingerprints are replaced by their name
        attendu["ventes.txt"] = journal.normaliser(journal.construire(cle, ventes, 2), cle)
        attendu["cle-ventes"] = ("clé", 32)
    return attendu


def brut(dossier):
    """Every entry of a folder but the lock file, as it is."""
    entrees = {}
    for nom in os.listdir(dossier):
        if nom == VERROU:
            continue
        chemin = os.path.join(dossier, nom)
        if os.path.islink(chemin):
            entrees[nom] = ("lien", os.readlink(chemin))
        elif os.path.isfile(chemin):
            with open(chemin, "rb") as f:
                entrees[nom] = f.read()
        else:
            entrees[nom] = ("autre", os.stat(chemin).st_mode)
    return entrees


def executer(programme, travail, entree, avant=(), **options):
    """Runs the program (behind the command `avant`, if any) in travail; a run that does not
    end in time fails the test instead of hanging it."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    try:
        return subprocess.run([*avant, programme], cwd=travail, input=entree,
                              timeout=options.pop("timeout", TIMEOUT_S), **options)
    except subprocess.TimeoutExpired as attente:
        raise AssertionError(f"no end within {attente.timeout} s: the program hangs")

#!/usr/bin/env python3
"""Cost of a scripted session of magasin: `make bench`.

Builds full tables (100 articles, 100 clients, 100 reductions, password `magasin`) in a
temporary donnee/, generates long client and manager sessions, feeds each one from a file
(all input there at once) and prints one table:

- per session and size N: wall and CPU seconds (median of --runs runs), peak RSS, bytes
  written to stdout, lines written to stderr, write calls on stdout (fd 1) and stderr (fd 2);
- the start-up of a minimal client visit (identify, limits, quit) against the trivial program
  `vide` of the same build, run alternately, as ratios of wall time and of peak RSS; and the
  same visit, and a minimal manager visit (password, quit: loads and saves three tables),
  on full tables against empty ones;
- N kiosks checking out at the same moment (N = 1, 10, 50 by default): each is brought to
  the last question of its checkout, then all are answered at once; the time from each
  answer to its "Au revoir !", median and worst over all bursts;
- a lone checkout that records its sale: its fsync calls and its reads of the register
  (strace; at most 4 and 2), and its time against one fsync of a small file on the same disk;
- a shop of --capacite clients, articles and reductions (capacite=100000 by default): a lone
  checkout against the 100-client one, a manager's quit against `cp` of its three files,
  and each session's peak RSS past the trivial program's against the tables' arrays;
- the same bursts on a PostgreSQL base of a private server (tests/base/serveur.py, here
  with its commits flushed to disk as a shop's server does), the kiosks over TCP on
  127.0.0.1, against the files' lone kiosk; skipped, and said, without PostgreSQL;
- the sales ledger of --ventes records: `verifier` and `ventes --csv` against `sha256sum` of
  it, and a checkout appending to it against one appending to an empty ledger;
- the targets, each PASS or FAIL.

Times come from wait4() around a direct spawn; peak RSS from /usr/bin/time (a child of a
big process like this script starts with the parent's memory counted, a child of time does
not); write calls from `strace -f -e trace=write,writev`. Without strace or time their
columns are skipped and the script says how to install them. Only the standard library is
used. The temporary folder is made under $TMPDIR (default /tmp): its file system decides
what the fsync of each save costs.
"""

import argparse
import os
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"
MOT_DE_PASSE = "magasin"
MDP_STOCKE = "pdjdvlq 3\n"  # "magasin" shifted by 3
ARTICLES = [1001 + i for i in range(100)]
CLIENTS = list(range(1, 101))
CLIENT_VISITEUR = 1
PANIER_DE_BASE = 90  # cart lines kept during the client session, under the 100-line limit

# Texts that only a refused answer or a missed step prints: a script that drifts out of step
# with the dialogue shows one of them.
TEXTES_DE_REFUS = ("ERREUR", "valide", "correct !", "correcte", "introuvable", "trouvé", "existe",
                   "Tableau", "Problème")


def f32(x):
    """x rounded to single precision, as the program stores a balance."""
    return struct.unpack("f", struct.pack("f", x))[0]


# --- data -----------------------------------------------------------------------------------

def ecrire_donnees(dossier, pleines, capacite=None):
    """A donnee/ folder: full tables, or the least a visit needs (one client, nothing else);
    with capacite, full tables of that many entries and the setting that makes them fit."""
    os.makedirs(dossier, exist_ok=True)
    articles = ARTICLES if pleines else []
    clients = CLIENTS if pleines else [CLIENT_VISITEUR]
    if capacite:
        articles = [1001 + i for i in range(capacite)]
        clients = list(range(1, capacite + 1))
        with open(os.path.join(dossier, "boutique.txt"), "w") as f:
            f.write("capacite=%d\n" % capacite)
    with open(os.path.join(dossier, "articles.txt"), "w") as f:
        for i, ref in enumerate(articles):
            f.write("\t %d\t  %.2f\t %.2f\t %.2f\n" % (ref, 1 + i % 7, 0.5 + i % 5, 2.5 + i))
    with open(os.path.join(dossier, "client.txt"), "w") as f:
        for num in clients:
            f.write("%d %.2f 0\n" % (num, 10.0))
    with open(os.path.join(dossier, "promotion.txt"), "w") as f:
        for ref in articles:
            f.write("%d\t%d\n" % (ref, 10))
    chemin = os.path.join(dossier, "mdp.txt")
    with open(chemin, "w") as f:
        f.write(MDP_STOCKE)
    os.chmod(chemin, 0o600)


def remettre_donnees(modele, travail):
    """The working folder's donnee/ as the model, before each run."""
    cible = os.path.join(travail, "donnee")
    shutil.rmtree(cible, ignore_errors=True)
    shutil.copytree(modele, cible)


# --- sessions -------------------------------------------------------------------------------

def ouverture_client():
    # client number, no budget, trunk volume, maximum load
    return ["2", str(CLIENT_VISITEUR), "0", "1000000", "1000000"]


def session_client(n):
    """N menu operations: a cart filled to 90 lines, then cycles of add, recap, quantity
    change, listing, removal (the removal shows the recap again), then checkout."""
    lignes = ouverture_client()
    ops = 0
    for ref in ARTICLES[:PANIER_DE_BASE]:
        lignes += ["3", str(ref), "2"]
        ops += 1
    libres = ARTICLES[PANIER_DE_BASE:]
    cycle = 0
    while ops + 5 <= n - 1:
        ref = str(libres[cycle % len(libres)])
        lignes += ["3", ref, "1", "1", "5", ref, "3", "2", "4", ref]
        ops += 5
        cycle += 1
    while ops < n - 1:
        lignes.append("1")
        ops += 1
    lignes += ["9", "0"]  # checkout, no deduction from the balance
    return "\n".join(lignes) + "\n"


def visite_client():
    return "\n".join(ouverture_client() + ["9", "0"]) + "\n"


def visite_responsable():
    return "\n".join(["1", MOT_DE_PASSE, "14"]) + "\n"


def session_responsable(n):
    """N menu operations: cycles of listings, displays, a reduction withdrawn, delete/add/
    modify of its article, the reduction granted again (the table stays at 100), then quit
    and save."""
    lignes = ["1", MOT_DE_PASSE]
    ops = 0
    cycle = 0
    while ops + 9 <= n - 1:
        ref = str(ARTICLES[cycle % len(ARTICLES)])
        num = str(CLIENTS[cycle % len(CLIENTS)])
        lignes += ["7", "2", "6", ref, "1", num,
                   "12", ref,
                   "9", ref,
                   "8", ref, "2.5", "1.5", "9.90",
                   "10", ref, "3", "2", "11.90",
                   "11", ref, "10"]
        ops += 9
        cycle += 1
    while ops < n - 1:
        lignes.append("7")
        ops += 1
    lignes.append("14")
    return "\n".join(lignes) + "\n"


# --- running --------------------------------------------------------------------------------

def lancer(commande, entree, travail, sortie="sortie", erreurs="erreurs"):
    """Runs commande in travail with stdin from the file entree and stdout to the file
    sortie (relative to travail). Returns (status, wall s, cpu s, ru_maxrss KiB)."""
    chemin_sortie = os.path.join(travail, sortie)
    chemin_erreurs = os.path.join(travail, erreurs)
    fe = os.open(entree, os.O_RDONLY)
    fs = os.open(chemin_sortie, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    fr = os.open(chemin_erreurs, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    actions = [(os.POSIX_SPAWN_DUP2, fe, 0), (os.POSIX_SPAWN_DUP2, fs, 1),
               (os.POSIX_SPAWN_DUP2, fr, 2)]
    ancien = os.getcwd()
    os.chdir(travail)
    try:
        debut = time.perf_counter()
        pid = os.posix_spawn(commande[0], commande, os.environ, file_actions=actions)
        _, statut, usage = os.wait4(pid, 0)
        mur = time.perf_counter() - debut
    finally:
        os.chdir(ancien)
        for fd in (fe, fs, fr):
            os.close(fd)
    return (os.waitstatus_to_exitcode(statut), mur, usage.ru_utime + usage.ru_stime,
            usage.ru_maxrss)


def pic_rss(commande, entree, travail, sortie="sortie"):
    """Peak RSS in KiB of one run, as /usr/bin/time reports it."""
    chemin = os.path.join(travail, "rss")
    statut = lancer([TIME, "-f", "%M", "-o", chemin] + commande, entree, travail, sortie)[0]
    if statut != 0:
        sys.exit("bench: %s under time ended with status %d" % (commande[0], statut))
    with open(chemin) as f:
        return int(f.read().split()[-1])


def verifier(nom, statut, travail):
    """The run ended as a script should: status 0, nothing on stderr, the farewell last."""
    with open(os.path.join(travail, "sortie"), encoding="utf-8", errors="replace") as f:
        texte = f.read()
    with open(os.path.join(travail, "erreurs"), encoding="utf-8", errors="replace") as f:
        erreurs = f.read()
    fautes = []
    if statut != 0:
        fautes.append("status %d" % statut)
    if erreurs:
        fautes.append("stderr: %r" % erreurs[:200])
    if not texte.endswith("Au revoir !\n"):
        fautes.append("stdout does not end with the farewell: %r" % texte[-200:])
    for refus in TEXTES_DE_REFUS:
        if refus in texte:
            i = texte.index(refus)
            fautes.append("refusal text %r: ...%r..." % (refus, texte[max(0, i - 150):i + 60]))
            break
    if fautes:
        sys.exit("bench: the %s script is out of step with the dialogue:\n  %s"
                 % (nom, "\n  ".join(fautes)))
    return len(texte.encode("utf-8")), erreurs.count("\n")


def compter_ecritures(magasin, entree, travail):
    """write calls on fd 1 and fd 2 under strace, all input from a file."""
    trace = os.path.join(travail, "trace")
    commande = [shutil.which("strace"), "-f", "-qq", "-e", "trace=write,writev", "-o", trace,
                magasin]
    statut = lancer(commande, entree, travail)[0]
    if statut != 0:
        sys.exit("bench: strace run ended with status %d" % statut)
    motif = re.compile(r"^(?:\d+\s+)?(?:write|writev)\((\d+),")
    compte = {1: 0, 2: 0}
    with open(trace, errors="replace") as f:
        for ligne in f:
            m = motif.match(ligne)
            if m and int(m.group(1)) in compte:
                compte[int(m.group(1))] += 1
    return compte[1], compte[2]


def ecrire_fichier(chemin, texte):
    with open(chemin, "w") as f:
        f.write(texte)
    return chemin


def bruit_mediane(valeurs):
    """Two standard errors of the median (from the MAD): a difference below it is noise."""
    m = statistics.median(valeurs)
    mad = statistics.median(abs(v - m) for v in valeurs)
    return 2 * 1.2533 * 1.4826 * mad / len(valeurs) ** 0.5


# --- kiosks checking out at once ----------------------------------------------------------

DEDUCTION = ("Voulez-vous déduire de votre cagnotte avant de quitter ? "
             "(1 pour Oui, 0 pour Non) : ").encode()
AU_REVOIR = "Au revoir !\n".encode()
DELAI_RAFALE_S = 30


def lire_jusqu_a(sorties, fin, tampons):
    """Reads the outputs (fd: process) until each ends with fin; returns fd: the moment its
    end was read."""
    restants, vus = set(sorties), {}
    limite = time.monotonic() + DELAI_RAFALE_S
    while restants:
        prets = select.select(list(restants), [], [], max(0, limite - time.monotonic()))[0]
        if not prets:
            sys.exit("bench: %d kiosk(s) never wrote %r" % (len(restants), fin))
        for fd in prets:
            octets = os.read(fd, 65536)
            maintenant = time.perf_counter()
            tampons[fd] += octets
            if tampons[fd].endswith(fin):
                vus[fd] = maintenant
                restants.discard(fd)
            elif not octets:
                sys.exit("bench: a kiosk ended before %r: %r" % (fin, tampons[fd][-300:]))
    return vus


class Fichiers:
    """The kiosks' store: donnee/ in their folder."""

    def __init__(self, magasin, travail):
        self.magasin, self.travail = magasin, travail

    def preparer(self, modele):
        remettre_donnees(modele, self.travail)

    def commande(self):
        return [self.magasin]

    def client_txt(self):
        with open(os.path.join(self.travail, "donnee", "client.txt")) as f:
            return f.read()


class Base:
    """The kiosks' store: a fresh schema of a base for each burst, reached over TCP."""

    def __init__(self, magasin, travail, serveur, nom):
        self.magasin, self.travail, self.serveur, self.nom = magasin, travail, serveur, nom
        self.conninfo = None

    def preparer(self, modele):
        self.serveur.schema("rafale")
        self.conninfo = "%s dbname=%s options=-csearch_path=rafale" % (
            self.serveur.tcp, self.nom)
        self.lancer("importer", modele)

    def lancer(self, *arguments):
        fait = subprocess.run(self.commande() + list(arguments), capture_output=True,
                              timeout=DELAI_RAFALE_S)
        if fait.returncode != 0 or fait.stderr:
            sys.exit("bench: %s on the base ended with status %d: %r"
                     % (arguments[0], fait.returncode, fait.stderr[-300:]))

    def commande(self):
        return [self.magasin, "--base", self.conninfo]

    def client_txt(self):
        export = os.path.join(self.travail, "export")
        shutil.rmtree(export, ignore_errors=True)
        self.lancer("exporter", export)
        with open(os.path.join(export, "donnee", "client.txt")) as f:
            return f.read()


def rafale(depot, modele, travail, n):
    """n kiosks, each with a line in its cart (so that its save has a balance to write),
    brought to the last question of the checkout, then all answered at once. Returns each
    kiosk's seconds from its answer to its farewell."""
    depot.preparer(modele)
    kiosques = []
    for i in range(n):
        with open(os.path.join(travail, "erreurs-%d" % i), "wb") as erreurs:
            kiosques.append(subprocess.Popen(depot.commande(), cwd=travail,
                                             stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=erreurs))
        entree = ["2", str(CLIENTS[i]), "0", "1000000", "1000000", "3", str(ARTICLES[i]), "1",
                  "9"]
        os.write(kiosques[-1].stdin.fileno(), ("\n".join(entree) + "\n").encode())
    sorties = {k.stdout.fileno(): k for k in kiosques}
    tampons = {fd: b"" for fd in sorties}
    lire_jusqu_a(sorties, DEDUCTION, tampons)
    os.sync()  # the copied tables reach the disk now, not in the saves' fsyncs
    reponses = {}
    for fd, k in sorties.items():
        reponses[fd] = time.perf_counter()
        os.write(k.stdin.fileno(), b"0\n")
    fins = lire_jusqu_a(sorties, AU_REVOIR, tampons)
    for i, k in enumerate(kiosques):
        k.stdin.close()
        k.stdout.close()
        with open(os.path.join(travail, "erreurs-%d" % i), "rb") as f:
            erreurs = f.read()
        if k.wait(DELAI_RAFALE_S) != 0 or erreurs:
            sys.exit("bench: kiosk %d of %d ended with status %d or wrote errors: %r"
                     % (i, n, k.returncode, erreurs[-300:]))
    texte = b"".join(tampons.values()).decode("utf-8", "replace")
    for refus in TEXTES_DE_REFUS:
        if refus in texte:
            sys.exit("bench: a kiosk was refused (%r): the burst is out of step" % refus)
    # Every visit saved its balance, once: 10.00 plus 10 % of its article's price.
    soldes = {int(ligne.split()[0]): ligne.split()[1]
              for ligne in depot.client_txt().splitlines()}
    for i in range(n):
        prix = f32(2.5 + i)
        attendu = "%.2f" % f32(f32(10.0) + 0.1 * f32(1.0 * prix))
        if soldes.get(CLIENTS[i]) != attendu:
            sys.exit("bench: client %d holds %s, not %s: its visit was not applied once"
                     % (CLIENTS[i], soldes.get(CLIENTS[i]), attendu))
    changes = sum(1 for solde in soldes.values() if solde != "10.00")
    if changes != n:
        sys.exit("bench: %d balances changed for %d kiosks" % (changes, n))
    return [fins[fd] - reponses[fd] for fd in sorties]


def caisses(magasin, modele, racine, tailles, rafales, base=None):
    """N -> the times of all kiosks of all bursts of N, on the files or on base (a server and
    the name of its base); the sizes alternate."""
    travail = os.path.join(racine, "caisses-base" if base else "caisses")
    os.makedirs(travail)
    depot = Base(magasin, travail, *base) if base else Fichiers(magasin, travail)
    temps = {n: [] for n in tailles}
    for _ in range(rafales):
        for n in tailles:
            temps[n] += rafale(depot, modele, travail, n)
    return temps


# --- a lone checkout on the disk ------------------------------------------------------------

FSYNC_MAX, LECTURES_REGISTRE_MAX = 4, 2


def appels_caisse(magasin, modele, racine):
    """A checkout that records its sale (the ledger has one record already): its fsyncs and
    its opens of the register, counted with strace as the visit with its checkout less the
    same visit ended by the end of its input just before it."""
    travail = os.path.join(racine, "appels-caisse")
    ouverture = ouverture_client() + ["3", str(ARTICLES[0]), "1"]
    comptes = []
    for lignes in (ouverture + ["9", "0"], ouverture):
        remettre_donnees(modele, travail)
        lancer([magasin], ecrire_fichier(os.path.join(racine, "premiere-vente"),
                                         "\n".join(ouverture + ["9", "0"]) + "\n"), travail)
        trace = os.path.join(racine, "trace-caisse")
        entree = ecrire_fichier(os.path.join(racine, "caisse"), "\n".join(lignes) + "\n")
        lancer([shutil.which("strace"), "-f", "-qq", "-e", "trace=fsync,fdatasync,openat",
                "-o", trace, magasin], entree, travail)
        with open(trace) as f:
            appels = f.read().splitlines()
        comptes.append((sum(1 for a in appels if re.search(r" f(data)?sync\(", a)),
                        sum(1 for a in appels if '"donnee/client.txt"' in a and "O_RDONLY" in a)))
    return comptes[0][0] - comptes[1][0], comptes[0][1] - comptes[1][1]


def temps_fsync(dossier, fois=50):
    """The median seconds of one fsync of a small file just written in dossier."""
    temps = []
    for i in range(fois):
        chemin = os.path.join(dossier, "fsync-%d" % i)
        fd = os.open(chemin, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            os.write(fd, b"1 10.00 0\n" * 10)
            debut = time.perf_counter()
            os.fsync(fd)
            temps.append(time.perf_counter() - debut)
        finally:
            os.close(fd)
            os.remove(chemin)
    return statistics.median(temps)


def caisse_seule(magasin, modele, racine, seul, strace):
    """The lone checkout's calls and its time (seul, from the bursts of one kiosk) against
    one fsync of a small file on the same disk. Prints them; returns the targets."""
    print("a lone checkout that records its sale")
    cibles = []
    if strace:
        fsyncs, lectures = appels_caisse(magasin, modele, racine)
        print("  fsync calls %d, reads of the register %d (strace)" % (fsyncs, lectures))
        cibles += [("checkout: fsync calls %d <= %d" % (fsyncs, FSYNC_MAX), fsyncs <= FSYNC_MAX),
                   ("checkout: reads of the register %d <= %d"
                    % (lectures, LECTURES_REGISTRE_MAX), lectures <= LECTURES_REGISTRE_MAX)]
    else:
        cibles.append(("checkout: fsync calls and reads of the register (strace missing)", None))
    un = temps_fsync(os.path.join(racine, "caisses"))
    if seul:
        print("  its time %.3f ms = %.1f x one fsync of a small file on the same disk (%.3f ms)\n"
              % (seul * 1e3, seul / un if un > 0 else float("inf"), un * 1e3))
    return cibles


# --- a shop of --capacite entries ------------------------------------------------------------

MENU_RESPONSABLE = "Vous choisissez: ".encode()
# Bytes per entry of each table's columns (int and float are 4 bytes each): articles,
# clients, reductions, cart.
OCTETS_PAR_ENTREE = {"articles": 16, "clients": 12, "reductions": 8, "panier": 8}


def quitter_responsable(magasin, modele, travail):
    """A manager brought to the menu, then 14: the seconds from the answer to the farewell."""
    remettre_donnees(modele, travail)
    session = subprocess.Popen([magasin], cwd=travail, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fd = session.stdout.fileno()
    os.write(session.stdin.fileno(), ("1\n%s\n" % MOT_DE_PASSE).encode())
    tampons = {fd: b""}
    lire_jusqu_a({fd: session}, MENU_RESPONSABLE, tampons)
    os.sync()  # the copied tables reach the disk now, not in the save's fsyncs
    debut = time.perf_counter()
    os.write(session.stdin.fileno(), b"14\n")
    fin = lire_jusqu_a({fd: session}, AU_REVOIR, tampons)[fd]
    session.stdin.close()
    session.stdout.close()
    if session.wait(DELAI_RAFALE_S) != 0:
        sys.exit("bench: the manager's quit ended with status %d" % session.returncode)
    return fin - debut


def temps_cp(modele, travail):
    """The seconds `cp` takes to write the three tables' files into a folder."""
    cible = os.path.join(travail, "copie")
    os.makedirs(cible, exist_ok=True)
    fichiers = [os.path.join(modele, nom) for nom in ("articles.txt", "client.txt",
                                                      "promotion.txt")]
    rien = ecrire_fichier(os.path.join(travail, "rien"), "")
    os.sync()
    statut, mur, _, _ = lancer([shutil.which("cp"), "-f"] + fichiers + [cible], rien, travail,
                               os.devnull)
    if statut != 0:
        sys.exit("bench: cp ended with status %d" % statut)
    shutil.rmtree(cible)
    return mur


def grande_boutique(magasin, petite, racine, capacite, seul, runs, mesurer_rss):
    """A shop of capacite clients, articles and reductions at capacite=capacite: a lone
    checkout against seul (the 100-client figure), a manager's quit against `cp` of its
    files, and each session's peak RSS past the same session's on the 100-entry tables of
    petite (the program's own memory) against the tables' arrays. Prints the figures;
    returns the targets."""
    modele = os.path.join(racine, "grande")
    ecrire_donnees(modele, True, capacite)
    travail = os.path.join(racine, "grande-travail")
    os.makedirs(travail)
    depot = Fichiers(magasin, travail)
    caisses_ = [rafale(depot, modele, travail, 1)[0] for _ in range(runs)]
    quitter, copies = [], []
    for _ in range(runs):
        quitter.append(quitter_responsable(magasin, modele, travail))
        copies.append(temps_cp(modele, travail))
    caisse, quit_, cp = (statistics.median(v) for v in (caisses_, quitter, copies))
    print("a shop of %d clients, articles and reductions (capacite=%d), medians of %d runs"
          % (capacite, capacite, runs))
    print("  lone checkout  %9.3f ms  (100 clients: %s)" % (
        caisse * 1e3, "%.3f ms" % (seul * 1e3) if seul else "n/a"))
    print("  manager's quit %9.3f ms  (cp of its three files: %.3f ms)" % (quit_ * 1e3,
                                                                          cp * 1e3))
    cibles = []
    if seul:
        cibles.append(("capacity %d: lone checkout %.2f x the 100-client one <= 3"
                       % (capacite, caisse / seul), caisse <= 3 * seul))
    cibles.append(("capacity %d: manager's quit %.2f x cp of its files <= 3"
                   % (capacite, quit_ / cp), quit_ <= 3 * cp))
    if not mesurer_rss:
        print()
        return cibles + [("capacity %d: peak RSS (time missing)" % capacite, None)]
    o = OCTETS_PAR_ENTREE
    for nom, entree, tables in (
            ("client", visite_client(), o["articles"] + o["clients"] + o["panier"]),
            ("manager", visite_responsable(), o["articles"] + o["clients"] + o["reductions"])):
        script = ecrire_fichier(os.path.join(racine, "grande-" + nom), entree)
        pics = {}
        for taille, dossier in ((capacite, modele), (100, petite)):
            remettre_donnees(dossier, travail)
            pics[taille] = statistics.median(pic_rss([magasin], script, travail)
                                             for _ in range(3))
        pic, base = pics[capacite], pics[100]
        tableaux = tables * capacite / 1024
        print("  %-7s session peak RSS %7d KiB, %d KiB past its 100-entry one, tables' "
              "arrays %.0f KiB" % (nom, pic, pic - base, tableaux))
        cibles.append(("capacity %d: %s session RSS past 100 entries' %.2f x the tables' "
                       "arrays <= 1.5" % (capacite, nom, (pic - base) / tableaux),
                       pic - base <= 1.5 * tableaux))
    print()
    return cibles


# --- the same kiosks on a base -------------------------------------------------------------

# What the tests' server turns off for speed: a base's commits here reach the disk, as the
# files' saves do, or the comparison would flatter the base.
SANS_DISQUE = ("-c fsync=off ", "-c synchronous_commit=off ", "-c full_page_writes=off ")


def serveur_durable(module):
    """The tests' private server of module, with the options above left out of its start."""
    class ServeurDurable(module.Serveur):
        def _commande(self, programme, *arguments):
            if programme == "pg_ctl" and "start" in arguments:
                arguments = list(arguments)
                i = arguments.index("-o") + 1
                for option in SANS_DISQUE:
                    arguments[i] = arguments[i].replace(option, "")
            super()._commande(programme, *arguments)

    return ServeurDurable()


def caisses_base(magasin, modele, racine, tailles, rafales, seul_fichiers):
    """The bursts again on a base; returns the targets (skipped without PostgreSQL)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "base"))
    import serveur
    manquants = [p for p in ("initdb", "pg_ctl", "postgres", "psql")
                 if not os.access(os.path.join(serveur.BINAIRES, p), os.X_OK)]
    if manquants:
        print("bench: PostgreSQL is not installed in %s: the base part is skipped.\n"
              "       Install it with `apt-get install -y postgresql` and run `make bench` "
              "again.\n" % serveur.BINAIRES)
        return [("base: kiosks on a base (PostgreSQL missing)", None)]
    with serveur_durable(serveur) as s:
        reglages = s.psql(serveur.BASE, "SELECT setting FROM pg_settings WHERE name IN "
                          "('fsync', 'synchronous_commit', 'full_page_writes')").split()
        if reglages != ["on"] * 3:
            sys.exit("bench: the base's server does not flush its commits: %s" % reglages)
        temps = caisses(magasin, modele, racine, tailles, rafales, (s, serveur.BASE))
    print("the same kiosks on a PostgreSQL base over TCP (fsync on), %d bursts of each" % rafales)
    print("%-8s %9s %9s %14s" % ("kiosks", "median", "worst", "worst x lone"))
    seul = statistics.median(temps[1]) if 1 in temps else None
    for n in tailles:
        pire = max(temps[n])
        print("%-8d %9.3f %9.3f %14s" % (n, statistics.median(temps[n]) * 1e3, pire * 1e3,
                                         "%.1f" % (pire / seul) if seul else "n/a"))
    print()
    cibles = []
    if seul and seul_fichiers:
        cibles.append(("base: lone checkout %.3f ms = %.2f x the files' %.3f ms <= 1.5"
                       % (seul * 1e3, seul / seul_fichiers, seul_fichiers * 1e3),
                       seul <= 1.5 * seul_fichiers))
    if seul and 50 in temps:
        pire = max(temps[50])
        cibles.append(("base: worst at N=50 %.2f ms = %.1f x the lone median %.3f ms <= 25"
                       % (pire * 1e3, pire / seul, seul * 1e3), pire <= 25 * seul))
    return cibles


# --- the sales ledger -----------------------------------------------------------------------

def commande_journal(magasin, pilote, vide):
    """How to run the ledger's commands: the program once it dispatches them, else the test
    driver; None when neither can."""
    for programme in (magasin, pilote):
        if programme and os.access(programme, os.X_OK):
            fait = subprocess.run([programme, "-C", vide, "verifier"], capture_output=True)
            if fait.returncode == 0 and fait.stdout == "Aucune vente enregistrée.\n".encode():
                return programme
    return None


def ecrire_journal(journal, donnee, n_ventes):
    """A ledger of n_ventes records of two lines each, and its key, in donnee."""
    cle = os.urandom(32)
    ventes = []
    for i in range(n_ventes):
        q = 1 + i % 5
        lignes = [(ARTICLES[i % 90], q, "8.90", journal.euros(890 * q)),
                  (ARTICLES[90], 1, "3.49", "3.49")]
        ventes.append({"client": CLIENTS[i % 100], "lignes": lignes,
                       "total": journal.euros(890 * q + 349), "deduit": "0.00",
                       "cagnotte": "12.34", "date": "2026-12-%02dT10:00:00+01:00" % (1 + i % 28)})
    with open(os.path.join(donnee, "ventes.txt"), "wb") as f:
        f.write(journal.construire(cle, ventes))
    with open(os.path.join(donnee, "cle-ventes"), "wb") as f:
        f.write(cle)
    os.sync()


def medianes_export(sortes, entree, travail, runs, ou):
    """The median wall time of each command of sortes over runs rounds in travail, its output
    to a file; a command ending with a status other than 0 ends the bench."""
    murs = {nom: [] for nom in sortes}
    for _ in range(runs):
        for nom, commande in sortes.items():
            statut, mur, _, _ = lancer(commande, entree, travail, "export")
            if statut != 0:
                sys.exit("bench: %s%s ended with status %d" % (nom, ou, statut))
            murs[nom].append(mur)
    return {nom: statistics.median(v) for nom, v in murs.items()}


def journal_base(magasin, modele, racine, n_ventes, runs):
    """`verifier` and `ventes --csv` on a base whose ledger has n_ventes rows against the
    files' `verifier` on the same ledger, with the peak RSS of each. Prints the figures;
    returns the targets (skipped without PostgreSQL)."""
    ici = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(ici, "..", "tests", "base"))
    sys.path.insert(0, os.path.join(ici, "..", "tests", "ventes"))
    import journal
    import serveur
    if not os.access(os.path.join(serveur.BINAIRES, "psql"), os.X_OK):
        return [("ledger on a base (PostgreSQL missing)", None)]
    if not os.access(TIME, os.X_OK):
        return [("ledger on a base: peak RSS (time missing)", None)]
    dossier = os.path.join(racine, "journal-base")
    remettre_donnees(modele, dossier)
    donnee = os.path.join(dossier, "donnee")
    ecrire_journal(journal, donnee, n_ventes)
    with serveur.Serveur(delai=600) as s:
        conninfo = s.schema("grand")
        # The rows as a checkout leaves them, loaded with COPY (an import sends one per row).
        subprocess.run([magasin, "--base", conninfo, "importer", modele], check=True,
                       capture_output=True)
        rangees = os.path.join(racine, "rangees")
        with open(os.path.join(donnee, "ventes.txt"), "rb") as f, open(rangees, "wb") as r:
            for n, ligne in enumerate(f):
                r.write(b"%d\t%s" % (n, ligne.replace(b"\t", b"\\t")))
        with open(os.path.join(donnee, "cle-ventes"), "rb") as f:
            cle = f.read()
        with open(rangees, "rb") as r:
            subprocess.run([os.path.join(serveur.BINAIRES, "psql"), "-X", "-q", "-v",
                            "ON_ERROR_STOP=1", "-d", conninfo, "-c",
                            "COPY ventes FROM STDIN"], stdin=r, check=True, timeout=600)
        s.psql(serveur.BASE, "SET search_path = grand; INSERT INTO cle_ventes (cle) VALUES "
               "('\\x%s'); ANALYZE ventes" % cle.hex())
        os.unlink(rangees)
        rien = ecrire_fichier(os.path.join(racine, "rien"), "")
        sortes = {"files: verifier": [magasin, "verifier"],
                  "base: verifier": [magasin, "--base", conninfo, "verifier"],
                  "base: ventes --csv": [magasin, "--base", conninfo, "ventes", "--csv"]}
        med = medianes_export(sortes, rien, dossier, runs, "")
        pics = {nom: pic_rss(commande, rien, dossier, "export")
                for nom, commande in sortes.items()}
    print("the sales ledger on a base, %d rows, medians of %d runs" % (n_ventes, runs))
    for nom in sortes:
        print("  %-20s %8.3f s  peak RSS %6.1f MB" % (nom, med[nom], pics[nom] / 1024))
    print()
    fichiers = med["files: verifier"]
    return [("ledger on a base: verifier %.2f s = %.2f x the files' %.2f s <= 2"
             % (med["base: verifier"], med["base: verifier"] / fichiers, fichiers),
             med["base: verifier"] <= 2 * fichiers)] + [
        ("ledger on a base: %s peak RSS %.1f MB < 100" % (nom[6:], pics[nom] / 1024),
         pics[nom] < 100 * 1024) for nom in ("base: verifier", "base: ventes --csv")]


def ratios_journal(magasin, pilote, modele, racine, n_ventes, runs):
    """`verifier` and `ventes --csv` on a ledger of n_ventes records against `sha256sum` of
    it, and a checkout appending to it against one appending to an empty ledger. Prints the
    figures; returns the targets."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "ventes"))
    import journal
    vide = os.path.join(racine, "journal-vide")
    os.makedirs(os.path.join(vide, "donnee"))
    programme = commande_journal(magasin, pilote, vide)
    if programme is None:
        return [("ledger: verifier and ventes (neither the program nor the driver runs them)",
                 None)]
    plein = os.path.join(racine, "journal-plein")
    remettre_donnees(modele, plein)
    ecrire_journal(journal, os.path.join(plein, "donnee"), n_ventes)
    rien = ecrire_fichier(os.path.join(racine, "rien"), "")
    sortes = {"sha256sum": [shutil.which("sha256sum"), "donnee/ventes.txt"],
              "verifier": [programme, "verifier"], "ventes --csv": [programme, "ventes", "--csv"]}
    med = medianes_export(sortes, rien, plein, runs, " on the ledger")
    print("the sales ledger, %d records (%d MB), medians of %d runs (%s)" % (
        n_ventes, os.path.getsize(os.path.join(plein, "donnee", "ventes.txt")) >> 20, runs,
        os.path.basename(programme)))
    for nom, mur in med.items():
        print("  %-14s %8.3f s  %5.2f x sha256sum" % (nom, mur, mur / med["sha256sum"]))
    cibles = [("ledger: %s %.2f x sha256sum <= 3" % (nom, med[nom] / med["sha256sum"]),
               med[nom] <= 3 * med["sha256sum"]) for nom in ("verifier", "ventes --csv")]

    # A checkout records its sale: the same visit on the big ledger and on an empty one.
    achat = ecrire_fichier(os.path.join(racine, "achat"), "\n".join(
        ouverture_client() + ["3", str(ARTICLES[0]), "1", "9", "0"]) + "\n")
    remettre_donnees(modele, vide)
    lancer([magasin], achat, vide)
    if not os.path.exists(os.path.join(vide, "donnee", "ventes.txt")):
        print("  append: the checkout does not record its sale yet\n")
        return cibles + [("ledger: append (the checkout does not record yet)", None)]
    temps = {"plein": [], "vide": []}
    for _ in range(5 * runs):
        for nom, dossier in (("plein", plein), ("vide", vide)):
            statut, mur, _, _ = lancer([magasin], achat, dossier)
            verifier("checkout on the %s ledger" % nom, statut, dossier)
            temps[nom].append(mur)
    r = statistics.median(temps["plein"]) / statistics.median(temps["vide"])
    print("  checkout: %.3f ms on it, %.3f ms on an empty ledger\n" % (
        statistics.median(temps["plein"]) * 1e3, statistics.median(temps["vide"]) * 1e3))
    return cibles + [("ledger: checkout on %d records %.2f x on an empty one <= 1.2"
                      % (n_ventes, r), r <= 1.2)]


# --- main -----------------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--magasin", required=True)
    p.add_argument("--vide", required=True)
    p.add_argument("--runs", type=int, default=5, help="runs per session (median)")
    p.add_argument("--visites", type=int, default=300, help="start-up visits of each kind")
    p.add_argument("--tailles", default="10000,20000", help="session sizes N")
    p.add_argument("--caisses", default="1,10,50", help="kiosks checking out at once")
    p.add_argument("--rafales", type=int, default=10, help="bursts of each kiosk count")
    p.add_argument("--capacite", type=int, default=100000,
                   help="entries of each table of the large shop")
    p.add_argument("--ventes", type=int, default=1000000, help="records of the sales ledger")
    p.add_argument("--ventes-base", type=int, default=2000000,
                   help="rows of the sales ledger on a base")
    p.add_argument("--pilote", help="the ledger's test driver, while the program does not "
                   "run its commands (default: tests/ventes_pilote beside --magasin)")
    a = p.parse_args()
    magasin, vide = os.path.abspath(a.magasin), os.path.abspath(a.vide)
    tailles = [int(t) for t in a.tailles.split(",")]
    nb_caisses = [int(t) for t in a.caisses.split(",")]
    if max(nb_caisses) > min(len(CLIENTS), len(ARTICLES)):
        sys.exit("bench: at most %d kiosks at once" % min(len(CLIENTS), len(ARTICLES)))
    for binaire in (magasin, vide):
        if not os.access(binaire, os.X_OK):
            sys.exit("bench: %s not built (run `make bench`)" % binaire)
    strace = shutil.which("strace")
    if strace is None:
        print("bench: strace is not installed: the write-call counts are skipped.\n"
              "       Install it with `apt-get install -y strace` and run `make bench` again.\n")
    mesurer_rss = os.access(TIME, os.X_OK)
    if not mesurer_rss:
        print("bench: %s is not installed: peak RSS is skipped.\n"
              "       Install it with `apt-get install -y time` and run `make bench` again.\n"
              % TIME)

    racine = tempfile.mkdtemp(prefix="magasin-bench-")
    try:
        pleines = os.path.join(racine, "pleines")
        vides = os.path.join(racine, "vides")
        ecrire_donnees(pleines, True)
        ecrire_donnees(vides, False)
        travail = os.path.join(racine, "travail")
        os.makedirs(travail)

        lignes = []
        cibles = []
        temps = {}
        for nom, generer in (("client", session_client), ("manager", session_responsable)):
            entrees, verifies = {}, {}
            for n in tailles:
                entrees[n] = ecrire_fichier(os.path.join(racine, "%s-%d" % (nom, n)), generer(n))
                # One run into a file checks the script and counts the bytes; the timed runs
                # write to /dev/null, so that the disk's writeback of earlier outputs (which
                # the fsync of a save would wait for) stays out of the figures.
                remettre_donnees(pleines, travail)
                statut = lancer([magasin], entrees[n], travail)[0]
                verifies[n] = verifier("%s N=%d" % (nom, n), statut, travail)
                os.unlink(os.path.join(travail, "sortie"))
            os.sync()
            # The sizes alternate, so that a drift of a shared machine hits them alike.
            murs = {n: [] for n in tailles}
            cpus = {n: [] for n in tailles}
            for _ in range(a.runs):
                for n in tailles:
                    remettre_donnees(pleines, travail)
                    statut, mur, cpu, _ = lancer([magasin], entrees[n], travail, os.devnull)
                    if statut != 0 or os.path.getsize(os.path.join(travail, "erreurs")):
                        sys.exit("bench: %s N=%d: a timed run differs from the checked one"
                                 % (nom, n))
                    murs[n].append(mur)
                    cpus[n].append(cpu)
            for n in tailles:
                octets, lignes_err = verifies[n]
                pic = w1 = w2 = None
                if mesurer_rss:
                    remettre_donnees(pleines, travail)
                    pic = pic_rss([magasin], entrees[n], travail, os.devnull)
                if strace:
                    remettre_donnees(pleines, travail)
                    w1, w2 = compter_ecritures(magasin, entrees[n], travail)
                    os.unlink(os.path.join(travail, "sortie"))
                temps[(nom, n)] = statistics.median(murs[n])
                lignes.append((nom, n, statistics.median(murs[n]), statistics.median(cpus[n]),
                               pic, octets, lignes_err, w1, w2))
                if strace:
                    borne = octets / 4096 + lignes_err + 2
                    cibles.append(("%s N=%d: stdout writes %d <= bytes/4096 + stderr lines + 2"
                                   " = %.0f" % (nom, n, w1, borne), w1 <= borne))
                else:
                    cibles.append(("%s N=%d: stdout writes (strace missing)" % (nom, n), None))
            if len(tailles) >= 2:
                r = temps[(nom, tailles[1])] / temps[(nom, tailles[0])]
                cibles.append(("%s: time(N=%d) / time(N=%d) = %.2f in [1.8, 2.2]"
                               % (nom, tailles[1], tailles[0], r), 1.8 <= r <= 2.2))

        # Start-up: every kind of run in turn, so that drifts of the machine hit all alike.
        visite = ecrire_fichier(os.path.join(racine, "visite-client"), visite_client())
        connexion = ecrire_fichier(os.path.join(racine, "visite-manager"), visite_responsable())
        sortes = [("vide", [vide], visite, pleines),
                  ("client visit, full tables", [magasin], visite, pleines),
                  ("client visit, empty tables", [magasin], visite, vides),
                  ("manager visit, full tables", [magasin], connexion, pleines),
                  ("manager visit, empty tables", [magasin], connexion, vides)]
        dossiers = {}
        for nom, _, _, modele in sortes:
            dossiers[nom] = os.path.join(racine, "visite-" + str(len(dossiers)))
            os.makedirs(dossiers[nom])
            remettre_donnees(modele, dossiers[nom])
        mesures = {nom: ([], [], []) for nom, *_ in sortes}
        os.sync()
        for i in range(a.visites):
            for nom, commande, entree, _ in sortes[i % len(sortes):] + sortes[:i % len(sortes)]:
                statut, mur, cpu, _ = lancer(commande, entree, dossiers[nom])
                if nom != "vide":
                    verifier(nom, statut, dossiers[nom])
                mesures[nom][0].append(mur)
                mesures[nom][1].append(cpu)
                if mesurer_rss and i < 20:
                    mesures[nom][2].append(pic_rss(commande, entree, dossiers[nom]))
        med = {nom: tuple(statistics.median(v) if v else 0 for v in m)
               for nom, m in mesures.items()}
        temps_caisses = caisses(magasin, pleines, racine, nb_caisses, a.rafales)

        # The table.
        print("magasin: cost of scripted sessions (input from a file, full tables)")
        print("%-8s %6s %9s %9s %9s %11s %7s %8s %8s" % (
            "session", "N", "wall s", "CPU s", "RSS KiB", "stdout B", "err ln",
            "wr fd1", "wr fd2"))
        for nom, n, mur, cpu, pic, octets, lignes_err, w1, w2 in lignes:
            print("%-8s %6d %9.4f %9.4f %9s %11d %7d %8s %8s" % (
                nom, n, mur, cpu, "n/a" if pic is None else pic, octets, lignes_err,
                "n/a" if w1 is None else w1, "n/a" if w2 is None else w2))
        print()
        print("start-up, %d runs of each, alternated (medians)" % a.visites)
        print("%-28s %9s %9s %9s %8s %8s %8s" % ("program", "wall ms", "CPU ms", "RSS KiB",
                                                  "x wall", "x CPU", "x RSS"))
        base = med["vide"]
        for nom, *_ in sortes:
            mur, cpu, pic = med[nom]
            print("%-28s %9.3f %9.3f %9d %8.2f %8.2f %8s" % (
                nom, mur * 1e3, cpu * 1e3, pic, mur / base[0], cpu / base[1],
                "%.2f" % (pic / base[2]) if mesurer_rss else "n/a"))
        print()

        print("kiosks checking out at once, %d bursts of each: ms from the last answer of the "
              "checkout to \"Au revoir !\"" % a.rafales)
        print("%-8s %9s %9s %14s" % ("kiosks", "median", "worst", "worst x lone"))
        seul = statistics.median(temps_caisses[1]) if 1 in temps_caisses else None
        for n in nb_caisses:
            pire = max(temps_caisses[n])
            print("%-8d %9.3f %9.3f %14s" % (n, statistics.median(temps_caisses[n]) * 1e3,
                                             pire * 1e3,
                                             "%.1f" % (pire / seul) if seul else "n/a"))
        print()
        if seul and 50 in temps_caisses:
            pire = max(temps_caisses[50])
            cibles.append(("kiosks: worst at N=50 %.2f ms = %.1f x the lone median %.3f ms <= 75"
                           % (pire * 1e3, pire / seul, seul * 1e3), pire <= 75 * seul))
        cibles += caisse_seule(magasin, pleines, racine, seul, strace)
        cibles += grande_boutique(magasin, pleines, racine, a.capacite, seul, a.runs,
                                  mesurer_rss)
        cibles += caisses_base(magasin, pleines, racine, nb_caisses, a.rafales, seul)

        visite_pleine = med["client visit, full tables"]
        cibles.append(("start-up: client visit wall %.2f x vide <= 1.5"
                       % (visite_pleine[0] / base[0]), visite_pleine[0] <= 1.5 * base[0]))
        if mesurer_rss:
            cibles.append(("start-up: client visit peak RSS %.2f x vide <= 1.5"
                           % (visite_pleine[2] / base[2]), visite_pleine[2] <= 1.5 * base[2]))
        else:
            cibles.append(("start-up: peak RSS (time missing)", None))
        for sorte in ("client visit", "manager visit"):
            plein = mesures[sorte + ", full tables"][0]
            vide_ = mesures[sorte + ", empty tables"][0]
            ecart = statistics.median(plein) - statistics.median(vide_)
            bruit = max(bruit_mediane(plein), bruit_mediane(vide_))
            cibles.append(("%s: full - empty tables = %+.3f ms, noise %.3f ms"
                           % (sorte, ecart * 1e3, bruit * 1e3), abs(ecart) <= bruit))

        pilote = a.pilote or os.path.join(os.path.dirname(magasin), "tests", "ventes_pilote")
        cibles += ratios_journal(magasin, pilote, pleines, racine, a.ventes, a.runs)
        cibles += journal_base(magasin, pleines, racine, a.ventes_base, a.runs)

        print("targets")
        echecs = 0
        for texte, ok in cibles:
            etat = "SKIP" if ok is None else "PASS" if ok else "FAIL"
            echecs += ok is False
            print("  %-4s  %s" % (etat, texte))
        print()
        print("%d target(s) missed" % echecs if echecs else "all targets met")
    finally:
        shutil.rmtree(racine, ignore_errors=True)


if __name__ == "__main__":
    main()

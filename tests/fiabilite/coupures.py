#!/usr/bin/env python3
"""A save killed at any system call: the run is killed (SIGKILL, by strace) on entering the
N-th call of each name a session makes, for every N it reaches; then a next run takes the
lock, which completes or drops the interrupted save, and ends at the password. The data
folder must then hold every old table or every new one, and nothing else: no temporary file,
no commit record. The same holds when that next run is itself killed while it completes a
recorded commit, and when a shop's two accounts share the folder through their group (as
root: the killed run is one account, the next run the other, which then shops). After every
next run the sales ledger verifies, and each client it records holds the balance of its
last record: a checkout's balance and its record are both there or both absent. So it is
after a power loss that brings back a commit record whose removal was not yet on disk, after
a commit or after one that failed at its commit point. And a checkout that records its sale
flushes to disk at most four times and reads the register at most twice.
Needs strace (skipped without it). Usage: coupures.py PROGRAM
"""
import collections
import concurrent.futures
import os
import re
import shutil
import stat
import sys
import tempfile
import unittest

import commun

PROGRAM = None
# The call that starts the program is not one of its own.
NON_COUPES = {"execve"}
# Bounds the work: no run here makes more calls of one name than this.
APPELS_MAX = 300
APPEL = re.compile(r"^\d+ +([a-z0-9_]+)\(")
# The next run: takes the lock (and so recovers), then ends at the password.
SUIVANT = b"1\n"
JOURNAL = ".journal"
REPRISE = ".reprise"
# A shop that has sold once: client 1's balance is the one its record gives.
CLE = bytes(range(32))
VENDU = dict(commun.DONNEE, **{
    "ventes.txt": commun.journal.construire(CLE, [{
        "client": 1, "lignes": [(1002, 2, "3.49", "6.98")], "total": "6.98", "deduit": "0.00",
        "cagnotte": "12.50"}]),
    "cle-ventes": CLE})


def dossier_vendu():
    travail = commun.nouveau_dossier(VENDU)
    os.chmod(os.path.join(travail, "donnee", "cle-ventes"), 0o600)
    return travail


def strace(*options):
    return ["strace", "-f", "-qq", *options]


def copier(source):
    """A new working folder holding a copy of source's folders, modes and owners."""
    travail = tempfile.mkdtemp(prefix="magasin-coupe-")
    shutil.copytree(source, travail, symlinks=True, dirs_exist_ok=True)
    os.chmod(travail, 0o755)  # other accounts may enter it
    for racine, dossiers, fichiers in os.walk(source):
        for nom in [*dossiers, *fichiers]:
            etat = os.lstat(os.path.join(racine, nom))
            os.lchown(os.path.join(travail, os.path.relpath(racine, source), nom),
                      etat.st_uid, etat.st_gid)
            if not os.path.islink(os.path.join(racine, nom)):
                os.chmod(os.path.join(travail, os.path.relpath(racine, source), nom),
                         etat.st_mode & 0o7777)
    return travail


def instantane(travail):
    """What the folders of a working folder hold (donnee/, and where its links lead). A
    manager session killed after its first change leaves that work aside for the next login,
    harmless once the save is done: it is no leftover, and not compared."""
    return {f"{dossier}/{nom}": octets for dossier in sorted(os.listdir(travail))
            for nom, octets in commun.contenu(os.path.join(travail, dossier)).items()
            if f"{dossier}/{nom}" != "donnee/" + REPRISE}


def ventes_et_soldes(travail):
    """Why the ledger of travail's donnee/ is not whole or disagrees with the register (a
    client's balance against its last record), or None."""
    donnee = os.path.join(travail, "donnee")
    try:
        cagnottes = commun.journal.cagnottes(commun.journal.verifier(donnee))
    except (commun.journal.Altere, OSError) as e:
        return f"the ledger does not verify: {e}"
    with open(os.path.join(donnee, "client.txt"), "rb") as f:
        soldes = {int(n): commun.journal.centimes(c) for n, c in
                  re.findall(r"(?m)^(\d+) (-?\d+\.\d\d) [01]$", f.read().decode())}
    for client, cagnotte in cagnottes.items():
        if soldes.get(client) != cagnotte:
            return f"client {client}: balance {soldes.get(client)} but recorded {cagnotte}"
    return None


def appels_par_nom(source, entree, compte=()):
    """How many times a run of entree on source's data (as the account that the command
    compte sets, if any) calls each system call, by name, and the data it leaves."""
    travail = copier(source)
    descripteur, journal = tempfile.mkstemp(prefix="magasin-appels-")
    os.close(descripteur)
    try:
        fait = commun.executer(PROGRAM, travail, entree, avant=[*strace("-o", journal), *compte])
        assert fait.returncode == 0, fait.stderr
        nombres = collections.Counter()
        with open(journal) as f:
            for ligne in f:
                trouve = APPEL.match(ligne)
                if trouve and trouve.group(1) not in NON_COUPES:
                    nombres[trouve.group(1)] += 1
        return nombres, instantane(travail)
    finally:
        os.remove(journal)
        shutil.rmtree(travail, ignore_errors=True)


def tuer(source, entree, nom, k, compte=()):
    """A copy of source after a run of entree killed on entering its k-th call of nom, and
    whether it was killed."""
    travail = copier(source)
    fait = commun.executer(PROGRAM, travail, entree,
                           avant=[*strace("-o", "/dev/null", "-e", f"trace={nom}",
                                          "-e", f"inject={nom}:signal=SIGKILL:when={k}"),
                                  *compte])
    return travail, fait.returncode != 0


class Coupures(unittest.TestCase):
    def balayer(self, source, entree, avant=None, compte=(), suivant=(), ensuite=None):
        """Kills a run of entree on source's data at each of its calls, then runs the next
        run, which must leave the old data (avant, by default source's) or what an unkilled
        run leaves. compte and suivant set the accounts of the two runs; ensuite(travail)
        checks what may follow (a fault, or None). Returns both, and for each kill (name,
        rank): (fault or None, "old" or "new", whether the kill left a commit record)."""
        avant = avant or instantane(source)
        nombres, apres = appels_par_nom(source, entree, compte)
        for nom, n in nombres.items():
            self.assertLessEqual(n, APPELS_MAX, f"{n} calls of {nom}")
        # One past the last call of a name, the run is not killed: that checks the count.
        coupures = [(nom, k, k <= n) for nom, n in sorted(nombres.items())
                    for k in range(1, n + 2)]

        def couper(coupure):
            nom, k, tue_attendu = coupure
            travail, tue = tuer(source, entree, nom, k, compte)
            try:
                journal = os.path.exists(os.path.join(travail, "donnee", JOURNAL))
                if tue != tue_attendu:
                    return (f"killed: {tue}", None, journal)
                fait = commun.executer(PROGRAM, travail, SUIVANT, avant=suivant)
                if fait.returncode != 0 or "verrouillées".encode() in fait.stderr:
                    return (f"next run: status {fait.returncode}, {fait.stderr[-200:]!r}", None,
                            journal)
                desaccord = ventes_et_soldes(travail)
                if desaccord:
                    return (desaccord, None, journal)
                trouve = instantane(travail)
                for etat, attendu in (("old", avant), ("new", apres)):
                    if trouve == attendu:
                        return (ensuite and ensuite(travail), etat, journal)
                tables = {n: v for n, v in trouve.items() if n in avant or n in apres}
                if tables in (avant, apres):
                    restes = sorted(set(trouve) - set(tables))
                    return (f"the tables are whole, but {restes} are left", None, journal)
                return (f"old and new tables mixed: {trouve!r}", None, journal)
            finally:
                shutil.rmtree(travail, ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 2)) as pool:
            issues = dict(zip([c[:2] for c in coupures], pool.map(couper, coupures)))
        # The worst first: tables mixed, then files left.
        fautes = sorted((f"kill at {nom} #{k}: {issue[0]}" for (nom, k), issue in issues.items()
                         if issue[0]), key=lambda f: "mixed" not in f)
        self.assertFalse(fautes, f"{len(fautes)} faults, the first: {fautes[:2]}")
        return avant, apres, issues

    def verifier_coupures(self, source, entree, cle, enregistre=True, **comptes):
        """Every kill of a session on source's data that must change the file cle; with
        enregistre, a commit of several files that some kill cuts past its record."""
        try:
            avant, apres, issues = self.balayer(source, entree, **comptes)
        finally:
            shutil.rmtree(source, ignore_errors=True)
        self.assertNotEqual(avant[cle], apres[cle], "the session saves nothing")
        etats = collections.Counter(etat for _, etat, _ in issues.values())
        # Both outcomes occur, and some kill left a recorded commit that the next run completed.
        self.assertGreater(etats["old"], 0)
        self.assertGreater(etats["new"], 0)
        self.assertEqual(any(journal and etat == "new" for _, etat, journal in issues.values()),
                         enregistre, "a kill fell inside a recorded commit: %s" % enregistre)
        return issues

    def test_deux_tables(self):
        self.verifier_coupures(commun.nouveau_dossier(), commun.DEUX_TABLES,
                               "donnee/promotion.txt")

    def reprise_coupee(self, fabrique, entree, cle):
        """The commit of entree on fabrique()'s data cut at every call; then, killed at the
        first write after its record, completed by a next run killed at each of its calls."""
        issues = self.verifier_coupures(fabrique(), entree, cle)
        # The first write after the commit was recorded: the record is there, no table is
        # rewritten yet. The next run, completing it, is killed at each of its calls in turn.
        nom, k = min((c for c, (_, etat, journal) in issues.items() if journal and
                      c[0] == "write"), key=lambda c: c[1])
        depart = fabrique()
        avant = instantane(depart)
        source, tue = tuer(depart, entree, nom, k)
        shutil.rmtree(depart, ignore_errors=True)
        try:
            self.assertTrue(tue)
            enregistre = instantane(source)
            self.assertIn("donnee/" + JOURNAL, enregistre)
            self.assertEqual({n: enregistre[n] for n in avant}, avant)
            _, _, reprises = self.balayer(source, SUIVANT, avant=avant)
        finally:
            shutil.rmtree(source, ignore_errors=True)
        etats = collections.Counter(etat for _, etat, _ in reprises.values())
        self.assertGreater(etats["new"], 0)

    def test_trois_tables_puis_reprise_coupee(self):
        self.reprise_coupee(commun.nouveau_dossier, commun.TROIS_TABLES, "donnee/client.txt")

    def test_vente_ajoutee_puis_reprise_coupee(self):
        # A second sale: its record is appended to the ledger in the commit of its balance.
        self.reprise_coupee(dossier_vendu, commun.ACHAT, "donnee/ventes.txt")

    def test_premiere_vente(self):
        # The first sale creates the ledger and its key in the commit of its balance.
        self.verifier_coupures(commun.nouveau_dossier(), commun.ACHAT, "donnee/client.txt")

    def test_visite_registre_illisible(self):
        # An unreadable line: the checkout rewrites only its client's line, and records the
        # sale with it.
        illisible = dict(commun.DONNEE, **{"client.txt": b"1 12.50 0\n2 x 0\n"})
        self.verifier_coupures(commun.nouveau_dossier(illisible), commun.ACHAT,
                               "donnee/client.txt")

    GROUPE = 60000

    def boutique_de_groupe(self):
        """A shop run by two accounts of one group (folder 2775, files 664): its folder and
        the commands that run as each account."""
        if os.geteuid() != 0:
            self.skipTest("running as two accounts needs root (setpriv)")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        compte = [shutil.which("setpriv"), f"--regid={self.GROUPE}", "--clear-groups"]
        source = commun.nouveau_dossier()
        donnee = os.path.join(source, "donnee")
        os.chown(donnee, 0, self.GROUPE)
        os.chmod(donnee, 0o2775)
        for nom in os.listdir(donnee):
            os.chown(os.path.join(donnee, nom), 0, self.GROUPE)
            os.chmod(os.path.join(donnee, nom), 0o664)
        return source, [*compte, "--reuid=60001"], [*compte, "--reuid=60002"]

    def test_premiere_vente_de_deux_comptes(self):
        """One account's first sale killed at each call, completed by the other account:
        the ledger it made, whole or completed, is the group's (664), and the other account
        then sells too."""
        source, premier, autre = self.boutique_de_groupe()

        def vendre(travail):
            ventes = os.path.join(travail, "donnee", "ventes.txt")
            if os.path.exists(ventes):
                etat = os.stat(ventes)
                if (stat.S_IMODE(etat.st_mode), etat.st_gid) != (0o664, self.GROUPE):
                    return f"ventes.txt: mode {stat.S_IMODE(etat.st_mode):o}, group {etat.st_gid}"
            fait = commun.executer(PROGRAM, travail, commun.ACHAT, avant=autre)
            if not fait.stdout.endswith("Au revoir !\n".encode()) or fait.stderr:
                return f"the other account could not sell: {fait.stderr!r}"
            return ventes_et_soldes(travail)

        self.verifier_coupures(source, commun.ACHAT, "donnee/client.txt", compte=premier,
                               suivant=autre, ensuite=vendre)

    def test_deux_comptes_d_un_groupe(self):
        """A shop run by two accounts of one group (folder 2775, files 664): one's commit
        killed at each call, the other completes it and shops, then the first shops too."""
        source, premier, autre = self.boutique_de_groupe()
        groupe = self.GROUPE

        def acheter(travail):
            # Client 1 buys one 1001: 0.89 more, or 0.80 at its new 10 % reduction.
            fait = commun.executer(PROGRAM, travail, commun.ACHAT, avant=autre)
            with open(os.path.join(travail, "donnee", "client.txt"), "rb") as f:
                registre = f.read()
            if not fait.stdout.endswith("Au revoir !\n".encode()) or fait.stderr or \
                    not registre.startswith((b"1 13.39 0\n", b"1 13.30 0\n")):
                return f"the other account could not shop: {fait.stdout[-200:]!r} {fait.stderr!r}"
            # Then the first account sells too: it appends to the ledger the other one made.
            fait = commun.executer(PROGRAM, travail, commun.ACHAT, avant=premier)
            if not fait.stdout.endswith("Au revoir !\n".encode()) or fait.stderr:
                return f"the first account could not shop after: {fait.stderr!r}"
            if len(commun.journal.verifier(os.path.join(travail, "donnee"))) != 2:
                return "the two accounts' sales are not both recorded"
            # Its key is the group's, as private as the group-writable data allows.
            cle = os.stat(os.path.join(travail, "donnee", "cle-ventes"))
            if (stat.S_IMODE(cle.st_mode), cle.st_gid) != (0o660, groupe):
                return f"cle-ventes: mode {stat.S_IMODE(cle.st_mode):o}, group {cle.st_gid}"
            return ventes_et_soldes(travail)

        self.verifier_coupures(source, commun.TROIS_TABLES, "donnee/client.txt",
                               compte=premier, suivant=autre, ensuite=acheter)


# A write as strace -y -xx shows it: the path of its descriptor, then its bytes, in hex.
ECRITURE = re.compile(r'^\d+<((?:\\x[0-9a-f]{2})*)>, "((?:\\x[0-9a-f]{2})*)"')
APPEL_TRACE = re.compile(r"^\d+ +([a-z0-9_]+)\((.*)")


def en_clair(texte):
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), texte)


class RetourDUnEnregistrement(unittest.TestCase):
    """Power loss: the removal of a commit record may not be on disk yet, so the record comes
    back. Whatever came back with it, the next run must leave every old table or every new
    one, a ledger that agrees with the register."""

    def lancer(self, travail, entree, *injection):
        """Runs entree; returns the run and the bytes of the commit record it wrote, if any."""
        journal = os.path.join(travail, "appels")
        fait = commun.executer(PROGRAM, travail, entree,
                               avant=strace("-y", "-xx", "-s", "10000000", "-o", journal,
                                            "-e", "trace=write,fsync,rename", *injection))
        enregistrement, appels = None, []
        with open(journal) as f:
            for ligne in f:
                appel = APPEL_TRACE.match(ligne)
                if not appel:
                    continue
                nom, arguments = appel.groups()
                ecriture = ECRITURE.match(arguments) if nom == "write" else None
                if ecriture and "/.journal.magasin-" in en_clair(ecriture.group(1)):
                    enregistrement = (enregistrement or b"") + bytes.fromhex(
                        ecriture.group(2).replace("\\x", ""))
                appels.append((nom, en_clair(arguments)))
        os.remove(journal)
        return fait, enregistrement, appels

    def test_un_enregistrement_revient(self):
        avant = instantane_de(dossier_vendu)
        # The commit point: the first flush of donnee/ after the record's rename.
        reference = dossier_vendu()
        try:
            _, _, appels = self.lancer(reference, commun.ACHAT)
            apres = instantane(reference)
        finally:
            shutil.rmtree(reference, ignore_errors=True)
        renomme = next(i for i, (nom, arguments) in enumerate(appels)
                       if nom == "rename" and '"donnee/.journal"' in arguments)
        point = next(k for k, (nom, arguments) in enumerate(
            [a for a in appels if a[0] == "fsync"], 1)
            if k > sum(1 for nom, _ in appels[:renomme] if nom == "fsync") and
            "/donnee>)" in arguments)
        cas = [  # the failure injected, what the run said, the states allowed after
            ((), "Au revoir", [apres]),
            (("-e", f"inject=fsync:error=EIO:when={point}"), "Enregistrement impossible",
             [avant, apres]),
        ]
        for injection, dit, etats in cas:
            with self.subTest(injection=injection):
                travail = dossier_vendu()
                try:
                    fait, enregistrement, _ = self.lancer(travail, commun.ACHAT, *injection)
                    self.assertIn(dit.encode(), fait.stdout + fait.stderr)
                    self.assertIsNotNone(enregistrement)
                    self.assertNotIn("donnee/" + JOURNAL, instantane(travail))
                    with open(os.path.join(travail, "donnee", JOURNAL), "wb") as f:
                        f.write(enregistrement)
                    suivant = commun.executer(PROGRAM, travail, SUIVANT)
                    self.assertEqual(suivant.returncode, 0, suivant.stderr)
                    self.assertIsNone(ventes_et_soldes(travail))
                    self.assertIn(instantane(travail), etats)
                finally:
                    shutil.rmtree(travail, ignore_errors=True)


class Couts(unittest.TestCase):
    def test_une_vente_coute_quatre_ecritures_sur_disque(self):
        """A checkout that records its sale flushes to disk at most four times and reads the
        register at most twice: counted as the visit with its checkout less the same visit
        ended just before it."""
        def compter(entree):
            travail = dossier_vendu()
            open(os.path.join(travail, "donnee", commun.VERROU), "wb").close()  # an earlier run's
            try:
                journal = os.path.join(travail, "appels")
                commun.executer(PROGRAM, travail, entree,
                                avant=strace("-o", journal, "-e", "trace=fsync,fdatasync,openat,open"))
                with open(journal) as f:
                    appels = f.read().splitlines()
            finally:
                shutil.rmtree(travail, ignore_errors=True)
            return (sum(1 for a in appels if re.search(r" f(data)?sync\(", a)),
                    sum(1 for a in appels if '"donnee/client.txt"' in a and "O_RDONLY" in a))
        visite = commun.ACHAT[:commun.ACHAT.rindex(b"9\n")]
        (flushs, lectures), (flushs_avant, lectures_avant) = compter(commun.ACHAT), compter(visite)
        self.assertEqual(flushs_avant, 0)
        self.assertLessEqual(flushs - flushs_avant, 4)
        self.assertLessEqual(lectures - lectures_avant, 2)


def instantane_de(fabrique):
    travail = fabrique()
    try:
        return instantane(travail)
    finally:
        shutil.rmtree(travail, ignore_errors=True)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    commun.outil_requis("strace", "strace", "-f", "-o", "/dev/null", "true")
    unittest.main(verbosity=2)

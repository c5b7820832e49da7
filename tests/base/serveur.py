"""A private PostgreSQL server for one test run: initdb in a temporary folder, the server on a
socket in that folder and on 127.0.0.1 (a free port), one database, stopped and removed at
the end, also when the test fails.

    with Serveur() as serveur:
        run(..., env={"MAGASIN_BASE": serveur.conninfo})

The server refuses to run as root: as root it runs as nobody, its folder given to it. Where
PostgreSQL's programs are missing the test is skipped with the reason (tests/prealables.py).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from prealables import sauter  # noqa: E402

# PostgreSQL 15 as Debian installs it; MAGASIN_PG_BIN names another folder of its programs.
BINAIRES = os.environ.get("MAGASIN_PG_BIN", "/usr/lib/postgresql/15/bin")
NOBODY = 65534
BASE = "boutique"
UTILISATEUR = "magasin"


def port_libre():
    """A TCP port of the loopback that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Serveur:
    def __init__(self, delai=30):
        self.delai = delai
        if not all(os.access(os.path.join(BINAIRES, p), os.X_OK)
                   for p in ("initdb", "pg_ctl", "postgres")):
            sauter(f"PostgreSQL not installed in {BINAIRES} (apt-get install postgresql)")
        self.dossier = None

    def _commande(self, programme, *arguments):
        commande = [os.path.join(BINAIRES, programme), *arguments]
        if os.geteuid() == 0:
            commande = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                        *commande]
        # The server's own output goes to its log; a failure shows it.
        subprocess.run(commande, check=True, timeout=self.delai, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.dossier)

    def __enter__(self):
        self.dossier = tempfile.mkdtemp(prefix="magasin-pg-")
        try:
            self._demarrer()
        except BaseException:
            self._arreter()
            raise
        return self

    def _demarrer(self):
        if os.geteuid() == 0:
            os.chown(self.dossier, NOBODY, NOBODY)
        self.donnees = os.path.join(self.dossier, "donnees")
        self.port = port_libre()
        self._commande("initdb", "-D", self.donnees, "-U", UTILISATEUR, "-A", "trust",
                       "--no-sync", "-E", "UTF8", "--locale=C")
        options = (f"-c listen_addresses=127.0.0.1 -p {self.port} -k {self.dossier} "
                   "-c fsync=off -c synchronous_commit=off -c full_page_writes=off "
                   "-c unix_socket_permissions=0777 -c max_connections=120")
        self._commande("pg_ctl", "-D", self.donnees, "-l", os.path.join(self.dossier, "journal"),
                       "-w", "-t", str(self.delai), "-o", options, "start")
        self.socket = f"host={self.dossier} port={self.port} user={UTILISATEUR}"
        self.tcp = f"host=127.0.0.1 port={self.port} user={UTILISATEUR}"
        self.psql("postgres", f"CREATE DATABASE {BASE}")
        self.conninfo = f"{self.socket} dbname={BASE}"

    def psql(self, base, sql):
        """Runs sql on base; returns what it printed (unaligned, tuples only)."""
        resultat = subprocess.run(
            [os.path.join(BINAIRES, "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
             "-d", f"{self.socket} dbname={base}", "-c", sql],
            check=True, capture_output=True, text=True, timeout=self.delai)
        return resultat.stdout

    def schema(self, nom):
        """A fresh, empty schema of the base; returns the connection string that works in it
        (for one case of a suite: every case a shop of its own)."""
        self.psql(BASE, f"DROP SCHEMA IF EXISTS {nom} CASCADE; CREATE SCHEMA {nom}")
        return f"{self.conninfo} options=-csearch_path={nom}"

    def arreter_net(self):
        """Stops the server at once, as a crash would (for the fault tests)."""
        self._commande("pg_ctl", "-D", self.donnees, "-m", "immediate", "-w", "stop")

    def _arreter(self):
        if os.path.exists(os.path.join(self.dossier, "donnees", "postmaster.pid")):
            try:
                self._commande("pg_ctl", "-D", self.donnees, "-m", "immediate", "-w", "stop")
            except subprocess.SubprocessError:
                pass
        shutil.rmtree(self.dossier, ignore_errors=True)

    def __exit__(self, *exc):
        self._arreter()
        return False

    def journal(self):
        """The server's log, to show with a failure."""
        try:
            with open(os.path.join(self.dossier, "journal"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class AvecServeur:
    """A mixin for a unittest class whose tests share one private server, started once for
    them (setUpClass) and stopped after them; without PostgreSQL the class is skipped."""
    serveur = None

    @classmethod
    def setUpClass(cls):
        try:
            cls.serveur = Serveur().__enter__()
        except SystemExit:  # no PostgreSQL: said, and this half skipped
            raise unittest.SkipTest("PostgreSQL not installed")

    @classmethod
    def tearDownClass(cls):
        if cls.serveur is not None:
            cls.serveur.__exit__(None, None, None)

#!/usr/bin/env python3
"""The PostgreSQL store's own operations (base_test.cpp) against a private server.
Usage: test_base.py TESTS_BASE (the GoogleTest program)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serveur import Serveur  # noqa: E402


def main():
    with Serveur() as serveur:
        environnement = dict(os.environ, MAGASIN_BASE_ESSAI=serveur.conninfo)
        resultat = subprocess.run([sys.argv[1]], env=environnement, timeout=240)
        if resultat.returncode != 0:
            print(serveur.journal()[-4000:])
        return resultat.returncode


if __name__ == "__main__":
    sys.exit(main())

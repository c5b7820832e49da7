"""Prerequisites of the test scripts. A test that needs a tool the machine lacks does not
fail: it reports a CTest skip with the reason (the status below is the tests' SKIP_RETURN_CODE
in tests/CMakeLists.txt).
In a script: sys.path.insert(0, <tests folder>); from prealables import exiger_outils
"""
import shutil
import sys

CODE_SAUT = 77


def sauter(raison):
    """Ends the test as skipped, saying why."""
    print(f"SKIP: {raison}", flush=True)
    sys.exit(CODE_SAUT)


def exiger_outils(outils):
    """outils maps each command to the Debian package that provides it. Returns the path of
    each command; skips the test, naming every missing one, unless all are on PATH."""
    chemins = {commande: shutil.which(commande) for commande in outils}
    absents = [f"{commande} (apt-get install {outils[commande]})"
               for commande, chemin in chemins.items() if chemin is None]
    if absents:
        sauter("not installed: " + ", ".join(absents))
    return chemins

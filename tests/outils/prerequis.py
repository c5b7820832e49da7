#!/usr/bin/env python3
"""outils/prerequis, the check of the Debian packages that `make run`, `make test` and
`.ci/run` need, on the real list outils/paquets.txt, against stand-ins for dpkg-query,
apt-get and id: nothing said when nothing is missing; as root where apt-get exists, one line
naming what is missing, then apt-get installs it; otherwise a stop with the apt-get line to
run, except for the tools of single tests, which make test only skips.
Usage: prerequis.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
# Stand-ins: dpkg-query knows every package but those of $MANQUANTS; apt-get notes its
# arguments and fails an install naming a package of $ECHEC_APT; id gives $UID_FAUX.
DPKG_QUERY = """#!/bin/sh
shift 2
for p in "$@"; do
  case " $MANQUANTS " in *" $p "*) ;; *) echo "$p=install ok installed" ;; esac
done
"""
APT_GET = """#!/bin/sh
echo "$*" >>"$JOURNAL_APT"
for p in "$@"; do case " $ECHEC_APT " in *" $p "*) echo "E: Unable to locate $p"; exit 100 ;; esac; done
"""
ID = """#!/bin/sh
echo "$UID_FAUX"
"""
OUTILS_DU_SCRIPT = ("bash", "sed", "tr", "mktemp", "cat", "rm", "dirname")


def ligne_apt(*paquets):
    return ("  apt-get update && apt-get install -y --no-install-recommends "
            + " ".join(paquets) + "\n")


def arret(*paquets):
    return (f"Missing Debian packages: {' '.join(paquets)}. Install them as root with:\n"
            + ligne_apt(*paquets))


def installation(*paquets):
    return f"Installing the missing Debian packages: {' '.join(paquets)}\n"


def installe(*paquets):
    return ["update", "install -y --no-install-recommends " + " ".join(paquets)]


class Prerequis(unittest.TestCase):
    def setUp(self):
        self.travail = tempfile.mkdtemp(prefix="magasin-prerequis-")
        self.journal_apt = os.path.join(self.travail, "apt")
        for dossier in ("avec-apt", "sans-apt"):
            os.mkdir(os.path.join(self.travail, dossier))
            for nom in OUTILS_DU_SCRIPT:
                os.symlink(shutil.which(nom), os.path.join(self.travail, dossier, nom))
            for nom, texte in (("dpkg-query", DPKG_QUERY), ("id", ID)) + (
                    (("apt-get", APT_GET),) if dossier == "avec-apt" else ()):
                chemin = os.path.join(self.travail, dossier, nom)
                with open(chemin, "w") as f:
                    f.write(texte)
                os.chmod(chemin, 0o755)

    def tearDown(self):
        shutil.rmtree(self.travail)

    def lancer(self, commande, manquants, root=False, apt=True, echec_apt=""):
        env = {"PATH": os.path.join(self.travail, "avec-apt" if apt else "sans-apt"),
               "MANQUANTS": manquants, "UID_FAUX": "0" if root else "1000",
               "JOURNAL_APT": self.journal_apt, "ECHEC_APT": echec_apt}
        r = subprocess.run([shutil.which("bash"), os.path.join(SOURCE, "outils", "prerequis"),
                            commande], env=env, capture_output=True, text=True, timeout=30)
        appels = []
        if os.path.exists(self.journal_apt):
            with open(self.journal_apt) as f:
                appels = f.read().splitlines()
            os.remove(self.journal_apt)
        return r.returncode, r.stdout, r.stderr, appels

    def test_chaque_commande_et_ce_qui_lui_manque(self):
        # command, missing packages, as root, with apt-get:
        #   status, stdout, stderr, apt-get's calls
        cas = [
            ("run", "", True, True, (0, "", "", [])),
            # A package of a later command only is no concern of this one.
            ("run", "libgtest-dev lintian clang-format", False, True, (0, "", "", [])),
            ("run", "cmake libssl-dev", True, True,
             (0, installation("cmake", "libssl-dev"), "", installe("cmake", "libssl-dev"))),
            ("run", "cmake libssl-dev", False, True, (1, "", arret("cmake", "libssl-dev"), [])),
            ("run", "cmake", True, False, (1, "", arret("cmake"), [])),
            # make test skips the tests of a missing tool, and installs it as root.
            ("test", "lintian", False, True, (0, "", "", [])),
            ("test", "lintian", True, True, (0, installation("lintian"), "", installe("lintian"))),
            ("test", "libgtest-dev lintian", False, True,
             (1, "", arret("libgtest-dev", "lintian"), [])),
            ("test", "g++ libgtest-dev tmux", True, True,
             (0, installation("g++", "libgtest-dev", "tmux"), "",
              installe("g++", "libgtest-dev") + installe("tmux")[1:])),
            # .ci/run needs every tool, and the format check's.
            ("ci", "lintian clang-format", False, True,
             (1, "", arret("lintian", "clang-format"), [])),
            ("ci", "clang-format", True, True,
             (0, installation("clang-format"), "", installe("clang-format"))),
        ]
        for commande, manquants, root, apt, attendu in cas:
            with self.subTest(commande=commande, manquants=manquants, root=root, apt=apt):
                self.assertEqual(self.lancer(commande, manquants, root, apt), attendu)

    def test_apt_get_qui_echoue(self):
        # A package the command needs: its output, then a stop.
        statut, sortie, erreurs, _ = self.lancer("run", "cmake", root=True, echec_apt="cmake")
        self.assertEqual((statut, sortie), (1, installation("cmake")))
        self.assertIn("E: Unable to locate cmake", erreurs)
        self.assertTrue(erreurs.endswith("apt-get could not install: cmake\n"), erreurs)
        # A tool of single tests: said, and make test goes on.
        statut, sortie, erreurs, _ = self.lancer("test", "valgrind", root=True,
                                                 echec_apt="valgrind")
        self.assertEqual((statut, sortie, erreurs),
                         (0, installation("valgrind") + "apt-get could not install some of: "
                          "valgrind (their tests are skipped)\n", ""))

    def test_hors_de_debian_rien_n_est_verifie(self):
        os.remove(os.path.join(self.travail, "avec-apt", "dpkg-query"))
        self.assertEqual(self.lancer("ci", "cmake", root=True), (0, "", "", []))


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

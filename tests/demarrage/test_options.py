#!/usr/bin/env python3
"""The command line and the start-up check: -h/--help, -V/--version, -C/--dossier, --base as GNU
tools read them (grouped, abbreviated, glued, --), refused options and command words (status
2, nothing asked), and the warning when the working folder has no donnee/.
Usage: test_options.py PROGRAM VERSION
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
VERSION = None
TIMEOUT_S = 10
DONNEE = {
    "articles.txt": "\t 10\t  1.50\t 2.00\t 3.00\n",
    "client.txt": "1 12.50 0\n",
    "promotion.txt": "",
    "mdp.txt": "pdjdvlq 3",  # "magasin", shift 3
}
# Client 1, no budget, 100 litres, 100 kg, two of article 10 (0.60 credited), checkout.
VISITE = b"2\n1\n0\n100\n100\n3\n10\n2\n9\n0\n"
CLIENT_APRES = "1 13.10 0\n"
CHOIX = "Choix de l'interface: \n"
ESSAYEZ = "Essayez « magasin --help ».\n"
ABSENT = ("Attention : aucun dossier donnee/ dans {} ; lancez magasin depuis le dossier de la "
          "boutique ou avec -C DOSSIER (voir man magasin).\n")


def lancer(arguments, cwd, entree=b"2\n1\n"):
    fait = subprocess.run([PROGRAM, *arguments], cwd=cwd, input=entree, capture_output=True,
                          timeout=TIMEOUT_S)
    return fait.returncode, fait.stdout.decode(), fait.stderr.decode()


class Options(unittest.TestCase):
    def setUp(self):
        self.racine = os.path.realpath(tempfile.mkdtemp(prefix="magasin-options-"))
        self.addCleanup(shutil.rmtree, self.racine)
        self.boutique = os.path.join(self.racine, "boutique")
        os.makedirs(os.path.join(self.boutique, "donnee"))
        for nom, texte in DONNEE.items():
            with open(os.path.join(self.boutique, "donnee", nom), "w") as f:
                f.write(texte)
        os.chmod(os.path.join(self.boutique, "donnee", "mdp.txt"), 0o600)
        self.ailleurs = os.path.join(self.racine, "ailleurs")
        os.mkdir(self.ailleurs)

    def client_enregistre(self):
        with open(os.path.join(self.boutique, "donnee", "client.txt")) as f:
            return f.read()

    def test_aide(self):
        textes = set()
        # The first of grouped options is done first; a long one may be abbreviated.
        for option in ("-h", "--help", "--he", "-hV", "-hC"):
            with self.subTest(option=option):
                statut, sortie, erreurs = lancer([option], self.ailleurs)
                self.assertEqual((statut, erreurs), (0, ""))
                for attendu in ("-C", "--dossier", "-V", "--version", "--base CONNINFO",
                                "MAGASIN_BASE", "\n  importer [DOSSIER] ", "\n  exporter DOSSIER ",
                                "donnee/", "man magasin",
                                "\n  initialiser ", "\n  sauvegarder DOSSIER_CIBLE ",
                                "\n  verifier ", "\n  ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] "
                                "[--csv [--lignes] | --html]\n"):
                    self.assertIn(attendu, sortie)
                self.assertNotIn(CHOIX, sortie)
                textes.add(sortie)
        self.assertEqual(len(textes), 1)

    def test_version(self):
        for option in ("-V", "--version", "--vers", "-Vh"):
            with self.subTest(option=option):
                self.assertEqual(lancer([option], self.ailleurs), (0, f"magasin {VERSION}\n", ""))

    def test_aide_sur_une_sortie_pleine(self):
        with open("/dev/full", "wb") as plein:
            fait = subprocess.run([PROGRAM, "--help"], stdout=plein, capture_output=False,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT_S)
        self.assertEqual(fait.returncode, 1)
        self.assertEqual(fait.stderr.decode(),
                         "magasin : écriture impossible : No space left on device\n")

    def test_dossier(self):
        """Every spelling of -C runs the visit on the folder's donnee/, not the current one."""
        for arguments, cwd in ((["-C", self.boutique], self.ailleurs),
                               (["--dossier", self.boutique], self.ailleurs),
                               (["-C" + self.boutique], self.ailleurs),
                               (["--dossier=" + self.boutique], self.ailleurs),
                               (["-C", "../boutique"], self.ailleurs),
                               (["-C", self.racine, "-C", "boutique"], self.ailleurs),
                               (["-C", "."], self.boutique),
                               (["--dos=" + self.boutique], self.ailleurs),
                               (["--dos", self.boutique, "--"], self.ailleurs),
                               (["--"], self.boutique)):
            with self.subTest(arguments=arguments):
                with open(os.path.join(self.boutique, "donnee", "client.txt"), "w") as f:
                    f.write(DONNEE["client.txt"])
                statut, sortie, erreurs = lancer(arguments, cwd, VISITE)
                self.assertEqual((statut, erreurs), (0, ""))
                self.assertTrue(sortie.startswith(CHOIX) and sortie.endswith("Au revoir !\n"))
                self.assertEqual(self.client_enregistre(), CLIENT_APRES)
                self.assertEqual(os.listdir(self.ailleurs), [])

    def test_dossier_impossible(self):
        fichier = os.path.join(self.racine, "fichier")
        open(fichier, "w").close()
        for dossier, texte in ((os.path.join(self.racine, "nulle_part"),
                                "No such file or directory"),
                               (fichier, "Not a directory"),
                               ("", "No such file or directory")):
            with self.subTest(dossier=dossier):
                self.assertEqual(
                    lancer(["-C", dossier], self.ailleurs),
                    (2, "", f"magasin : impossible d'entrer dans le dossier « {dossier} » : "
                            f"{texte}\n"))

    def test_options_refusees(self):
        cas = [(["-C"], "magasin : l'option « -C » demande un dossier\n"),
               (["--dossier"], "magasin : l'option « --dossier » demande un dossier\n"),
               (["-C", self.boutique, "--dossier"],
                "magasin : l'option « --dossier » demande un dossier\n")]
        for inconnue in ("-x", "--aide", "--help=1", "--dossiers", "--version=", "---"):
            cas.append(([inconnue], f"magasin : option inconnue « {inconnue} »\n"))
        cas += [(["-C", self.boutique, "-v"], "magasin : option inconnue « -v »\n"),
                # In a group, the letter refused; then the first refusal ends the run.
                (["-xh"], "magasin : option inconnue « -x »\n"),
                (["--dossier=.", "-xV"], "magasin : option inconnue « -x »\n")]
        # After the options, a word is a command.
        for mot in ("boutique", "", "-", "-C", "Initialiser"):
            cas.append((["--", mot] if mot.startswith("-") else [mot],
                        f"magasin : commande inconnue « {mot} »\n"))
        cas += [(["sauvegarder"], "magasin : usage : magasin [-C DOSSIER] sauvegarder "
                                  "DOSSIER_CIBLE\n"),
                (["sauvegarder", "a", "b"], "magasin : usage : magasin [-C DOSSIER] sauvegarder "
                                            "DOSSIER_CIBLE\n"),
                (["initialiser", "-C"],
                 "magasin : usage : magasin [-C DOSSIER] initialiser [--mettre-a-jour]\n"),
                (["initialiser", "--mettre-a-jour", "x"],
                 "magasin : usage : magasin [-C DOSSIER] initialiser [--mettre-a-jour]\n"),
                (["initialiser", "--mettre-a-jour"],
                 "magasin : « initialiser --mettre-a-jour » demande --base CONNINFO\n")]
        # A base's commands, refused before any server is reached.
        injoignable = ["--base", "host=/nonexistent"]
        cas += [(["--base"], "magasin : l'option « --base » demande une chaîne de connexion\n"),
                (["importer"], "magasin : la commande « importer » demande --base CONNINFO\n"),
                (["exporter", "x"],
                 "magasin : la commande « exporter » demande --base CONNINFO\n"),
                (injoignable + ["importer", "a", "b"], "magasin : usage : magasin [-C DOSSIER] "
                                                      "--base CONNINFO importer [DOSSIER]\n"),
                (injoignable + ["exporter"], "magasin : usage : magasin [-C DOSSIER] "
                                             "--base CONNINFO exporter DOSSIER\n"),
                (injoignable + ["sauvegarder", "x"],
                 "magasin : la commande « sauvegarder » copie donnee/ ; avec --base, utilisez "
                 "« exporter DOSSIER »\n")]
        for arguments, ligne in cas:
            with self.subTest(arguments=arguments):
                self.assertEqual(lancer(arguments, self.ailleurs), (2, "", ligne + ESSAYEZ))
        self.assertEqual(self.client_enregistre(), DONNEE["client.txt"])

    def test_base_injoignable(self):
        """No server there: one error line with libpq's reason and status 2, before any
        question or command, whether the base is named by the option or the variable."""
        for arguments, environnement in ((["--base", "host=/nonexistent"], {}),
                                         ([], {"MAGASIN_BASE": "host=/nonexistent"}),
                                         (["--base", "host=/nonexistent", "verifier"], {})):
            with self.subTest(arguments=arguments, environnement=environnement):
                fait = subprocess.run([PROGRAM, *arguments], cwd=self.boutique, input=VISITE,
                                      capture_output=True, timeout=TIMEOUT_S,
                                      env=dict(os.environ, **environnement))
                self.assertEqual((fait.returncode, fait.stdout), (2, b""))
                self.assertRegex(fait.stderr.decode(), r"^magasin : base inaccessible \(.+\)\n$")
        # An empty variable names no base: the shop's files, as without it.
        fait = subprocess.run([PROGRAM], cwd=self.boutique, input=VISITE, capture_output=True,
                              timeout=TIMEOUT_S, env=dict(os.environ, MAGASIN_BASE=""))
        self.assertEqual((fait.returncode, fait.stderr), (0, b""))
        self.assertEqual(self.client_enregistre(), CLIENT_APRES)

    def test_dossier_donnee_absent(self):
        """The warning, on the error stream, names the absolute working folder; the usual
        messages follow."""
        donnee_fichier = os.path.join(self.racine, "donnee_fichier")
        os.makedirs(donnee_fichier)
        open(os.path.join(donnee_fichier, "donnee"), "w").close()
        for arguments, cwd, dossier in (([], self.ailleurs, self.ailleurs),
                                        (["-C", "../ailleurs"], self.boutique, self.ailleurs),
                                        (["-C", donnee_fichier], self.racine, donnee_fichier)):
            for interface, suite in ((b"2\n1\n", "fopen: "), (b"1\nmagasin\n", "")):
                with self.subTest(arguments=arguments, interface=interface):
                    statut, sortie, erreurs = lancer(arguments, cwd, interface)
                    self.assertEqual(statut, 0)
                    self.assertTrue(erreurs.startswith(ABSENT.format(dossier) + suite), erreurs)
                    self.assertIn("Vous avez choisi l'interface", sortie)
                    self.assertNotIn("Attention", sortie)

    def test_dossier_donnee_present(self):
        for arguments, cwd in (([], self.boutique), (["-C", self.boutique], self.ailleurs)):
            with self.subTest(arguments=arguments):
                statut, _, erreurs = lancer(arguments, cwd, b"1\nmagasin\n14\n")
                self.assertEqual((statut, erreurs), (0, ""))


if __name__ == "__main__":
    PROGRAM, VERSION = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""Checks what a user installs: `cmake --install`, the manual page and the Debian package.

1. Installs the build into a temporary prefix and checks the three pieces: bin/magasin
   (which must run a client visit on a copy of the installed sample data),
   share/man/man1/magasin.1, and share/magasin/donnee/ with the four sample files,
   identical to the repository's, every file mode 0644.
2. Checks the manual page: groff reports no warning, and every choice of both menus,
   as the installed program prints it, is described in the rendered page.
3. Builds the .deb with cpack into a temporary folder and checks its fields and its
   file list (dpkg-deb -c): the same pieces under /usr, with the same modes, nothing else.
Nothing is written outside temporary folders but the build folder's own files.
Usage: verifier.py CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION
"""
import filecmp
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

TIMEOUT_S = 120
DONNEE = {"articles.txt": 0o644, "client.txt": 0o644, "promotion.txt": 0o644, "mdp.txt": 0o644}
# A client visit: client 1, no budget, 100 litres, 100 kg, checkout without deduction.
VISITE = b"2\n1\n0\n100\n100\n9\n0\n"
# A manager session: the sample password, then quit (saves the copied data).
SESSION_RESPONSABLE = b"1\nmagasin\n14\n"

echecs = []


def verifier(condition, message):
    if not condition:
        echecs.append(message)
    return condition


def lancer(commande, **options):
    """Runs a command, returns (status, stdout, stderr) as text."""
    r = subprocess.run(commande, capture_output=True, timeout=TIMEOUT_S, **options)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def exiger(commande, **options):
    statut, sortie, erreurs = lancer(commande, **options)
    if statut != 0:
        sys.exit(f"FAILED: {' '.join(commande)} (status {statut})\n{sortie}{erreurs}")
    return sortie


def mode(chemin):
    return stat.S_IMODE(os.stat(chemin).st_mode)


def lancer_programme(programme, entree, donnee, dossier):
    """Runs the program in dossier, on a copy of the sample data folder donnee."""
    shutil.copytree(donnee, os.path.join(dossier, "donnee"))
    r = subprocess.run([programme], input=entree, cwd=dossier, capture_output=True,
                       timeout=TIMEOUT_S)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def choix_des_menus(sortie):
    """The menu choices the program printed, such as '3 : Ajouter un client'."""
    return {m.group(1).strip() for m in re.finditer(r"^\|\|\t(\d+ : [^\t]+)", sortie, re.M)}


def page_rendue(page):
    """The manual page as plain text on one line, the way a reader sees it."""
    texte = exiger(["groff", "-k", "-man", "-Tutf8", "-rLL=1000n", "-rHY=0", "-P", "-cbou",
                    page])
    for typo, simple in (("\u2019", "'"), ("\u2010", "-"), ("\u2212", "-"), ("\u00a0", " ")):
        texte = texte.replace(typo, simple)
    return " ".join(texte.split())


def verifier_installation(prefixe, source, travail):
    programme = os.path.join(prefixe, "bin", "magasin")
    page = os.path.join(prefixe, "share", "man", "man1", "magasin.1")
    donnee = os.path.join(prefixe, "share", "magasin", "donnee")
    if verifier(os.path.isfile(programme) and os.access(programme, os.X_OK),
                "bin/magasin missing or not executable"):
        verifier(mode(programme) == 0o755, f"bin/magasin has mode {mode(programme):o}")
    if verifier(os.path.isfile(page), "share/man/man1/magasin.1 missing"):
        verifier(filecmp.cmp(page, os.path.join(source, "man", "magasin.1"), shallow=False),
                 "installed manual page differs from man/magasin.1")
        verifier(mode(page) == 0o644, f"manual page has mode {mode(page):o}")
    if not verifier(os.path.isdir(donnee), "share/magasin/donnee missing"):
        return None
    verifier(sorted(os.listdir(donnee)) == sorted(DONNEE),
             f"share/magasin/donnee holds {sorted(os.listdir(donnee))}")
    for nom, attendu in DONNEE.items():
        chemin = os.path.join(donnee, nom)
        if not verifier(os.path.isfile(chemin), f"share/magasin/donnee/{nom} missing"):
            continue
        verifier(filecmp.cmp(chemin, os.path.join(source, "donnee", nom), shallow=False),
                 f"installed {nom} differs from donnee/{nom}")
        verifier(mode(chemin) == attendu,
                 f"installed {nom} has mode {mode(chemin):o}, expected {attendu:o}")

    # The installed program works on a copy of the installed sample data.
    statut, sortie, erreurs = lancer_programme(programme, VISITE, donnee,
                                               os.path.join(travail, "visite"))
    verifier(statut == 0 and erreurs == "" and sortie.endswith("Au revoir !\n"),
             f"client visit with the installed data: status {statut}, stderr {erreurs!r}, "
             f"end of stdout {sortie[-80:]!r}")
    statut, sortie_resp, erreurs = lancer_programme(programme, SESSION_RESPONSABLE, donnee,
                                                    os.path.join(travail, "responsable"))
    verifier(statut == 0 and erreurs == "" and "bienvenue patron" in sortie_resp,
             f"manager login with the installed data: status {statut}, stderr {erreurs!r}")
    return choix_des_menus(sortie_resp) | choix_des_menus(sortie)


def verifier_page(page, choix):
    for options in (["-ww", "-man", "-z"], ["-k", "-ww", "-man", "-z"]):
        statut, _, erreurs = lancer(["groff", *options, page])
        verifier(statut == 0 and erreurs == "",
                 f"groff {' '.join(options)} on the manual page: {erreurs.strip()}")
    if not verifier(len(choix) == 14 + 7, f"menus printed {len(choix)} choices: {choix}"):
        return
    texte = page_rendue(page)
    for un in sorted(choix):
        verifier(un in texte, f"the manual page does not describe the choice {un!r}")


def verifier_paquet(cpack, construction, travail, version):
    dossier = os.path.join(travail, "paquet")
    exiger([cpack, "-G", "DEB", "--config", os.path.join(construction, "CPackConfig.cmake"),
            "-B", dossier], cwd=construction)
    paquets = [n for n in os.listdir(dossier) if n.endswith(".deb")]
    if not verifier(len(paquets) == 1, f"cpack made {paquets}"):
        return
    deb = os.path.join(dossier, paquets[0])
    verifier(re.fullmatch(rf"magasin_{re.escape(version)}_[a-z0-9]+\.deb", paquets[0]),
             f"package file name {paquets[0]}")

    champs = {}
    for champ in ("Package", "Version", "Maintainer", "Depends", "Description", "Section",
                  "Priority"):
        champs[champ] = exiger(["dpkg-deb", "-f", deb, champ]).strip()
    verifier(champs["Package"] == "magasin", f"Package: {champs['Package']}")
    verifier(champs["Version"] == version, f"Version: {champs['Version']}")
    verifier(re.fullmatch(r".+ <[^@<>\s]+@[^@<>\s]+>", champs["Maintainer"]),
             f"Maintainer: {champs['Maintainer']!r}")
    verifier(re.search(r"\blibc6 \(>= [0-9.]+\)", champs["Depends"]),
             f"Depends not computed from the program's libraries: {champs['Depends']!r}")
    resume, _, longue = champs["Description"].partition("\n")
    verifier(resume.strip() and len(longue.split()) > 20,
             f"Description needs a summary and a long text: {champs['Description']!r}")
    verifier(champs["Section"] and champs["Priority"], "Section or Priority missing")

    attendus = {"./usr/bin/magasin": "-rwxr-xr-x", "./usr/share/man/man1/magasin.1": "-rw-r--r--"}
    for nom, m in DONNEE.items():
        attendus[f"./usr/share/magasin/donnee/{nom}"] = stat.filemode(stat.S_IFREG | m)
    fichiers = {}
    for ligne in exiger(["dpkg-deb", "-c", deb]).splitlines():
        colonnes = ligne.split()
        if colonnes and not colonnes[0].startswith("d"):
            fichiers[colonnes[-1]] = (colonnes[0], colonnes[1])
    verifier(sorted(fichiers) == sorted(attendus),
             f"package files {sorted(fichiers)}, expected {sorted(attendus)}")
    for nom, m in attendus.items():
        if nom in fichiers:
            verifier(fichiers[nom] == (m, "root/root"),
                     f"{nom} in the package is {fichiers[nom]}, expected {m} root/root")


def main():
    cmake, cpack, construction, source, version = sys.argv[1:6]
    travail = tempfile.mkdtemp(prefix="magasin-paquet-")
    try:
        prefixe = os.path.join(travail, "prefixe")
        exiger([cmake, "--install", construction, "--prefix", prefixe])
        choix = verifier_installation(prefixe, source, travail)
        verifier_page(os.path.join(source, "man", "magasin.1"), choix or set())
        verifier_paquet(cpack, construction, travail, version)
    finally:
        shutil.rmtree(travail, ignore_errors=True)
    for e in echecs:
        print("FAILED:", e)
    if echecs:
        sys.exit(1)
    print("install, manual page and package: OK")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks what a user installs: `cmake --install`, the manual page and the Debian package.
Each check is a test of its own, so that a missing tool skips only what needs it.

installation: installs the build into a temporary prefix and checks every piece:
   bin/magasin (which must run on a copy of the installed sample data and give the version),
   share/man/man1/magasin.1.gz and share/doc/magasin/changelog.gz (compressed without name
   or time, holding the repository's files), share/doc/magasin/copyright, and
   share/magasin/donnee/ with the four sample files, identical to the repository's, every
   file mode 0644. Then `make uninstall` leaves nothing of it; with DESTDIR, over folders
   that were there before (one holding a file of its own), after a second install, it
   leaves exactly those folders and that file.
page: the manual page is for this version, groff reports no warning on it, and every menu
   choice and every option, as the program prints them, is described in the rendered page
   (needs groff).
paquet: builds the .deb with cpack into a temporary folder and checks its fields, its
   file list (dpkg-deb -c): the same pieces under /usr, with the same modes, nothing else,
   that lintian reports no error, no warning and no note on hardening, and that the
   program bears the marks of Debian's hardening flags (needs dpkg-dev, file, lintian and
   binutils).
Nothing is written outside temporary folders but the build folder's own files.
Usage: verifier.py installation CMAKE BUILD_DIR SOURCE_DIR VERSION (make in PATH)
       verifier.py page PROGRAM SOURCE_DIR VERSION
       verifier.py paquet CPACK BUILD_DIR VERSION
"""
import filecmp
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from prealables import exiger_outils  # noqa: E402

TIMEOUT_S = 120
DONNEE = {"articles.txt": 0o644, "client.txt": 0o644, "promotion.txt": 0o644, "mdp.txt": 0o644}
# The installed pieces below the prefix, with their mode.
PIECES = {"bin/magasin": 0o755, "share/man/man1/magasin.1.gz": 0o644,
          "share/doc/magasin/copyright": 0o644, "share/doc/magasin/changelog.gz": 0o644}
PIECES.update({f"share/magasin/donnee/{nom}": m for nom, m in DONNEE.items()})
# The compressed pieces and the repository file each one holds.
COMPRESSES = {"share/man/man1/magasin.1.gz": "man/magasin.1",
              "share/doc/magasin/changelog.gz": "cmake/paquet/changelog"}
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
    """Runs the program in dossier, on a copy of the sample data folder donnee made as the
    README says (its password file made private)."""
    shutil.copytree(donnee, os.path.join(dossier, "donnee"))
    os.chmod(os.path.join(dossier, "donnee", "mdp.txt"), 0o600)
    r = subprocess.run([programme], input=entree, cwd=dossier, capture_output=True,
                       timeout=TIMEOUT_S)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def choix_des_menus(sortie):
    """The menu choices the program printed, such as '3 : Ajouter un client'."""
    return {m.group(1).strip() for m in re.finditer(r"^\|\|\t(\d+ : [^\t]+)", sortie, re.M)}


def verifier_gzip(chemin, nom):
    """A gzip file as Debian wants it: no file name, no time, so rebuilds are identical."""
    with open(chemin, "rb") as f:
        tete = f.read(10)
    verifier(tete[:3] == b"\x1f\x8b\x08", f"{nom} is not gzip")
    verifier(not tete[3] & 0x08 and tete[4:8] == b"\0\0\0\0",
             f"{nom} records its file name or time")


def arbre(dossier):
    """Every folder (with a trailing slash) and file below dossier, relative to it."""
    entrees = set()
    for d, sous, noms in os.walk(dossier):
        entrees |= {os.path.relpath(os.path.join(d, n), dossier) + "/" for n in sous}
        entrees |= {os.path.relpath(os.path.join(d, n), dossier) for n in noms}
    return entrees


def desinstaller(construction, source, prefixe, destdir=""):
    env = dict(os.environ, DESTDIR=destdir)
    statut, sortie, erreurs = lancer(["make", "-s", "-C", source, "uninstall",
                                      f"BUILD={construction}", f"PREFIX={prefixe}"], env=env)
    verifier(statut == 0, f"make uninstall PREFIX={prefixe} DESTDIR={destdir}: status {statut}"
             f"\n{sortie}{erreurs}")


def desinstallation(cmake, construction, source, travail):
    """make uninstall removes what the install put and the folders it created, never others."""
    racine = os.path.join(travail, "racine")
    avant = {"usr/", "usr/local/", "usr/local/bin/", "usr/local/bin/autre", "usr/local/share/",
             "usr/local/share/man/"}
    os.makedirs(os.path.join(racine, "usr/local/bin"))
    os.makedirs(os.path.join(racine, "usr/local/share/man"))
    with open(os.path.join(racine, "usr/local/bin/autre"), "w") as f:
        f.write("not magasin's\n")
    env = dict(os.environ, DESTDIR=racine)
    for _ in range(2):  # the second install finds every folder made
        exiger([cmake, "--install", construction, "--prefix", "/usr/local"], env=env)
    verifier(arbre(racine) > avant, f"nothing installed below {racine}")
    desinstaller(construction, source, "/usr/local", racine)
    verifier(arbre(racine) == avant, f"make uninstall with DESTDIR left {sorted(arbre(racine))}"
             f", expected {sorted(avant)}")


def installation(cmake, construction, source, version):
    travail = tempfile.mkdtemp(prefix="magasin-installation-")
    try:
        prefixe = os.path.join(travail, "prefixe")
        exiger([cmake, "--install", construction, "--prefix", prefixe])
        verifier_installation(prefixe, travail, source, version)
        desinstaller(construction, source, prefixe)
        verifier(not os.path.exists(prefixe),
                 f"make uninstall left {sorted(arbre(prefixe))} in the prefix it created")
        desinstallation(cmake, construction, source, travail)
    finally:
        shutil.rmtree(travail, ignore_errors=True)


def verifier_installation(prefixe, travail, source, version):
    """Checks every installed piece, and runs the installed program on its data."""
    installes = sorted(os.path.relpath(os.path.join(d, n), prefixe)
                       for d, _, noms in os.walk(prefixe) for n in noms)
    verifier(installes == sorted(PIECES), f"installed {installes}, expected {sorted(PIECES)}")
    for nom, attendu in PIECES.items():
        chemin = os.path.join(prefixe, nom)
        if verifier(os.path.isfile(chemin), f"{nom} missing"):
            verifier(mode(chemin) == attendu,
                     f"{nom} has mode {mode(chemin):o}, expected {attendu:o}")
    for nom, origine in COMPRESSES.items():
        chemin = os.path.join(prefixe, nom)
        if os.path.isfile(chemin):
            verifier_gzip(chemin, nom)
            with gzip.open(chemin) as f, open(os.path.join(source, origine), "rb") as o:
                verifier(f.read() == o.read(), f"{nom} does not hold {origine}")
    for nom, origine in (("share/doc/magasin/copyright", "cmake/paquet/copyright"),
                         *((f"share/magasin/donnee/{n}", f"donnee/{n}") for n in DONNEE)):
        chemin = os.path.join(prefixe, nom)
        if os.path.isfile(chemin):
            verifier(filecmp.cmp(chemin, os.path.join(source, origine), shallow=False),
                     f"installed {nom} differs from {origine}")
    programme = os.path.join(prefixe, "bin", "magasin")
    donnee = os.path.join(prefixe, "share", "magasin", "donnee")
    if not os.path.isfile(programme) or not os.path.isdir(donnee):
        return
    verifier(lancer([programme, "--version"]) == (0, f"magasin {version}\n", ""),
             f"installed magasin --version: {lancer([programme, '--version'])}")
    # The installed program works on a copy of the installed sample data.
    statut, sortie, erreurs = lancer_programme(programme, VISITE, donnee,
                                               os.path.join(travail, "visite"))
    verifier(statut == 0 and erreurs == "" and sortie.endswith("Au revoir !\n"),
             f"client visit with the installed data: status {statut}, stderr {erreurs!r}, "
             f"end of stdout {sortie[-80:]!r}")
    statut, sortie, erreurs = lancer_programme(programme, SESSION_RESPONSABLE, donnee,
                                               os.path.join(travail, "responsable"))
    verifier(statut == 0 and erreurs == "" and "bienvenue patron" in sortie,
             f"manager login with the installed data: status {statut}, stderr {erreurs!r}")


def page_en_lignes(page):
    """The manual page as plain text, the way a reader sees it, a paragraph a line."""
    texte = exiger(["groff", "-k", "-man", "-Tutf8", "-rLL=1000n", "-rHY=0", "-P", "-cbou",
                    page])
    for typo, simple in (("\u2019", "'"), ("\u2010", "-"), ("\u2212", "-"), ("\u00a0", " ")):
        texte = texte.replace(typo, simple)
    return texte.splitlines()


def etiquettes(lignes, section):
    """The tags of a section's entries (.TP): each a line at the section's indent whose next
    line is indented further, the entry's text."""
    debut = lignes.index(section) + 1
    fin = next(i for i in range(debut, len(lignes)) if lignes[i] and not lignes[i][0].isspace())
    retrait = lambda ligne: len(ligne) - len(ligne.lstrip())  # noqa: E731
    return [lignes[i].strip() for i in range(debut, fin - 1)
            if lignes[i].strip() and retrait(lignes[i]) == 7 and retrait(lignes[i + 1]) > 7]


def page(programme, source, version):
    exiger_outils({"groff": "groff-base"})
    page = os.path.join(source, "man", "magasin.1")
    with open(page) as f:
        entete = next(ligne for ligne in f if ligne.startswith(".TH "))
    verifier(f'"magasin {version}"' in entete, f"the manual page is not for {version}: {entete}")
    for options in (["-ww", "-man", "-z"], ["-k", "-ww", "-man", "-z"]):
        statut, _, erreurs = lancer(["groff", *options, page])
        verifier(statut == 0 and erreurs == "",
                 f"groff {' '.join(options)} on the manual page: {erreurs.strip()}")
    lignes = page_en_lignes(page)
    texte = " ".join(" ".join(lignes).split())
    # What the program prints: the choices of both menus and the options of its help.
    with tempfile.TemporaryDirectory(prefix="magasin-page-") as travail:
        donnee = os.path.join(source, "donnee")
        menus = set()
        for entree in (VISITE, SESSION_RESPONSABLE):
            dossier = os.path.join(travail, str(len(menus)))
            menus |= choix_des_menus(lancer_programme(programme, entree, donnee, dossier)[1])
    if verifier(len(menus) == 14 + 7, f"menus printed {len(menus)} choices: {menus}"):
        for un in sorted(menus):
            verifier(un in texte, f"the manual page does not describe the choice {un!r}")
    aide = exiger([programme, "--help"])
    # Each command of the help has its entry, its whole usage as the tag (the arguments are
    # in capitals in the help, in italics on the page).
    liste = aide[aide.index("Commandes :\n"):].split("\n\n")[0].splitlines()[1:]
    usages = [re.split(r"\s{2,}", ligne.strip())[0] for ligne in liste
              if re.match(r"  \w", ligne)]
    entrees = etiquettes(lignes, "COMMANDES")
    if verifier(len(usages) >= 6, f"--help shows the commands {usages}"):
        for usage in usages:
            verifier(usage.casefold() in (e.casefold() for e in entrees),
                     f"the manual page has no entry for {usage!r} in COMMANDES (its tags: "
                     f"{entrees})")
    options = set(re.findall(r"^ +(-\w), (--\w+)", aide, re.M))
    if verifier(len(options) == 3, f"--help shows the options {options}"):
        for courte, longue in sorted(options):
            verifier(re.search(rf"{courte}\b[^.,]{{0,12}}, {longue}\b", texte),
                     f"the manual page does not describe the option {courte}, {longue}")


def paquet(cpack, construction, version):
    exiger_outils({"dpkg-deb": "dpkg", "dpkg-shlibdeps": "dpkg-dev", "file": "file",
                   "lintian": "lintian", "readelf": "binutils"})
    with tempfile.TemporaryDirectory(prefix="magasin-paquet-") as dossier:
        exiger([cpack, "-G", "DEB", "--config",
                os.path.join(construction, "CPackConfig.cmake"), "-B", dossier],
               cwd=construction)
        paquets = [n for n in os.listdir(dossier) if n.endswith(".deb")]
        if verifier(len(paquets) == 1, f"cpack made {paquets}"):
            verifier(re.fullmatch(rf"magasin_{re.escape(version)}_[a-z0-9]+\.deb", paquets[0]),
                     f"package file name {paquets[0]}")
            verifier_deb(os.path.join(dossier, paquets[0]), construction, version)


def cache(construction, variable):
    with open(os.path.join(construction, "CMakeCache.txt")) as f:
        return re.search(rf"^{variable}:\w+=(.*)$", f.read(), re.M).group(1)


def mainteneur(construction):
    return cache(construction, "MAGASIN_MAINTENEUR")


def verifier_deb(deb, construction, version):
    champs = {}
    for champ in ("Package", "Version", "Maintainer", "Depends", "Description", "Section",
                  "Priority"):
        champs[champ] = exiger(["dpkg-deb", "-f", deb, champ]).strip()
    verifier(champs["Package"] == "magasin", f"Package: {champs['Package']}")
    verifier(champs["Version"] == version, f"Version: {champs['Version']}")
    verifier(champs["Maintainer"] == mainteneur(construction),
             f"Maintainer {champs['Maintainer']!r} is not MAGASIN_MAINTENEUR")
    verifier(re.fullmatch(r".+ <[^@<>\s]+@[^@<>\s]+>", champs["Maintainer"]),
             f"Maintainer: {champs['Maintainer']!r}")
    verifier(re.search(r"\blibc6 \(>= [0-9.]+\)", champs["Depends"]),
             f"Depends not computed from the program's libraries: {champs['Depends']!r}")
    resume, _, longue = champs["Description"].partition("\n")
    verifier(resume.strip() and len(longue.split()) > 20,
             f"Description needs a summary and a long text: {champs['Description']!r}")
    verifier((champs["Section"], champs["Priority"]) == ("misc", "optional"),
             f"Section {champs['Section']!r}, Priority {champs['Priority']!r}")

    attendus = {f"./usr/{nom}": stat.filemode(stat.S_IFREG | m) for nom, m in PIECES.items()}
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

    # Debian's policy checker, at its default profile: not one error or warning, and among
    # its notes not one on hardening.
    statut, sortie, erreurs = lancer(["lintian", "--fail-on", "error,warning", "--display-info",
                                      deb])
    etiquettes = [ligne for ligne in sortie.splitlines() if re.match(r"[EW]: ", ligne)]
    verifier(statut == 0 and not etiquettes,
             f"lintian (status {statut}):\n{sortie}{erreurs}".rstrip())
    if cache(construction, "MAGASIN_PROGRAMME_DURCI") != "ON":
        print("not checked: the hardening flags, which this build (sanitizers) does not set")
        return
    durcissement = [ligne for ligne in sortie.splitlines() if " hardening-" in ligne]
    verifier(not durcissement, "lintian on hardening:\n" + "\n".join(durcissement))
    with tempfile.TemporaryDirectory(prefix="magasin-deb-") as dossier:
        exiger(["dpkg-deb", "-x", deb, dossier])
        verifier_durcissement(os.path.join(dossier, "usr", "bin", "magasin"))


def verifier_durcissement(programme):
    """The marks of Debian's hardening flags on the program, read by readelf (lintian does
    not look for the stack protector)."""
    elf = exiger(["readelf", "--wide", "--file-header", "--program-headers", "--dynamic",
                  "--dyn-syms", programme])
    marques = {"PIE": r"Type:\s+DYN\b.*\(FLAGS_1\)\s+Flags:.*\bPIE\b",
               "relro": r"\bGNU_RELRO\b", "bind-now": r"\(FLAGS\)\s+.*\bBIND_NOW\b",
               "stack protector": r"\b__stack_chk_fail\b",
               "fortify": r"\b__\w+_chk\b(?<!__stack_chk)"}
    for nom, motif in marques.items():
        verifier(re.search(motif, elf, re.S), f"the packaged program lacks {nom}")


def main():
    partie, arguments = sys.argv[1], sys.argv[2:]
    {"installation": installation, "page": page, "paquet": paquet}[partie](*arguments)
    for e in echecs:
        print("FAILED:", e)
    if echecs:
        sys.exit(1)
    print(f"{partie}: OK")


if __name__ == "__main__":
    main()

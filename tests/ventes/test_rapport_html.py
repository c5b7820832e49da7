#!/usr/bin/env python3
"""The HTML report in a real browser: Debian's chromium, headless, shows `magasin ventes --html`
as a picture and prints it to PDF. The picture must not be blank and must hold the chart's
bars in each till's colour; the PDF must be A4; the page's text, as the browser parsed it, must
hold the figures `ventes` prints. Skipped, with the reason, where chromium is missing.
Usage: test_rapport_html.py MAGASIN
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import journal  # noqa: E402
from prealables import exiger_outils  # noqa: E402

MAGASIN = CHROMIUM = None
CLE = bytes(range(32))
VENTES = [
    {"client": 1, "lignes": [(1001, 2, "8.90", "17.80", "20", "Café moulu"),
                             (1003, 3, "1.15", "3.45", "5.5", "Pain")],
     "total": "21.25", "deduit": "0.00", "cagnotte": "2.13", "credit": "2.13",
     "date": "2026-12-23T09:15:00+01:00", "poste": "caisse1"},
    {"client": 2, "lignes": [(1002, 10, "3.49", "34.90", "20", "Savon")],
     "total": "34.90", "deduit": "5.00", "cagnotte": "3.49", "credit": "3.49",
     "date": "2026-12-23T18:40:12+01:00", "poste": "caisse2"},
    {"client": 3, "lignes": [(1003, 7, "1.15", "8.05", "5.5", "Pain")],
     "total": "8.05", "deduit": "1.00", "cagnotte": "0.80", "credit": "0.80",
     "date": "2026-12-24T10:02:03+01:00", "poste": "caisse2"},
]
VENTES.append(journal.avoir(VENTES[0], 1, date="2026-12-24T11:30:00+01:00", poste="caisse1",
                            credit="-2.13", cagnotte="0.00"))
# The tills' colours, the first two of the page's palette.
COULEURS = [(0x3b, 0x6e, 0xa5), (0xe0, 0x8a, 0x2c)]


def pixels_png(octets):
    """(width, height, rows of (r, g, b) pixels) of an 8-bit RGB or RGBA PNG."""
    assert octets[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    i, idat = 8, b""
    while i < len(octets):
        taille, genre = struct.unpack(">I4s", octets[i:i + 8])
        donnees = octets[i + 8:i + 8 + taille]
        if genre == b"IHDR":
            largeur, hauteur, profondeur, couleur = struct.unpack(">IIBB", donnees[:10])
            assert profondeur == 8 and couleur in (2, 6), (profondeur, couleur)
        elif genre == b"IDAT":
            idat += donnees
        i += 12 + taille
    brut = zlib.decompress(idat)
    n = 3 if couleur == 2 else 4
    ligne = largeur * n
    rangees, precedente = [], bytearray(ligne)
    for y in range(hauteur):
        debut = y * (ligne + 1)
        filtre, r = brut[debut], bytearray(brut[debut + 1:debut + 1 + ligne])
        for x in range(ligne):
            a = r[x - n] if x >= n else 0
            b = precedente[x]
            c = precedente[x - n] if x >= n else 0
            if filtre == 1:
                r[x] = (r[x] + a) & 0xFF
            elif filtre == 2:
                r[x] = (r[x] + b) & 0xFF
            elif filtre == 3:
                r[x] = (r[x] + (a + b) // 2) & 0xFF
            elif filtre == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                r[x] = (r[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rangees.append([tuple(r[x:x + 3]) for x in range(0, ligne, n)])
        precedente = r
    return largeur, hauteur, rangees


class RapportHtml(unittest.TestCase):
    def setUp(self):
        self.travail = tempfile.mkdtemp(prefix="magasin-rapport-")
        donnee = os.path.join(self.travail, "donnee")
        os.mkdir(donnee)
        with open(os.path.join(donnee, "ventes.txt"), "wb") as f:
            f.write(journal.construire_comptes(CLE, VENTES))
        with open(os.path.join(donnee, "cle-ventes"), "wb") as f:
            f.write(CLE)

    def tearDown(self):
        shutil.rmtree(self.travail, ignore_errors=True)

    def lancer(self, *arguments):
        fait = subprocess.run([MAGASIN, "-C", self.travail] + list(arguments),
                              capture_output=True, timeout=20)
        self.assertEqual((fait.returncode, fait.stderr), (0, b""), arguments)
        return fait.stdout

    def chromium(self, *arguments):
        # A profile of its own, so that nothing of the user's is read or written.
        profil = os.path.join(self.travail, "profil")
        fait = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                               "--user-data-dir=" + profil, "--no-first-run"] + list(arguments),
                              capture_output=True, timeout=120)
        self.assertEqual(fait.returncode, 0, fait.stderr.decode(errors="replace"))
        return fait.stdout.decode()

    def test_rendu_par_le_navigateur(self):
        page = self.lancer("ventes", "--html")
        texte = page.decode("utf-8")
        # Alone: no script, nothing fetched, nothing to link to.
        self.assertNotRegex(texte, r"(?i)<script|<link|<img|<iframe|\bsrc=|\bhref=|url\(|@import")
        self.assertIn('<meta charset="utf-8">', texte)
        self.assertIn("@page { size: A4;", texte)
        self.assertEqual(len(re.findall(r"<rect ", texte)), 4)  # a bar part per till and day
        chemin = os.path.join(self.travail, "rapport.html")
        with open(chemin, "wb") as f:
            f.write(page)
        url = "file://" + chemin

        image = os.path.join(self.travail, "rapport.png")
        self.chromium("--screenshot=" + image, "--window-size=1200,1600", url)
        largeur, hauteur, rangees = pixels_png(open(image, "rb").read())
        self.assertEqual((largeur, hauteur), (1200, 1600))
        vus = {p for rangee in rangees for p in rangee}
        self.assertGreater(len(vus), 20, "a blank picture")
        for couleur in COULEURS:
            self.assertIn(couleur, vus, "no bar of colour %s" % (couleur,))

        pdf = os.path.join(self.travail, "rapport.pdf")
        self.chromium("--print-to-pdf=" + pdf, "--no-pdf-header-footer", url)
        octets = open(pdf, "rb").read()
        self.assertTrue(octets.startswith(b"%PDF-"))
        boites = re.findall(rb"/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]", octets)
        self.assertTrue(boites)
        for l, h in boites:  # A4: 210 x 297 mm, 595.3 x 841.9 points
            self.assertEqual((round(float(l)), round(float(h))), (595, 842))

        # The text the browser parsed holds every figure the text report prints for the
        # period, its tills and its rates.
        dom = self.chromium("--dump-dom", url)
        texte_page = re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", dom))
        rapport = self.lancer("ventes").decode()
        periode = rapport[rapport.index("Période du"):]
        for figure in re.findall(r"-?\d+\.\d\d", periode):
            self.assertIn(figure, texte_page)
        for attendu in ("Période du 2026-12-23 au 2026-12-24", "Journée du 2026-12-24",
                        "caisse1", "caisse2", "5.5 %", "20 %", "Total des avoirs"):
            self.assertIn(attendu, texte_page)


if __name__ == "__main__":
    chemins = exiger_outils({"chromium": "chromium"})
    CHROMIUM = chemins["chromium"]
    MAGASIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()

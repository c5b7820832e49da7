"""The sales ledger (donnee/ventes.txt and its key donnee/cle-ventes) read and written apart
from the program, from its documented format: an independent model for the tests.

    import journal
    ventes = journal.verifier("travail/donnee")   # every record, or raises journal.Altere
    octets = journal.construire(cle, [{"client": 1, "lignes": [(1001, 2, "8.90", "17.80")],
                                       "total": "17.80", "deduit": "0.00",
                                       "cagnotte": "1.78"}])
    # "cagnotte": None for a sale whose client had no account left ("-" in the record)
    octets = journal.construire(cle, ventes, format=2)  # lines (ref, qte, prix, montant,
    # taux, libellé); a credit note: {"avoir": N, ...} with the sale's figures negated
"""
import hashlib
import hmac
import os
import re

ENTETE = ("magasin-ventes-1\tnumero\tdate\tposte\tclient\ttotal\tdeduit\treste\tcagnotte\tcumul"
          "\tlignes\tempreinte\n")
ENTETE_2 = ("magasin-ventes-2\tnumero\tnature\tdate\tposte\tclient\ttotal\tdeduit\treste\tcredit"
            "\tcagnotte\tcumul\tcloture\tlignes\tempreinte\n")
ZEROS = "0" * 64
SANS_COMPTE = "-"  # the cagnotte of a sale whose client had no account left
CHAMPS = ("numero", "date", "poste", "client", "total", "deduit", "reste", "cagnotte", "cumul",
          "lignes", "empreinte")
CHAMPS_2 = ("numero", "nature", "date", "poste", "client", "total", "deduit", "reste", "credit",
            "cagnotte", "cumul", "cloture", "lignes", "empreinte")
DATE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\Z")
POSTE = re.compile(r"[A-Za-z0-9._-]{1,64}\Z")
MONTANT = re.compile(r"-?\d{1,13}\.\d\d\Z")
ENTIER = re.compile(r"-?\d+\Z")
EMPREINTE = re.compile(r"[0-9a-f]{64}\Z")


class Altere(Exception):
    """The ledger is not whole: ligne is the 1-based line of the first fault."""

    def __init__(self, ligne, raison):
        super().__init__("line %d: %s" % (ligne, raison))
        self.ligne = ligne
        self.raison = raison


def centimes(texte):
    if not MONTANT.match(texte):
        raise ValueError("not a figure: %r" % texte)
    signe = -1 if texte.startswith("-") else 1
    euros, cents = texte.lstrip("-").split(".")
    return signe * (int(euros) * 100 + int(cents))


def euros(centimes_):
    signe = "-" if centimes_ < 0 else ""
    return "%s%d.%02d" % (signe, abs(centimes_) // 100, abs(centimes_) % 100)


def empreinte(cle, precedente, texte):
    return hmac.new(cle, (precedente + texte).encode(), hashlib.sha256).hexdigest()


def libelle_enregistre(libelle):
    """A label as a record writes it: ':', ',', tab, '%', CR and LF as %XX."""
    return "".join("%%%02X" % ord(c) if c in ":,\t%\r\n" else c for c in libelle)


def texte_lignes(lignes):
    """A cart's field: 4 parts a line in the first format, 6 (rate and label) in the second."""
    if not lignes:
        return "-"
    return ",".join("%d:%d:%s:%s" % l if len(l) == 4 else
                    "%d:%d:%s:%s:%s:%s" % (l[:5] + (libelle_enregistre(l[5]),)) for l in lignes)


def cagnotte_texte(cagnotte):
    """The cagnotte field: None for a sale whose client had no account left."""
    return SANS_COMPTE if cagnotte is None else euros(centimes(cagnotte))


def enregistrement(cle, precedente, numero, cumul_avant, vente):
    """The record line of vente (client, lignes, total, deduit, cagnotte; date and poste
    optional) chained to precedente; returns (line, fingerprint, cumul)."""
    total, deduit = centimes(vente["total"]), centimes(vente["deduit"])
    cumul = cumul_avant + total
    champs = [str(numero), vente.get("date", "2026-12-24T10:00:00+01:00"),
              vente.get("poste", "caisse1"), str(vente["client"]), euros(total), euros(deduit),
              euros(total - deduit), cagnotte_texte(vente["cagnotte"]), euros(cumul),
              texte_lignes(vente["lignes"])]
    texte = "\t".join(champs)
    e = empreinte(cle, precedente, texte)
    return texte + "\t" + e + "\n", e, cumul


def enregistrement_2(cle, precedente, numero, cumul_avant, vente):
    """A record of the second format: a sale, or with "avoir": N the credit note of sale N
    (its lines and figures given negated); "credit" the balance credit, default 0."""
    total, deduit = centimes(vente["total"]), centimes(vente["deduit"])
    cumul = cumul_avant + total
    nature = "avoir:%d" % vente["avoir"] if "avoir" in vente else "vente"
    champs = [str(numero), nature, vente.get("date", "2026-12-24T10:00:00+01:00"),
              vente.get("poste", "caisse1"), str(vente["client"]), euros(total), euros(deduit),
              euros(total - deduit), euros(centimes(vente.get("credit", "0.00"))),
              cagnotte_texte(vente["cagnotte"]), euros(cumul), "-",
              texte_lignes(vente["lignes"])]
    texte = "\t".join(champs)
    e = empreinte(cle, precedente, texte)
    return texte + "\t" + e + "\n", e, cumul


def avoir(vente, numero, **autres):
    """The credit note of vente (sale numero), as construire takes it: the same lines with
    their quantities and amounts negated, its figures negated."""
    negatif = lambda t: euros(-centimes(t))  # noqa: E731
    note = dict(vente, avoir=numero, total=negatif(vente["total"]),
                deduit=negatif(vente["deduit"]),
                lignes=[(l[0], -l[1], l[2], negatif(l[3])) + tuple(l[4:]) for l in vente["lignes"]])
    note.update(autres)
    return note


def construire(cle, ventes, format=1):
    """A whole ledger of these sales (and credit notes in the second format), as bytes."""
    sortie, precedente, cumul = [ENTETE if format == 1 else ENTETE_2], ZEROS, 0
    faire = enregistrement if format == 1 else enregistrement_2
    for numero, vente in enumerate(ventes, 1):
        ligne, precedente, cumul = faire(cle, precedente, numero, cumul, vente)
        sortie.append(ligne)
    return "".join(sortie).encode()


def _lire(ligne, numero, format=1):
    noms = CHAMPS if format == 1 else CHAMPS_2
    champs = ligne.split("\t")
    if len(champs) != len(noms):
        raise Altere(numero, "%d fields" % len(champs))
    r = dict(zip(noms, champs))
    r.setdefault("nature", "vente")
    if r["nature"].startswith("cloture:"):
        # A closure: nobody's, its detail in place of lines, the grand total unchanged.
        for champ in ("total", "deduit", "reste", "cumul"):
            r[champ] = centimes(r[champ])
        r["numero"] = int(r["numero"])
        r["lignes"] = []
        return r
    try:
        r["numero"] = int(r["numero"]) if ENTIER.match(r["numero"]) else None
        r["client"] = int(r["client"]) if ENTIER.match(r["client"]) else None
        for champ in ("total", "deduit", "reste", "cagnotte", "cumul", "credit"):
            if champ not in r:
                continue
            if champ != "cagnotte" or r[champ] != SANS_COMPTE:
                r[champ] = centimes(r[champ])
        if r["cagnotte"] == SANS_COMPTE:
            r["cagnotte"] = None
        lignes = []
        if r["lignes"] != "-":
            for item in r["lignes"].split(","):
                parts = item.split(":")
                if len(parts) != (4 if format == 1 else 6):
                    raise ValueError(item)
                ref, qte, prix, montant = parts[:4]
                if not (ENTIER.match(ref) and ENTIER.match(qte)):
                    raise ValueError(item)
                lignes.append((int(ref), int(qte), centimes(prix), centimes(montant)) +
                              tuple(parts[4:]))
        r["lignes"] = lignes
    except ValueError as e:
        raise Altere(numero, "unreadable: %s" % e)
    if None in (r["numero"], r["client"]) or not DATE.match(r["date"]) or not POSTE.match(
            r["poste"]) or not EMPREINTE.match(r["empreinte"]):
        raise Altere(numero, "unreadable field")
    return r


def _sommes(r, numero):
    # The total is the till's float sum of the line amounts: a cent or so off the exact sum
    # of the two-decimal figures; reste is exact.
    somme = sum(l[3] for l in r["lignes"])
    n = len(r["lignes"]) + 1
    if abs(r["total"] - somme) > n + (abs(somme) >> 22) * n:
        raise Altere(numero, "total against lines")
    if r["reste"] != r["total"] - r["deduit"]:
        raise Altere(numero, "left to pay")


def verifier_octets(octets, cle):
    """Every record of a ledger's bytes, checked; raises Altere at the first fault."""
    if not octets:
        raise Altere(1, "empty file")
    texte = octets.decode("utf-8")
    lignes = texte.split("\n")
    if lignes[-1] != "":
        raise Altere(len(lignes), "line cut short")
    lignes.pop()
    if lignes[0] + "\n" not in (ENTETE, ENTETE_2):
        raise Altere(1, "unknown header")
    format = 1 if lignes[0] + "\n" == ENTETE else 2
    ventes, precedente, cumul = [], ZEROS, 0
    for numero, ligne in enumerate(lignes[1:], 2):
        r = _lire(ligne, numero, format)
        if r["numero"] != numero - 1:
            raise Altere(numero, "sequence")
        signe = ligne[:ligne.rindex("\t")]
        if not hmac.compare_digest(empreinte(cle, precedente, signe), r["empreinte"]):
            raise Altere(numero, "fingerprint")
        if not r["nature"].startswith("cloture:"):
            _sommes(r, numero)
            cumul += r["total"]
        if r["cumul"] != cumul:
            raise Altere(numero, "grand total")
        precedente = r["empreinte"]
        ventes.append(r)
    return ventes


# What changes from one run of the same sales to the next: the time, the till, the key's
# fingerprints.
VARIABLES = {"date": "DATE", "poste": "POSTE", "empreinte": "EMPREINTE"}


def normaliser(octets, cle):
    """A ledger's bytes, checked with cle (raises Altere), with the fields that vary from run
    to run replaced by their names: two runs of the same sales give the same bytes."""
    verifier_octets(octets, cle)
    lignes = octets.decode("utf-8").split("\n")
    noms = CHAMPS if lignes[0] + "\n" == ENTETE else CHAMPS_2
    for i in range(1, len(lignes) - 1):
        champs = lignes[i].split("\t")
        for nom, remplacement in VARIABLES.items():
            champs[noms.index(nom)] = remplacement
        lignes[i] = "\t".join(champs)
    return "\n".join(lignes).encode("utf-8")


def cagnottes(ventes):
    """client number: the balance in cents recorded by its last checkout (None: no account)."""
    return {r["client"]: r["cagnotte"] for r in ventes}


def verifier(donnee):
    """The records of donnee/ventes.txt checked with donnee/cle-ventes; [] without a ledger."""
    chemin = os.path.join(donnee, "ventes.txt")
    if not os.path.exists(chemin):
        return []
    with open(os.path.join(donnee, "cle-ventes"), "rb") as f:
        cle = f.read()
    if len(cle) != 32:
        raise Altere(0, "key of %d bytes" % len(cle))
    with open(chemin, "rb") as f:
        return verifier_octets(f.read(), cle)

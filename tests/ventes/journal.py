"""The sales ledger (donnee/ventes.txt and its key donnee/cle-ventes) read and written apart
from the program, from its documented format: an independent model for the tests.

    import journal
    ventes = journal.verifier("travail/donnee")   # every record, or raises journal.Altere
    octets = journal.construire(cle, [{"client": 1, "lignes": [(1001, 2, "8.90", "17.80")],
                                       "total": "17.80", "deduit": "0.00",
                                       "cagnotte": "1.78"}])
    # "cagnotte": None for a sale whose client had no account left ("-" in the record)

A ledger of the second format (ENTETE_2) is read and checked as well: its records carry
nature, credit and cloture, its lines rate and label, and a closure's lines are its detail
(a closure moves no grand total).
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
DATE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\Z")
POSTE = re.compile(r"[A-Za-z0-9._-]{1,64}\Z")
MONTANT = re.compile(r"-?\d{1,13}\.\d\d\Z")
ENTIER = re.compile(r"-?\d+\Z")
CHAMPS_2 = ("numero", "nature", "date", "poste", "client", "total", "deduit", "reste", "credit",
            "cagnotte", "cumul", "cloture", "lignes", "empreinte")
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


def texte_lignes(lignes, format_=1):
    """The lignes field; in the second format each line gets its rate (20 unless the line
    gives it as a fifth item) and its label (a sixth item, else the reference)."""
    if not lignes:
        return "-"
    if format_ == 1:
        return ",".join("%d:%d:%s:%s" % l[:4] for l in lignes)
    return ",".join("%d:%d:%s:%s:%s:%s" % (*l[:4], l[4] if len(l) > 4 else "20",
                                           libelle_enregistre(l[5] if len(l) > 5 else str(l[0])))
                    for l in lignes)


def libelle_enregistre(libelle):
    """A label as a record writes it: ':', ',', tab, '%', CR and LF as %XX."""
    return "".join("%%%02X" % ord(c) if c in ":,\t%\r\n" else c for c in libelle)


def cagnotte_texte(cagnotte):
    """The cagnotte field: None for a sale whose client had no account left."""
    return SANS_COMPTE if cagnotte is None else euros(centimes(cagnotte))


def enregistrement(cle, precedente, numero, cumul_avant, vente, format_=1):
    """The record line of vente (client, lignes, total, deduit, cagnotte; date, poste and, in
    the second format, credit optional: 10 % of the lines for a client with an account)
    chained to precedente; returns (line, fingerprint, cumul)."""
    total, deduit = centimes(vente["total"]), centimes(vente["deduit"])
    cumul = cumul_avant + total
    date, poste = vente.get("date", "2026-12-24T10:00:00+01:00"), vente.get("poste", "caisse1")
    if format_ == 1:
        champs = [str(numero), date, poste, str(vente["client"]), euros(total), euros(deduit),
                  euros(total - deduit), cagnotte_texte(vente["cagnotte"]), euros(cumul),
                  texte_lignes(vente["lignes"])]
    else:
        credit = vente.get("credit")
        if credit is None:
            dixieme = (sum(centimes(l[3]) for l in vente["lignes"]) + 5) // 10
            credit = euros(0 if vente["cagnotte"] is None else dixieme)
        champs = [str(numero), "vente", date, poste, str(vente["client"]), euros(total),
                  euros(deduit), euros(total - deduit), euros(centimes(credit)),
                  cagnotte_texte(vente["cagnotte"]), euros(cumul), "-",
                  texte_lignes(vente["lignes"], 2)]
    texte = "\t".join(champs)
    e = empreinte(cle, precedente, texte)
    return texte + "\t" + e + "\n", e, cumul


def construire(cle, ventes, format_=1):
    """A whole ledger of these sales, as bytes, in the first format (a ledger an older version
    wrote) or the second (what a new ledger is)."""
    sortie, precedente, cumul = [ENTETE if format_ == 1 else ENTETE_2], ZEROS, 0
    for numero, vente in enumerate(ventes, 1):
        ligne, precedente, cumul = enregistrement(cle, precedente, numero, cumul, vente, format_)
        sortie.append(ligne)
    return "".join(sortie).encode()


def _lire(ligne, numero, champs_=CHAMPS):
    champs = ligne.split("\t")
    if len(champs) != len(champs_):
        raise Altere(numero, "%d fields" % len(champs))
    r = dict(zip(champs_, champs))
    cloture = r.get("nature", "vente").startswith("cloture:")
    try:
        r["numero"] = int(r["numero"]) if ENTIER.match(r["numero"]) else None
        if not cloture:
            r["client"] = int(r["client"]) if ENTIER.match(r["client"]) else None
        for champ in ("total", "deduit", "reste", "cagnotte", "cumul", "credit"):
            if champ in r and (champ != "cagnotte" or r[champ] != SANS_COMPTE):
                r[champ] = centimes(r[champ])
        if r["cagnotte"] == SANS_COMPTE:
            r["cagnotte"] = None
        lignes, fiches = [], []
        if r["lignes"] != "-" and not cloture:
            for item in r["lignes"].split(","):
                parts = item.split(":")
                if len(parts) != (4 if champs_ is CHAMPS else 6):
                    raise ValueError(item)
                ref, qte, prix, montant = parts[:4]
                if not (ENTIER.match(ref) and ENTIER.match(qte)):
                    raise ValueError(item)
                lignes.append((int(ref), int(qte), centimes(prix), centimes(montant)))
                fiches.append(tuple(parts[4:]))
        r["lignes"] = lignes
        r["fiches"] = fiches  # each line's (rate, label) in the second format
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
    champs = CHAMPS if lignes[0] + "\n" == ENTETE else CHAMPS_2
    ventes, precedente, cumul = [], ZEROS, 0
    for numero, ligne in enumerate(lignes[1:], 2):
        r = _lire(ligne, numero, champs)
        if r["numero"] != numero - 1:
            raise Altere(numero, "sequence")
        signe = ligne[:ligne.rindex("\t")]
        if not hmac.compare_digest(empreinte(cle, precedente, signe), r["empreinte"]):
            raise Altere(numero, "fingerprint")
        if r.get("nature", "vente").startswith("cloture:"):
            if r["cumul"] != cumul:
                raise Altere(numero, "grand total")
            precedente = r["empreinte"]
            ventes.append(r)
            continue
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


def avoir(vente, numero, **autres):
    """The credit note of vente (sale numero of a second-format ledger), as
    construire_comptes takes it: the same lines with their quantities and amounts negated, the
    sale's figures negated; autres sets its date, poste, credit (minus what it takes back) and
    cagnotte."""
    def negatif(texte):
        return euros(-centimes(texte))

    note = dict(vente, avoir=numero, total=negatif(vente["total"]),
                deduit=negatif(vente["deduit"]),
                lignes=[(l[0], -l[1], l[2], negatif(l[3])) + tuple(l[4:])
                        for l in vente["lignes"]])
    note.update(autres)
    return note


def construire_comptes(cle, enregistrements):
    """A whole ledger of the second format, as bytes, of sales and of credit notes (those that
    avoir makes, recorded as "avoir:N")."""
    sortie, precedente, cumul = [ENTETE_2], ZEROS, 0
    for numero, vente in enumerate(enregistrements, 1):
        ligne, empreinte_, cumul = enregistrement(cle, precedente, numero, cumul, vente, 2)
        if "avoir" in vente:
            champs = ligne.rstrip("\n").split("\t")[:-1]
            champs[CHAMPS_2.index("nature")] = "avoir:%d" % vente["avoir"]
            texte = "\t".join(champs)
            empreinte_ = empreinte(cle, precedente, texte)
            ligne = texte + "\t" + empreinte_ + "\n"
        sortie.append(ligne)
        precedente = empreinte_
    return "".join(sortie).encode()

// The shop's accounts over the sales ledger: VAT per rate, labels, the rules of credit notes
// and closures, the closures' figures, and the archive of a closed month. The records
// themselves are built, parsed and chained by the ledger module (ventes.cpp).
#include "comptes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lecture.hpp"
#include "reglages.hpp"

namespace {

using Nature = Enregistrement::Nature;

bool chiffres(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

int nombre(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

bool bissextile(int annee) {
    return (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
}

int joursDuMois(int annee, int mois) {
    static constexpr int JOURS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mois == 2 && bissextile(annee) ? 29 : JOURS[mois - 1];
}

bool estJournee(std::string_view p) {
    return p.size() == 10;
}

// The last day of a valid period (a day: itself).
std::string derniereJournee(std::string_view periode) {
    if (estJournee(periode)) return std::string(periode);
    const int annee = nombre(periode.substr(0, 4));
    const int mois = periode.size() == 7 ? nombre(periode.substr(5, 2)) : 12;
    char texte[16];
    std::snprintf(texte, sizeof texte, "%04d-%02d-%02d", annee, mois, joursDuMois(annee, mois));
    return texte;
}

// The first day of a sale or credit note after the last day closed and before `avant`: a day
// holding records that must be closed first. Empty: none.
std::string_view journeeAClore(const Comptes& c, std::string_view avant) {
    const auto it = c.journees.upper_bound(c.suite.cloture);
    return it != c.journees.end() && it->first < avant ? std::string_view(it->first)
                                                       : std::string_view();
}

// Why periode cannot be closed on the day aujourdhui: the one place of these rules, which
// refusCloture says and the check of a ledger finds broken.
enum class Obstacle {
    aucun,
    dejaClose,       // a day up to the last closed, a month or a year closed already
    aVenir,          // a day after today, a month or a year not finished
    journeeOuverte,  // a day to close first (journee)
};
Obstacle obstacleCloture(const Comptes& c, std::string_view periode, std::string_view aujourdhui,
                         std::string& journee) {
    const std::string& marque = c.suite.cloture;
    const std::string fin = derniereJournee(periode);
    if (estJournee(periode) ? periode <= marque : c.closes.contains(periode))
        return Obstacle::dejaClose;
    if (fin > aujourdhui) return Obstacle::aVenir;
    // A day needs every earlier day holding records closed; a month or a year, all its days:
    // the first day holding records after the last closed, else its last day.
    const std::string_view avant = journeeAClore(c, estJournee(periode) ? periode : fin);
    if (!avant.empty())
        journee.assign(avant);
    else if (marque < fin && !estJournee(periode))
        journee = fin;
    return journee.empty() ? Obstacle::aucun : Obstacle::journeeOuverte;
}

// Why sale numero cannot be cancelled in the ledger gathered in c, as for a closure.
enum class ObstacleAvoir { aucun, inconnue, avoir, cloture, dejaAnnulee };
ObstacleAvoir obstacleAvoir(const Comptes& c, long long numero) {
    if (c.ventes.contains(numero))
        return c.annulees.contains(numero) ? ObstacleAvoir::dejaAnnulee : ObstacleAvoir::aucun;
    if (numero < 1 || numero >= c.suite.numero) return ObstacleAvoir::inconnue;
    for (const auto& [vente, avoir] : c.avoirs)
        if (avoir == numero) return ObstacleAvoir::avoir;
    return ObstacleAvoir::cloture;
}

// What a closure of periode sums: a day's sales and credit notes, or a month's or a year's
// days (each closed with exactly those figures).
Cloture chiffresDe(const std::map<std::string, Cloture>& journees, std::string_view periode) {
    Cloture somme;
    for (auto it = journees.lower_bound(std::string(periode));
         it != journees.end() && it->first.starts_with(periode); ++it)
        somme.ajouter(it->second);
    return somme;
}

// Whether a closure record holds exactly the figures it should.
bool clotureJuste(const Enregistrement& e, const Cloture& attendue) {
    const Totaux& t = attendue.boutique;
    return e.total == t.ttc && e.deduit == t.deduit && e.reste == t.reste && e.credit == t.credit &&
           e.detail == texteCloture(attendue);
}

void ajouter(ParTaux& a, const ParTaux& b) {
    a.ht += b.ht;
    a.tva += b.tva;
    a.ttc += b.ttc;
}

void ajouterGroupeTaux(std::string& texte, const char* nom, std::string_view poste, int taux,
                       const ParTaux& p) {
    texte.append(",").append(nom).append(":");
    if (!poste.empty()) texte.append(poste).append(":");
    texte.append(texteTaux(taux));
    for (long long figure : {p.ht, p.tva, p.ttc}) texte.append(":").append(enEuros(figure));
}

// A group of a closure's detail split at its ':'.
std::vector<std::string_view> parties(std::string_view groupe) {
    std::vector<std::string_view> p;
    for (std::size_t debut = 0;;) {
        const auto fin = groupe.find(':', debut);
        p.push_back(groupe.substr(debut, fin - debut));
        if (fin == std::string_view::npos) return p;
        debut = fin + 1;
    }
}

bool lireParTaux(const std::vector<std::string_view>& p, std::size_t i, int& taux, ParTaux& t) {
    return lireTaux(p[i], taux) && enregistrements::lireEuros(p[i + 1], t.ht) &&
           enregistrements::lireEuros(p[i + 2], t.tva) &&
           enregistrements::lireEuros(p[i + 3], t.ttc);
}

bool egaux(const Totaux& a, const Totaux& b) {
    if (a.ventes != b.ventes || a.avoirs != b.avoirs || a.ttc != b.ttc || a.deduit != b.deduit ||
        a.reste != b.reste || a.credit != b.credit || a.taux.size() != b.taux.size())
        return false;
    for (auto i = a.taux.begin(), j = b.taux.begin(); i != a.taux.end(); ++i, ++j)
        if (i->first != j->first || i->second.ht != j->second.ht ||
            i->second.tva != j->second.tva || i->second.ttc != j->second.ttc)
            return false;
    return true;
}

// What a credit note must take back of its sale, as a digest (FNV-1a): the client, the
// figures and the lines, with the credit note's quantities and amounts negated back. A check
// of the ledger's own consistency, not a seal: the fingerprints are that.
unsigned long long miroir(const Enregistrement& e) {
    const long long signe = e.nature == Nature::avoir ? -1 : 1;
    unsigned long long h = 14695981039346656037ULL;
    const auto melanger = [&](std::string_view octets) {
        for (unsigned char c : octets) h = (h ^ c) * 1099511628211ULL;
        h = (h ^ 0xFF) * 1099511628211ULL;  // a separator no field ends with
    };
    const auto nombre = [&](long long n) { melanger(std::to_string(n)); };
    nombre(e.client);
    for (long long figure : {e.total, e.deduit, e.reste}) nombre(signe * figure);
    for (const auto& l : e.lignes) {
        for (long long n : {static_cast<long long>(l.reference), signe * l.quantite, l.prix,
                            signe * l.montant, static_cast<long long>(l.taux)})
            nombre(n);
        melanger(l.libelle);
    }
    return h | 1;  // never 0, which stands for "not a sale"
}

// The line of format with a text of any length (a period as typed).
std::string ligneDe(const char* format, std::string_view texte) {
    const int taille = static_cast<int>(texte.size());
    std::string ligne(
        static_cast<std::size_t>(std::snprintf(nullptr, 0, format, taille, "")) + texte.size() + 1,
        '\0');
    ligne.resize(static_cast<std::size_t>(
        std::snprintf(ligne.data(), ligne.size(), format, taille, texte.data())));
    return ligne;
}

std::string ligneDe(const char* format, long long a, long long b = 0) {
    char ligne[256];
    std::snprintf(ligne, sizeof ligne, format, a, b);
    return ligne;
}

constexpr const char* FORMAT_1 =
    "Journal des ventes au format 1, sans avoirs ni clôtures : gardez-le à part avec sa clé "
    "et commencez-en un nouveau, au format 2.\n";

}  // namespace

bool periodeValide(std::string_view p) {
    if ((p.size() != 4 && p.size() != 7 && p.size() != 10) || !chiffres(p.substr(0, 4)))
        return false;
    if (p.size() == 4) return true;
    if (p[4] != '-' || !chiffres(p.substr(5, 2))) return false;
    const int mois = nombre(p.substr(5, 2));
    if (mois < 1 || mois > 12) return false;
    if (p.size() == 7) return true;
    if (p[7] != '-' || !chiffres(p.substr(8, 2))) return false;
    const int jour = nombre(p.substr(8, 2));
    return jour >= 1 && jour <= joursDuMois(nombre(p.substr(0, 4)), mois);
}

bool lireTaux(std::string_view texte, int& taux) {
    // One reader of the rule, which the settings check their default rate with too.
    return lireTauxTexte(texte, taux);
}

std::string texteTaux(int taux) {
    if (taux < 0) return "inconnu";
    std::string texte = std::to_string(taux / 100);
    if (const int d = taux % 100; d != 0) {
        texte += '.';
        texte += static_cast<char>('0' + d / 10);
        if (d % 10 != 0) texte += static_cast<char>('0' + d % 10);
    }
    return texte;
}

long long htDuTtc(long long ttc, int taux) {
    // a * 10000 / d as q * 10000 + r * 10000 / d (a = q * d + r): no product overflows.
    const long long a = ttc < 0 ? -ttc : ttc, d = 10000 + taux;
    const long long ht = a / d * 10000 + (2 * (a % d) * 10000 + d) / (2 * d);
    return ttc < 0 ? -ht : ht;
}

const char* fauteLibelle(std::string_view libelle) {
    constexpr std::size_t LONGUEUR_MAX = 40;
    if (libelle.empty()) return "libellé vide";
    constexpr const char* PAS_UTF8 = "libellé qui n'est pas de l'UTF-8";
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < libelle.size(); ++caracteres) {
        const auto octet = static_cast<unsigned char>(libelle[i]);
        std::size_t suite = 0;  // continuation bytes
        char32_t point = octet;
        if (octet >= 0xC2 && octet < 0xE0)
            suite = 1, point = octet & 0x1F;
        else if (octet >= 0xE0 && octet < 0xF0)
            suite = 2, point = octet & 0x0F;
        else if (octet >= 0xF0 && octet < 0xF5)
            suite = 3, point = octet & 0x07;
        else if (octet >= 0x80)
            return PAS_UTF8;
        if (libelle.size() - i <= suite) return PAS_UTF8;
        for (std::size_t k = 1; k <= suite; ++k) {
            const auto c = static_cast<unsigned char>(libelle[i + k]);
            if ((c & 0xC0) != 0x80) return PAS_UTF8;
            point = point << 6 | (c & 0x3F);
        }
        // No overlong form, no surrogate, nothing past the last code point.
        if ((suite == 2 && point < 0x800) ||
            (suite == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
            (point >= 0xD800 && point <= 0xDFFF))
            return PAS_UTF8;
        if (point < 0x20 || (point >= 0x7F && point < 0xA0))
            return "caractère de contrôle dans le libellé";
        i += suite + 1;
    }
    return caracteres > LONGUEUR_MAX ? "libellé de plus de 40 caractères" : nullptr;
}

std::string libelleEnregistre(std::string_view libelle) {
    std::string texte;
    texte.reserve(libelle.size());
    for (char c : libelle) {
        if (c == ':' || c == ',' || c == '\t' || c == '%' || c == '\r' || c == '\n') {
            static constexpr char HEX[] = "0123456789ABCDEF";
            texte += '%';
            texte += HEX[static_cast<unsigned char>(c) >> 4];
            texte += HEX[static_cast<unsigned char>(c) & 15];
        } else {
            texte += c;
        }
    }
    return texte;
}

std::string libelleLu(std::string_view enregistre) {
    return decoderPourcent(enregistre);
}

std::map<int, ParTaux> ventilation(const Enregistrement& e) {
    std::map<int, ParTaux> taux;
    long long lignes = 0;
    for (const auto& l : e.lignes) {
        taux[l.taux].ttc += l.montant;
        lignes += l.montant;
    }
    // The checkout sums its lines in float: the total paid may differ from the sum of the
    // lines by a cent or so. That cent was paid all the same, so it goes to the rate of the
    // largest amount (the first such rate on a tie: a credit note's, negated, is the same
    // one), and HT + TVA is the total in every report, closure and receipt.
    if (!taux.empty() && e.total != lignes) {
        auto plus = taux.begin();
        for (auto it = taux.begin(); it != taux.end(); ++it)
            if (std::llabs(it->second.ttc) > std::llabs(plus->second.ttc)) plus = it;
        plus->second.ttc += e.total - lignes;
    }
    // A line of the first format has no rate: its amount is known, not its VAT.
    for (auto& [t, p] : taux) {
        p.ht = t == TAUX_INCONNU ? 0 : htDuTtc(p.ttc, t);
        p.tva = t == TAUX_INCONNU ? 0 : p.ttc - p.ht;
    }
    return taux;
}

void Totaux::ajouter(const Enregistrement& e) {
    if (e.nature == Nature::cloture) return;
    ++(e.nature == Nature::vente ? ventes : avoirs);
    ttc += e.total;
    deduit += e.deduit;
    reste += e.reste;
    credit += e.credit;
    for (const auto& [t, p] : ventilation(e)) ::ajouter(taux[t], p);
}

void Totaux::ajouter(const Totaux& t) {
    ventes += t.ventes;
    avoirs += t.avoirs;
    ttc += t.ttc;
    deduit += t.deduit;
    reste += t.reste;
    credit += t.credit;
    for (const auto& [k, p] : t.taux) ::ajouter(taux[k], p);
}

void Cloture::ajouter(const Enregistrement& e) {
    if (e.nature == Nature::cloture) return;
    boutique.ajouter(e);
    auto poste = postes.find(e.poste);
    if (poste == postes.end()) poste = postes.emplace(std::string(e.poste), Totaux()).first;
    poste->second.ajouter(e);
}

void Cloture::ajouter(const Cloture& c) {
    boutique.ajouter(c.boutique);
    for (const auto& [nom, t] : c.postes) postes[nom].ajouter(t);
}

std::string texteCloture(const Cloture& c) {
    std::string texte = "ventes:";
    ajouterEntier(texte, c.boutique.ventes);
    texte += ",avoirs:";
    ajouterEntier(texte, c.boutique.avoirs);
    for (const auto& [t, p] : c.boutique.taux) ajouterGroupeTaux(texte, "taux", {}, t, p);
    for (const auto& [nom, t] : c.postes) {
        texte.append(",poste:").append(nom);
        for (long long n : {t.ventes, t.avoirs}) {
            texte += ':';
            ajouterEntier(texte, n);
        }
        for (long long figure : {t.ttc, t.deduit, t.reste, t.credit})
            texte.append(":").append(enEuros(figure));
        for (const auto& [taux, p] : t.taux) ajouterGroupeTaux(texte, "poste-taux", nom, taux, p);
    }
    return texte;
}

const char* lireCloture(const Enregistrement& e, Cloture& c) {
    constexpr const char* ILLISIBLE = "détail de clôture illisible";
    c = Cloture();
    if (e.nature != Nature::cloture) return "enregistrement qui n'est pas une clôture";
    c.boutique.ttc = e.total;
    c.boutique.deduit = e.deduit;
    c.boutique.reste = e.reste;
    c.boutique.credit = e.credit;
    Totaux postes;  // their sum, which must be the shop's
    std::size_t rang = 0;
    for (std::size_t debut = 0; debut <= e.detail.size(); ++rang) {
        const auto fin = std::min(e.detail.find(',', debut), e.detail.size());
        const auto p = parties(e.detail.substr(debut, fin - debut));
        debut = fin + 1;
        long long n = 0;
        int taux = 0;
        ParTaux t;
        if (rang < 2) {
            if (p.size() != 2 || p[0] != (rang == 0 ? "ventes" : "avoirs") ||
                !enregistrements::lireNombre(p[1], n) || n < 0)
                return ILLISIBLE;
            (rang == 0 ? c.boutique.ventes : c.boutique.avoirs) = n;
        } else if (p[0] == "taux" && p.size() == 5 && lireParTaux(p, 1, taux, t)) {
            c.boutique.taux[taux] = t;
        } else if (p[0] == "poste" && p.size() == 8 && !p[1].empty()) {
            Totaux& poste = c.postes[std::string(p[1])];
            long long* valeurs[] = {&poste.ttc, &poste.deduit, &poste.reste, &poste.credit};
            if (!enregistrements::lireNombre(p[2], poste.ventes) ||
                !enregistrements::lireNombre(p[3], poste.avoirs))
                return ILLISIBLE;
            for (std::size_t i = 0; i < 4; ++i)
                if (!enregistrements::lireEuros(p[4 + i], *valeurs[i])) return ILLISIBLE;
        } else if (p[0] == "poste-taux" && p.size() == 6 && c.postes.contains(p[1]) &&
                   lireParTaux(p, 2, taux, t)) {
            c.postes.find(p[1])->second.taux[taux] = t;
        } else {
            return ILLISIBLE;
        }
    }
    // Written only one way: anything else (an order, a duplicate, a zero) is no closure's.
    if (texteCloture(c) != e.detail) return ILLISIBLE;
    for (const auto& [nom, t] : c.postes) postes.ajouter(t);
    if (!egaux(postes, c.boutique)) return "détail de clôture incohérent";
    return nullptr;
}

const char* enregistrements::suivre(const Enregistrement& e, Comptes& c) {
    SuiteJournal& suite = c.suite;
    if (e.cloture != suite.cloture) return "dernière journée clôturée fausse";
    const std::string jour(e.date.substr(0, 10));
    switch (e.nature) {
        case Nature::vente:
            if (journeeCloturee(e.date, suite.cloture)) return "vente datée d'une journée close";
            c.ventes.insert(e.numero);
            if (c.miroirs.size() <= static_cast<std::size_t>(e.numero))
                c.miroirs.resize(static_cast<std::size_t>(e.numero) + 1);
            c.miroirs[static_cast<std::size_t>(e.numero)] = miroir(e);
            c.journees[jour].ajouter(e);
            return nullptr;
        case Nature::avoir:
            if (journeeCloturee(e.date, suite.cloture)) return "avoir daté d'une journée close";
            switch (obstacleAvoir(c, e.annule)) {
                case ObstacleAvoir::aucun:
                    break;
                case ObstacleAvoir::inconnue:
                    return "avoir pour une vente inconnue";
                case ObstacleAvoir::avoir:
                case ObstacleAvoir::cloture:
                    return "avoir pour un enregistrement qui n'est pas une vente";
                case ObstacleAvoir::dejaAnnulee:
                    return "vente déjà annulée";
            }
            if (c.miroirs[static_cast<std::size_t>(e.annule)] != miroir(e))
                return "avoir différent de sa vente";
            c.annulees.insert(e.annule);
            c.avoirs[e.annule] = e.numero;
            c.journees[jour].ajouter(e);
            return nullptr;
        case Nature::cloture:
            break;
    }
    const std::string periode(e.periode);
    std::string journee;
    switch (obstacleCloture(c, periode, jour, journee)) {
        case Obstacle::aucun:
            break;
        case Obstacle::dejaClose:
            return "période déjà clôturée";
        case Obstacle::aVenir:
            return estJournee(periode) ? "clôture d'une journée à venir"
                                       : "clôture d'une période à venir";
        case Obstacle::journeeOuverte:
            return estJournee(periode) ? "clôture avant celle d'une journée antérieure"
                                       : "période clôturée avant ses journées";
    }
    if (!clotureJuste(e, chiffresDe(c.journees, periode))) return "clôture fausse";
    c.closes.insert(periode);
    if (estJournee(periode)) suite.cloture = periode;
    return nullptr;
}

int lireComptes(const Journal& journal, Comptes& comptes, long long vente) {
    if (!journal.present()) {
        comptes = Comptes();
        return 0;
    }
    return enregistrements::verifier([&](const auto& lire) { return journal.parcourir(lire); },
                                     journal.source == nullptr && journal.taille == 0, journal.cle,
                                     comptes, 0, nullptr, vente);
}

std::string refusAvoir(const Comptes& c, long long numero) {
    if (c.suite.format == 1) return FORMAT_1;
    switch (obstacleAvoir(c, numero)) {
        case ObstacleAvoir::aucun:
            return {};
        case ObstacleAvoir::inconnue:
            return ligneDe("Vente %lld inconnue : rien n'est annulé.\n", numero);
        case ObstacleAvoir::avoir:
            return ligneDe("L'enregistrement %lld est un avoir : il ne s'annule pas.\n", numero);
        case ObstacleAvoir::cloture:
            return ligneDe("L'enregistrement %lld est une clôture : elle ne s'annule pas.\n",
                           numero);
        case ObstacleAvoir::dejaAnnulee:
            break;
    }
    return ligneDe("La vente %lld est déjà annulée (avoir %lld).\n", numero, c.avoirs.at(numero));
}

std::string refusCloture(const Comptes& c, std::string_view periode, std::string_view aujourdhui) {
    if (!periodeValide(periode))
        return ligneDe("Période %.*s illisible : AAAA-MM-JJ, AAAA-MM ou AAAA.\n", periode);
    if (c.suite.format == 1) return FORMAT_1;
    const bool jour = estJournee(periode), mois = periode.size() == 7;
    std::string journee;
    switch (obstacleCloture(c, periode, aujourdhui, journee)) {
        case Obstacle::aucun:
            return {};
        case Obstacle::dejaClose:
            return ligneDe(jour   ? "Journée du %.*s déjà clôturée.\n"
                           : mois ? "Mois %.*s déjà clôturé.\n"
                                  : "Année %.*s déjà clôturée.\n",
                           periode);
        case Obstacle::aVenir:
            return ligneDe(jour   ? "Journée du %.*s à venir : elle ne peut pas encore être "
                                    "clôturée.\n"
                           : mois ? "Mois %.*s pas encore fini : il ne peut pas être clôturé.\n"
                                  : "Année %.*s pas encore finie : elle ne peut pas être "
                                    "clôturée.\n",
                           periode);
        case Obstacle::journeeOuverte:
            break;
    }
    return ligneDe("La journée du %.*s n'est pas clôturée : clôturez-la d'abord.\n", journee);
}

std::string ligneJourneeCloturee(std::string_view jour) {
    return ligneDe("Journée du %.*s déjà clôturée : vérifiez l'horloge de ce poste.\n", jour);
}

std::string ligneComposition(int erreur, const char* quoi, std::string_view jour) {
    switch (erreur) {
        case EPERM:  // the till's clock is back in a day the accounts have closed
            return ligneJourneeCloturee(jour);
        case ERANGE:
            return std::string("Journal des ventes : un montant ") + quoi +
                   " ne peut pas être enregistré.\n";
        case ENOTSUP:
            return "Journal des ventes : bibliothèque de chiffrement indisponible.\n";
        default:
            return std::string("magasin : enregistrement impossible (") + std::strerror(erreur) +
                   ").\n";
    }
}

RepriseAvoir repriseAvoir(const Enregistrement& vente, long long cagnotte) {
    RepriseAvoir reprise;
    const long long rendue = cagnotte + vente.deduit;
    reprise.credit = std::clamp(vente.credit, 0LL, std::max(rendue, 0LL));
    reprise.apres = std::max(rendue - reprise.credit, 0LL);
    return reprise;
}

int composerAvoir(const Enregistrement& vente, long long creditRepris, long long cagnotteApres,
                  bool sansCompte, std::string_view date, std::string_view poste,
                  std::string_view cle, SuiteJournal& suite, std::string& ligne) {
    ligne.clear();
    if (vente.nature != Nature::vente || vente.format != 2 || suite.format != 2) return EINVAL;
    if (enregistrements::journeeCloturee(date, suite.cloture)) return EPERM;
    enregistrements::Champs c;
    c.numero = suite.numero;
    c.nature = "avoir:" + std::to_string(vente.numero);
    c.date = date;
    c.poste = poste;
    c.client = std::to_string(vente.client);
    c.total = -vente.total;
    c.deduit = -vente.deduit;
    c.reste = -vente.reste;
    c.credit = -creditRepris;
    c.cagnotte = sansCompte ? "-" : enEuros(cagnotteApres);
    c.cumul = suite.cumul - vente.total;
    c.cloture = suite.cloture;
    if (vente.lignes.empty()) c.lignes = "-";
    for (const auto& l : vente.lignes) {
        if (!c.lignes.empty()) c.lignes += ',';
        ajouterEntier(c.lignes, l.reference);
        c.lignes += ':';
        ajouterEntier(c.lignes, -l.quantite);
        c.lignes.append(":").append(enEuros(l.prix)).append(":").append(enEuros(-l.montant));
        c.lignes.append(":").append(texteTaux(l.taux)).append(":").append(l.libelle);
    }
    long long relu = 0;  // a balance that reads back
    if (creditRepris < 0 || (!sansCompte && !enregistrements::lireEuros(c.cagnotte, relu)) ||
        !enregistrements::texteChamps(c, ligne))
        return ERANGE;
    return enregistrements::chainer(ligne, cle, c.cumul, suite);
}

int composerCloture(const Comptes& comptes, std::string_view periode, std::string_view date,
                    std::string_view poste, std::string_view cle, SuiteJournal& suite,
                    std::string& ligne) {
    ligne.clear();
    if (!periodeValide(periode) || suite.format != 2) return EINVAL;
    const Cloture chiffres = chiffresDe(comptes.journees, periode);
    enregistrements::Champs c;
    c.numero = suite.numero;
    c.nature = "cloture:" + std::string(periode);
    c.date = date;
    c.poste = poste;
    c.client = "-";
    c.total = chiffres.boutique.ttc;
    c.deduit = chiffres.boutique.deduit;
    c.reste = chiffres.boutique.reste;
    c.credit = chiffres.boutique.credit;
    c.cagnotte = "-";
    c.cumul = suite.cumul;
    c.cloture = suite.cloture;
    c.lignes = texteCloture(chiffres);
    if (!enregistrements::texteChamps(c, ligne)) return ERANGE;
    if (const int erreur = enregistrements::chainer(ligne, cle, c.cumul, suite)) return erreur;
    if (estJournee(periode)) suite.cloture.assign(periode);
    return 0;
}

namespace {

constexpr std::size_t BLOC = 512;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long joursDepuis1970(int annee, int mois, int jour) {
    annee -= mois <= 2;
    const long long ere = (annee >= 0 ? annee : annee - 399) / 400;
    const long long anneeEre = annee - ere * 400;
    const long long jourAnnee = (153 * (mois + (mois > 2 ? -3 : 9)) + 2) / 5 + jour - 1;
    const long long jourEre = anneeEre * 365 + anneeEre / 4 - anneeEre / 100 + jourAnnee;
    return ere * 146097 + jourEre - 719468;
}

// A record's date (2026-12-24T17:32:05+01:00) in seconds since the epoch.
long long secondesDe(std::string_view d) {
    const auto n = [&](std::size_t i, std::size_t k) { return nombre(d.substr(i, k)); };
    const long long decalage = (n(20, 2) * 60 + n(23, 2)) * 60 * (d[19] == '-' ? -1 : 1);
    return joursDepuis1970(n(0, 4), n(5, 2), n(8, 2)) * 86400 + n(11, 2) * 3600 + n(14, 2) * 60 +
           n(17, 2) - decalage;
}

// A header's number: taille - 1 octal digits and a NUL.
void octal(char* champ, std::size_t taille, unsigned long long valeur) {
    champ[taille - 1] = '\0';
    for (std::size_t i = taille - 1; i-- > 0; valeur /= 8)
        champ[i] = static_cast<char>('0' + valeur % 8);
}

// One ustar member: its header (mode 0644, owner 0 without names, the time given) and its
// content padded to a whole block.
void ajouterMembre(std::string& tar, const std::string& nom, std::string_view contenu,
                   long long mtime) {
    char entete[BLOC] = {};
    std::memcpy(entete, nom.data(), std::min(nom.size(), std::size_t{100}));
    octal(entete + 100, 8, 0644);
    octal(entete + 108, 8, 0);
    octal(entete + 116, 8, 0);
    octal(entete + 124, 12, contenu.size());
    octal(entete + 136, 12, static_cast<unsigned long long>(mtime < 0 ? 0 : mtime));
    entete[156] = '0';
    std::memcpy(entete + 257, "ustar", 6);
    std::memcpy(entete + 263, "00", 2);
    octal(entete + 329, 8, 0);
    octal(entete + 337, 8, 0);
    // The checksum is the sum of the header's bytes, its own field counted as blanks.
    std::memset(entete + 148, ' ', 8);
    unsigned somme = 0;
    for (unsigned char c : entete) somme += c;
    octal(entete + 148, 7, somme);
    entete[155] = ' ';
    tar.append(entete, BLOC);
    tar.append(contenu);
    tar.append((BLOC - contenu.size() % BLOC) % BLOC, '\0');
}

// The archive of mois, its records' member ventes (signed by signature, in hex) and its time.
std::string archive(std::string_view mois, std::string_view ventes, std::string_view signature,
                    long long mtime) {
    std::string tar;
    const std::string dossier = "magasin-" + std::string(mois) + "/";
    ajouterMembre(tar, dossier + "ventes.txt", ventes, mtime);
    ajouterMembre(tar, dossier + "signature", std::string(signature) + "\n", mtime);
    tar.append(2 * BLOC, '\0');
    return tar;
}

// The name and content of the ustar member at position, moved past it: false when there is
// none. Its other bytes are checked by writing the archive again (see verifierArchive).
bool lireMembre(std::string_view tar, std::size_t& position, std::string_view& nom,
                std::string_view& contenu) {
    if (tar.size() < position + BLOC) return false;
    const std::string_view entete = tar.substr(position, BLOC);
    std::size_t taille = 0;
    for (std::size_t i = 124; i < 135; ++i) {
        if (entete[i] < '0' || entete[i] > '7') return false;
        taille = taille * 8 + static_cast<std::size_t>(entete[i] - '0');
    }
    if (tar.size() - position - BLOC < taille) return false;
    nom = entete.substr(0, std::min(entete.find('\0'), std::size_t{100}));
    contenu = tar.substr(position + BLOC, taille);
    position += BLOC + (taille + BLOC - 1) / BLOC * BLOC;
    return position <= tar.size();
}

std::string_view enteteVentes() {
    return std::string_view(ENTETE_VENTES, std::strlen(ENTETE_VENTES) - 1);
}

// Whether a record belongs in the archive of mois: a sale or credit note dated in it, the
// closure of one of its days or of itself.
bool duMois(const Enregistrement& e, std::string_view mois) {
    if (e.nature != Nature::cloture) return e.date.starts_with(mois);
    return e.periode == mois || (estJournee(e.periode) && e.periode.starts_with(mois));
}

}  // namespace

int composerArchive(const Journal& journal, std::string_view mois, std::string& tar) {
    tar.clear();
    if (mois.size() != 7 || !periodeValide(mois) || !journal.present()) return EINVAL;
    std::string ventes, dateCloture;
    bool lisible = true;
    Enregistrement e;
    const int erreur = journal.parcourir([&](std::string_view ligne, long long numero, bool) {
        if (numero == 1) {
            ventes.append(ligne).append("\n");
            return lisible = ligne == enteteVentes();
        }
        if (lireEnregistrement(ligne, e, 2) != nullptr) return lisible = false;
        if (duMois(e, mois)) ventes.append(ligne).append("\n");
        // Nothing of the month comes after its closure.
        if (e.nature == Nature::cloture && e.periode == mois) dateCloture.assign(e.date);
        return dateCloture.empty();
    });
    if (erreur != 0) return erreur;
    if (!lisible || dateCloture.empty()) return EINVAL;
    Empreinte mac(journal.cle);
    char hex[TAILLE_EMPREINTE];
    if (!mac.calculer({}, ventes, hex)) return ENOTSUP;
    tar = archive(mois, ventes, std::string_view(hex, sizeof hex), secondesDe(dateCloture));
    return 0;
}

const char* verifierArchive(std::string_view tar, std::string_view cle) {
    constexpr const char* ILLISIBLE = "archive illisible";
    std::size_t position = 0;
    std::string_view nomVentes, ventes, nomSignature, signature;
    if (!lireMembre(tar, position, nomVentes, ventes) ||
        !lireMembre(tar, position, nomSignature, signature))
        return ILLISIBLE;
    // magasin-AAAA-MM/ventes.txt, then magasin-AAAA-MM/signature.
    constexpr std::string_view DEBUT = "magasin-";
    if (!nomVentes.starts_with(DEBUT) || nomVentes.size() < DEBUT.size() + 7)
        return "membres inattendus dans l'archive";
    const std::string_view mois = nomVentes.substr(DEBUT.size(), 7);
    if (!periodeValide(mois) || nomVentes.substr(DEBUT.size() + 7) != "/ventes.txt" ||
        nomSignature != std::string(nomVentes.substr(0, DEBUT.size() + 7)) + "/signature")
        return "membres inattendus dans l'archive";
    Empreinte mac(cle);
    char hex[TAILLE_EMPREINTE];
    if (!mac.valide() || !mac.calculer({}, ventes, hex))
        return "bibliothèque de chiffrement indisponible";
    if (signature != std::string(hex, sizeof hex) + "\n")
        return "signature fausse (archive modifiée, ou d'un magasin dont ce n'est pas la clé)";
    // The records: each whole, chained to the one before when they follow each other, and
    // the month's figures as its closures state them.
    if (ventes.empty() || ventes.back() != '\n') return ILLISIBLE;
    std::map<std::string, Cloture> journees;  // the records' days
    Cloture jours;                            // the sum of the day closures
    std::set<std::string, std::less<>> closes;
    std::string marque;  // the last day closed, once a closure of the archive set it
    Enregistrement e, precedent;
    std::string precedente;
    std::string_view dateCloture;  // the month closure's
    for (std::size_t debut = 0, rang = 0; debut < ventes.size(); ++rang) {
        const std::size_t fin = ventes.find('\n', debut);
        const std::string_view ligne = ventes.substr(debut, fin - debut);
        debut = fin + 1;
        if (rang == 0) {
            if (ligne != enteteVentes()) return "en-tête inconnu";
            continue;
        }
        if (!dateCloture.empty()) return "enregistrement après la clôture du mois";
        if (const char* faute = lireEnregistrement(ligne, e, 2)) return faute;
        if (rang > 1 && e.numero <= precedent.numero) return "numéro de vente hors de la suite";
        const char* faute = rang > 1 && e.numero == precedent.numero + 1
                                ? enregistrements::verifierSuite(e, e.numero, precedent.cumul,
                                                                 precedente, ligne, mac)
                                : verifierSommes(e);
        if (faute) return faute;
        if (!duMois(e, mois)) return "enregistrement d'un autre mois";
        if (!marque.empty() && e.cloture != marque) {
            // Records of other months are left out: across them the last day closed may only
            // have moved on past this month, by closures of later days the archive does not hold.
            const bool apresUnSaut = e.numero != precedent.numero + 1;
            if (!apresUnSaut || e.cloture < marque || e.cloture <= derniereJournee(mois))
                return "dernière journée clôturée fausse";
            marque.assign(e.cloture);
        }
        if (e.nature != Nature::cloture) {
            if (enregistrements::journeeCloturee(e.date, marque))
                return "vente datée d'une journée close";
            journees[std::string(e.date.substr(0, 10))].ajouter(e);
        } else if (estJournee(e.periode)) {
            if (!marque.empty() && e.periode <= marque) return "journée déjà clôturée";
            const auto jour = journees.find(std::string(e.periode));
            if (!clotureJuste(e, jour == journees.end() ? Cloture() : jour->second))
                return "clôture fausse";
            closes.insert(std::string(e.periode));
            Cloture c;
            if (const char* f = lireCloture(e, c)) return f;
            jours.ajouter(c);
            marque.assign(e.periode);
        } else {
            if (!clotureJuste(e, jours)) return "clôture fausse";
            for (const auto& [jour, c] : journees)
                if (!closes.contains(jour)) return "journée sans clôture";
            dateCloture = e.date;
        }
        precedent = e;
        precedente.assign(e.empreinte);
        // e's views point into ventes, which outlives them.
    }
    if (dateCloture.empty()) return "clôture du mois absente";
    // Every other byte (headers, padding, the end) as this program writes them.
    if (archive(mois, ventes, std::string_view(hex, sizeof hex), secondesDe(dateCloture)) != tar)
        return ILLISIBLE;
    return nullptr;
}

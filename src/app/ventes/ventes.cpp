// The ledger module: what a record is, how records chain, how a ledger's end and a whole
// ledger are checked, given the bytes a store read. The file store's reading and writing is
// in ventes_fichiers.cpp; the base's checkout builds the same records itself (ventes_sql.hpp).
#include "ventes.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr std::size_t CHAMPS = 11;
constexpr std::size_t LONGUEUR_POSTE = 64;
// Figures up to 10^13 euros: any sum of a ledger's records still fits in cents.
constexpr std::size_t CHIFFRES_EUROS = 13;

bool chiffre(char c) {
    return c >= '0' && c <= '9';
}

bool lireEntier(std::string_view s, long long& valeur) {
    if (s.empty() || s[0] == '+') return false;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), valeur);
    return ec == std::errc() && fin == s.data() + s.size();
}

// "-12.05" -> -1205: digits, a point, two digits.
bool lireCentimes(std::string_view s, long long& centimes) {
    const bool negatif = !s.empty() && s[0] == '-';
    if (negatif) s.remove_prefix(1);
    if (s.size() < 4 || s.size() > CHIFFRES_EUROS + 3 || s[s.size() - 3] != '.') return false;
    long long v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == s.size() - 3) continue;
        if (!chiffre(s[i])) return false;
        v = v * 10 + (s[i] - '0');
    }
    centimes = negatif ? -v : v;
    return true;
}

// A figure that a record can hold, so that it reads back.
bool enregistrable(long long centimes) {
    constexpr long long LIMITE = 1'000'000'000'000'000;  // 10^13 euros
    return centimes > -LIMITE && centimes < LIMITE;
}

}  // namespace

bool centimesAffiches(float montant, long long& centimes) {
    if (!std::isfinite(montant)) return false;
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", montant);
    return lireCentimes(texte, centimes);
}

namespace {

bool estDate(std::string_view d) {
    static constexpr std::string_view MODELE = "0000-00-00T00:00:00+00:00";
    if (d.size() != MODELE.size() || (d[19] != '+' && d[19] != '-')) return false;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (i != 19 && (MODELE[i] == '0' ? !chiffre(d[i]) : d[i] != MODELE[i])) return false;
    return true;
}

bool estPoste(std::string_view p) {
    if (p.empty() || p.size() > LONGUEUR_POSTE) return false;
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

bool estEmpreinte(std::string_view e) {
    // Without a branch per digit: random digits defeat the branch predictor.
    static constexpr auto HEX = [] {
        std::array<bool, 256> table{};
        for (const char c : std::string_view("0123456789abcdef"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    bool hex = e.size() == TAILLE_EMPREINTE;
    for (char c : e) hex &= HEX[static_cast<unsigned char>(c)];
    return hex;
}

// Splits by hand: most fields are a few bytes, shorter than a library search pays for.
const char* lireLignes(std::string_view s, std::vector<Enregistrement::Ligne>& lignes) {
    constexpr const char* ILLISIBLE = "ligne de panier illisible";
    lignes.clear();
    if (s == "-") return nullptr;
    for (std::size_t i = 0; i <= s.size();) {
        std::string_view parts[4];
        for (std::size_t k = 0; k < 4; ++k, ++i) {
            const std::size_t debut = i;
            while (i < s.size() && s[i] != ':' && s[i] != ',') ++i;
            parts[k] = s.substr(debut, i - debut);
            if ((i < s.size() && s[i] == ':') != (k < 3)) return ILLISIBLE;
        }
        Enregistrement::Ligne l{};
        long long reference = 0;
        if (!lireEntier(parts[0], reference) || reference < INT32_MIN || reference > INT32_MAX ||
            !lireEntier(parts[1], l.quantite) || !lireCentimes(parts[2], l.prix) ||
            !lireCentimes(parts[3], l.montant))
            return ILLISIBLE;
        l.reference = static_cast<int>(reference);
        lignes.push_back(l);
    }
    return nullptr;
}

// The sums of the checkout are made in float: a figure may differ from the exact sum in cents
// by the rounding of each operation to two decimals, and by float's precision (2^-24).
bool arrondiPres(long long affiche, long long exact, long long operations) {
    const long long ecart = affiche > exact ? affiche - exact : exact - affiche;
    const long long grandeur = exact < 0 ? -exact : exact;
    return ecart <= operations + 1 + (grandeur >> 22) * (operations + 1);
}

long long ajoutSature(long long a, long long b) {
    long long somme;
    return __builtin_add_overflow(a, b, &somme) ? LLONG_MAX : somme;
}

// Checks a record against the one before it (numero, cumul, fingerprint).
const char* verifierSuite(const Enregistrement& e, long long numeroAttendu, long long cumulAvant,
                          std::string_view precedente, std::string_view ligne, Empreinte& mac) {
    if (e.numero != numeroAttendu) return "numéro de vente hors de la suite";
    char hex[TAILLE_EMPREINTE];
    if (!mac.calculer(precedente, texteSigne(ligne), hex)) return "empreinte incalculable";
    if (std::string_view(hex, sizeof hex) != e.empreinte) return "empreinte fausse";
    if (const char* faute = verifierSommes(e)) return faute;
    if (e.cumul != ajoutSature(cumulAvant, e.total)) return "total cumulé faux";
    return nullptr;
}

// The format line without its line end.
std::string_view entete() {
    return std::string_view(ENTETE_VENTES, std::strlen(ENTETE_VENTES) - 1);
}

}  // namespace

std::string_view empreinteInitiale() {
    static const std::string zeros(TAILLE_EMPREINTE, '0');
    return zeros;
}

void ajouterEuros(std::string& texte, long long centimes, char virgule) {
    char tampon[32];
    char* p = tampon;
    unsigned long long v = centimes < 0 ? 0ULL - static_cast<unsigned long long>(centimes)
                                        : static_cast<unsigned long long>(centimes);
    if (centimes < 0) *p++ = '-';
    p = std::to_chars(p, tampon + sizeof tampon, v / 100).ptr;
    *p++ = virgule;
    *p++ = static_cast<char>('0' + v % 100 / 10);
    *p++ = static_cast<char>('0' + v % 10);
    texte.append(tampon, p);
}

void ajouterEntier(std::string& texte, long long n) {
    char tampon[24];
    texte.append(tampon, std::to_chars(tampon, tampon + sizeof tampon, n).ptr);
}

std::string enEuros(long long centimes) {
    std::string texte;
    ajouterEuros(texte, centimes);
    return texte;
}

std::string nomPoste() {
    std::string nom;
    if (const char* poste = std::getenv("MAGASIN_POSTE")) {
        nom = poste;
    } else {
        char hote[256] = {};
        if (gethostname(hote, sizeof hote - 1) == 0) nom = hote;
    }
    if (nom.size() > LONGUEUR_POSTE) nom.resize(LONGUEUR_POSTE);
    for (char& c : nom)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) c = '_';
    return nom.empty() ? "-" : nom;
}

std::string dateLocale(time_t t) {
    struct tm local {};
    char texte[40];
    if (localtime_r(&t, &local) == nullptr ||
        std::strftime(texte, sizeof texte, "%Y-%m-%dT%H:%M:%S%z", &local) != 24)
        return "1970-01-01T00:00:00+00:00";
    // +0100 -> +01:00, appended rather than inserted (an insertion draws a false -Wrestrict
    // from GCC 12 in a Release build).
    std::string date(texte, 22);
    date += ':';
    date += texte + 22;
    return date;
}

bool texteVente(const Vente& vente, long long numero, std::string_view date, std::string_view poste,
                long long cumulAvant, std::string& texte, long long& cumul) {
    long long total = 0, deduit = 0, cagnotte = 0;
    if (!centimesAffiches(vente.total, total) || !centimesAffiches(vente.deduit, deduit) ||
        (!vente.sansCompte && !centimesAffiches(vente.cagnotteApres, cagnotte)) ||
        __builtin_add_overflow(cumulAvant, total, &cumul) || !enregistrable(total - deduit) ||
        !enregistrable(cumul))
        return false;
    ajouterEntier(texte, numero);
    texte.append("\t").append(date).append("\t").append(poste).append("\t");
    ajouterEntier(texte, vente.numClient);
    for (long long figure : {total, deduit, total - deduit}) {
        texte += '\t';
        ajouterEuros(texte, figure);
    }
    texte += '\t';
    if (vente.sansCompte)
        texte += '-';
    else
        ajouterEuros(texte, cagnotte);
    texte += '\t';
    ajouterEuros(texte, cumul);
    texte += '\t';
    if (vente.lignes.empty()) texte += '-';
    for (std::size_t i = 0; i < vente.lignes.size(); ++i) {
        const LigneVente& l = vente.lignes[i];
        long long prix = 0, montant = 0;
        if (!centimesAffiches(l.prixUnitaire, prix) || !centimesAffiches(l.montant, montant))
            return false;
        if (i > 0) texte += ',';
        ajouterEntier(texte, l.reference);
        texte += ':';
        ajouterEntier(texte, l.quantite);
        texte += ':';
        ajouterEuros(texte, prix);
        texte += ':';
        ajouterEuros(texte, montant);
    }
    return true;
}

std::string_view texteSigne(std::string_view ligne) {
    const auto tab = ligne.rfind('\t');
    return tab == std::string_view::npos ? ligne : ligne.substr(0, tab);
}

const char* lireEnregistrement(std::string_view ligne, Enregistrement& e) {
    if (ligne.empty()) return "ligne vide";
    std::string_view champs[CHAMPS];
    std::size_t n = 0;
    for (std::size_t debut = 0;; ++n) {
        const auto tab = ligne.find('\t', debut);
        if (n == CHAMPS) return "champs en trop";
        champs[n] = ligne.substr(debut, tab - debut);
        if (tab == std::string_view::npos) break;
        debut = tab + 1;
    }
    if (n + 1 != CHAMPS) return "champs manquants";
    long long client = 0;
    if (!lireEntier(champs[0], e.numero)) return "numéro de vente illisible";
    if (!estDate(champs[1])) return "date illisible";
    if (!estPoste(champs[2])) return "poste illisible";
    if (!lireEntier(champs[3], client) || client < INT32_MIN || client > INT32_MAX)
        return "numéro de client illisible";
    e.sansCompte = champs[7] == "-";
    e.cagnotte = 0;
    long long* figures[] = {&e.total, &e.deduit, &e.reste, &e.cagnotte, &e.cumul};
    for (std::size_t i = 0; i < 5; ++i)
        if (!(i == 3 && e.sansCompte) && !lireCentimes(champs[4 + i], *figures[i]))
            return "montant illisible";
    if (const char* faute = lireLignes(champs[9], e.lignes)) return faute;
    if (!estEmpreinte(champs[10])) return "empreinte illisible";
    e.date = champs[1];
    e.poste = champs[2];
    e.client = static_cast<int>(client);
    e.empreinte = champs[10];
    return nullptr;
}

const char* verifierSommes(const Enregistrement& e) {
    long long somme = 0;
    for (const auto& l : e.lignes) somme = ajoutSature(somme, l.montant);
    if (!arrondiPres(e.total, somme, static_cast<long long>(e.lignes.size())))
        return "total différent de la somme des lignes";
    if (e.reste != e.total - e.deduit) return "reste à payer faux";
    return nullptr;
}

Empreinte::Empreinte(std::string_view cle) {
    // No configuration file: nothing read at each checkout, and nothing from the environment
    // (OPENSSL_CONF) decides which code computes the fingerprints. No table of every legacy
    // cipher and digest name either: building it was most of a checkout's time.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    char condensat[] = "SHA256";
    const OSSL_PARAM parametres[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, condensat, 0),
        OSSL_PARAM_construct_end()};
    if (ctx == nullptr || EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(cle.data()),
                                       cle.size(), parametres) != 1) {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
        return;
    }
    mac_ = mac;
    ctx_ = ctx;
}

Empreinte::~Empreinte() {
    EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_));
    EVP_MAC_free(static_cast<EVP_MAC*>(mac_));
}

bool Empreinte::calculer(std::string_view precedente, std::string_view texte,
                         char hex[TAILLE_EMPREINTE]) {
    auto* ctx = static_cast<EVP_MAC_CTX*>(ctx_);
    unsigned char condensat[32];
    std::size_t taille = 0;
    // Initialised without a key, the context starts again with the key it was given.
    if (ctx == nullptr || EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(precedente.data()),
                       precedente.size()) != 1 ||
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(texte.data()), texte.size()) !=
            1 ||
        EVP_MAC_final(ctx, condensat, &taille, sizeof condensat) != 1 || taille != sizeof condensat)
        return false;
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof condensat; ++i) {
        hex[2 * i] = HEX[condensat[i] >> 4];
        hex[2 * i + 1] = HEX[condensat[i] & 15];
    }
    return true;
}

std::string raisonCle(int erreur) {
    return erreur == EMSGSIZE ? "elle n'a pas 32 octets" : std::strerror(erreur);
}

int verifierLignes(
    const std::function<int(const std::function<bool(std::string_view, long long, bool)>&)>&
        parcourir,
    bool vide, std::string_view cle, Bilan& bilan, long long jusqua, std::string* ligneJusqua) {
    bilan = Bilan();
    Empreinte mac(cle);
    if (!mac.valide()) {
        bilan.raison = "bibliothèque de chiffrement indisponible";
        return 0;
    }
    std::string precedente(empreinteInitiale());
    Enregistrement e;
    const auto lire = [&](std::string_view ligne, long long numero, bool complete) {
        const char* faute = nullptr;
        if (!complete)
            faute = "ligne coupée (sans fin de ligne)";
        else if (numero == 1)
            faute = ligne == entete() ? nullptr : "en-tête inconnu";
        else if (!(faute = lireEnregistrement(ligne, e)))
            faute = verifierSuite(e, numero - 1, bilan.cumul, precedente, ligne, mac);
        if (faute) {
            bilan.ligne = numero;
            bilan.raison = faute;
            return false;
        }
        if (numero == 1) return true;
        if (++bilan.ventes == 1) bilan.premiereDate = e.date.substr(0, 10);
        bilan.cumul = e.cumul;
        bilan.derniereDate.assign(e.date.substr(0, 10));
        precedente.assign(e.empreinte);
        if (jusqua > 0 && e.numero == jusqua) {
            if (ligneJusqua != nullptr) ligneJusqua->assign(ligne);
            return false;
        }
        return true;
    };
    const int erreur = parcourir(lire);
    if (erreur == 0 && bilan && vide) {
        bilan.ligne = 1;
        bilan.raison = "fichier vide";
    }
    if (erreur == 0 && bilan && bilan.ventes > 0) bilan.derniereEmpreinte = precedente;
    return erreur;
}

int verifierJournal(const Journal& journal, Bilan& bilan, long long jusqua,
                    std::string* ligneJusqua) {
    return verifierLignes([&](const auto& lire) { return journal.parcourir(lire); },
                          journal.source == nullptr && journal.taille == 0, journal.cle, bilan,
                          jusqua, ligneJusqua);
}

bool venteAEnregistrer(const Vente& vente) {
    long long deduit = 0;
    return !vente.lignes.empty() || !centimesAffiches(vente.deduit, deduit) || deduit != 0;
}

int Journal::parcourir(const std::function<bool(std::string_view, long long, bool)>& lire) const {
    return source ? source(lire) : parcourirLignes(fd, taille, lire);
}

const char* suiteDuJournal(const QueueJournal& q, std::string_view cle, SuiteJournal& suite) {
    suite = SuiteJournal();
    if (q.seule) return q.derniere == entete() ? nullptr : "en-tête inconnu";
    if (q.avantAuDebut) {
        if (q.avant != entete()) return "en-tête inconnu";
    } else {
        Enregistrement avant;
        if (const char* faute = lireEnregistrement(q.avant, avant)) return faute;
        suite.numero = avant.numero + 1;
        suite.precedente.assign(avant.empreinte);
        suite.cumul = avant.cumul;
    }
    Enregistrement derniere;
    if (const char* faute = lireEnregistrement(q.derniere, derniere)) return faute;
    Empreinte mac(cle);
    if (const char* faute =
            verifierSuite(derniere, suite.numero, suite.cumul, suite.precedente, q.derniere, mac))
        return faute;
    suite.numero = derniere.numero + 1;
    suite.precedente.assign(derniere.empreinte);
    suite.cumul = derniere.cumul;
    return nullptr;
}

int composerEnregistrement(const Vente& vente, std::string_view date, std::string_view poste,
                           std::string_view cle, SuiteJournal& suite, std::string& ligne) {
    ligne.clear();
    long long cumul = 0;
    if (!texteVente(vente, suite.numero, date, poste, suite.cumul, ligne, cumul)) return ERANGE;
    Empreinte mac(cle);
    char hex[TAILLE_EMPREINTE];
    if (!mac.calculer(suite.precedente, ligne, hex)) return ENOTSUP;
    ligne.append("\t").append(hex, sizeof hex);
    suite.numero += 1;
    suite.precedente.assign(hex, sizeof hex);
    suite.cumul = cumul;
    return 0;
}

Journal::~Journal() {
    if (fermer) fermer();
    if (fd >= 0) close(fd);
}

std::string ligneAlteration(const Bilan& bilan) {
    char texte[512];
    std::snprintf(texte, sizeof texte, "Journal des ventes altéré à la ligne %d (vente %d) : %s.\n",
                  static_cast<int>(bilan.ligne), static_cast<int>(bilan.ligne - 1),
                  bilan.raison.c_str());
    return texte;
}

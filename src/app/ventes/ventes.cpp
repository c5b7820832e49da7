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

#include "comptes.hpp"

namespace {

// The two counts differ, so lireEnregistrement can tell a record's format from its number of
// fields when no format line is at hand.
constexpr std::size_t CHAMPS_1 = 11;  // a record of the first format
constexpr std::size_t CHAMPS_2 = 14;
// Shared by nomPoste, which cuts a name to it, and estPoste, which refuses a longer one: raising
// it in one place only would write records that do not read back.
constexpr std::size_t LONGUEUR_POSTE = 64;
// Figures up to 10^13 euros: any sum of a ledger's records still fits in cents.
constexpr std::size_t CHIFFRES_EUROS = 13;

bool chiffre(char c) {
    return c >= '0' && c <= '9';
}

// The whole text must be the number: "12a" is refused because from_chars stops before its end, and
// a value too large for a long long comes back as an error. valeur may already be changed when the
// result is false, as with "12a", so it is to be read only on true.
bool lireEntier(std::string_view s, long long& valeur) {
    if (s.empty() || s[0] == '+') return false;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), valeur);
    return ec == std::errc() && fin == s.data() + s.size();
}

// "-12.05" -> -1205: digits, a point, two digits.
bool lireCentimes(std::string_view s, long long& centimes) {
    // The sign is taken off first, so that the length limits below count only digits and the
    // point; "-0.05" keeps its sign although its euros are 0.
    const bool negatif = !s.empty() && s[0] == '-';
    if (negatif) s.remove_prefix(1);
    // The shortest figure is "0.00" (4 bytes), so ".50" is refused. The longest has 13 digits, the
    // point and 2 decimals: 15 digits in all, which cannot overflow v.
    if (s.size() < 4 || s.size() > CHIFFRES_EUROS + 3 || s[s.size() - 3] != '.') return false;
    long long v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The point was checked above and is skipped, so euros and decimals build one integer:
        // "12.05" gives 1, 12, 120, 1205.
        if (i == s.size() - 3) continue;
        if (!chiffre(s[i])) return false;
        v = v * 10 + (s[i] - '0');
    }
    centimes = negatif ? -v : v;
    return true;
}

// A figure that a record can hold, so that it reads back.
bool enregistrable(long long centimes) {
    // Matches what lireCentimes accepts: the largest figure, 999 999 999 999 999 cents, is written
    // with 13 digits of euros, and one cent more would need a 14th. The two limits must change
    // together.
    constexpr long long LIMITE = 1'000'000'000'000'000;  // 10^13 euros
    return centimes > -LIMITE && centimes < LIMITE;
}

}  // namespace

bool enregistrements::lireEuros(std::string_view texte, long long& centimes) {
    return lireCentimes(texte, centimes);
}

bool enregistrements::lireNombre(std::string_view texte, long long& n) {
    return lireEntier(texte, n);
}

// Goes through the printed text so that the record holds the very figure the client saw, with
// printf's rounding: 0.125 prints as "0.12" with glibc and gives 12, where multiplying by 100 and
// rounding half up would give 13. The numeric locale must use a point as its separator, else
// lireCentimes refuses the text. A figure of more than 13 digits of euros is refused too.
bool centimesAffiches(float montant, long long& centimes) {
    if (!std::isfinite(montant)) return false;
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", montant);
    return lireCentimes(texte, centimes);
}

namespace {

// Compares with a model in which '0' stands for any digit; only the shape is checked, not the
// ranges of month or hour. The fixed width is what lets journeeCloturee compare the first ten
// characters as text.
bool estDate(std::string_view d) {
    static constexpr std::string_view MODELE = "0000-00-00T00:00:00+00:00";
    // Position 19 holds the sign of the UTC offset, the one place where two characters are
    // allowed, so the loop below leaves it out.
    if (d.size() != MODELE.size() || (d[19] != '+' && d[19] != '-')) return false;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (i != 19 && (MODELE[i] == '0' ? !chiffre(d[i]) : d[i] != MODELE[i])) return false;
    return true;
}

// Accepts what nomPoste produces, including the "-" it gives when there is no name. The cast to
// unsigned char is needed because isalnum is undefined for a negative char.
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
        // Built at compile time, with one entry per byte value, so that an index cast to unsigned
        // char cannot fall outside it.
        std::array<bool, 256> table{};
        for (const char c : std::string_view("0123456789abcdef"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    // The length is one more condition of the same result: a text of another length gives false
    // whatever its digits are.
    bool hex = e.size() == TAILLE_EMPREINTE;
    for (char c : e) hex &= HEX[static_cast<unsigned char>(c)];
    return hex;
}

bool hexMajuscule(char c) {
    return chiffre(c) || (c >= 'A' && c <= 'F');
}

// A label as libelleEnregistre writes it: not empty, each '%' starting an escape, no CR.
bool estLibelleEnregistre(std::string_view s) {
    // Lowercase escapes are refused, so an escaped byte has one spelling only. In "a%2Cb" the '%'
    // at 1 is checked with the two characters after it, then the scan goes on at 'b'.
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') return false;
        if (s[i] == '%') {
            // An escape cut by the end of the label is refused before its digits are read: in
            // "a%2", i is 1 and i + 2 equals the size, 3.
            if (i + 2 >= s.size() || !hexMajuscule(s[i + 1]) || !hexMajuscule(s[i + 2]))
                return false;
            i += 2;
        }
    }
    return true;
}

// A line's rate as a record writes it, and only so (texteTaux's form).
bool lireTauxEnregistre(std::string_view s, int& taux) {
    // Writing the value again and comparing refuses any other spelling of the same rate. The order
    // matters: taux is meaningful only once lireTaux has returned true.
    return lireTaux(s, taux) && texteTaux(taux) == s;
}

// Splits by hand: most fields are a few bytes, shorter than a library search pays for. A line
// has four parts in the first format, six in the second (rate and label).
const char* lireLignes(std::string_view s, int format, std::vector<Enregistrement::Ligne>& lignes) {
    // The labels put in lignes are views into s, which must outlive them. On a fault, lignes keeps
    // the lines read before it, so the caller must drop it.
    constexpr const char* ILLISIBLE = "ligne de panier illisible";
    const std::size_t nombre = format == 1 ? 4 : 6;
    lignes.clear();
    if (s == "-") return nullptr;
    // The bound is inclusive so that a trailing comma is caught. After "7:2:1.50:3.00" (13 bytes)
    // i is 14 and the loop ends; with a comma added, i equals the size, one more pass runs and its
    // empty first part is refused. An empty field is refused the same way.
    for (std::size_t i = 0; i <= s.size();) {
        std::string_view parts[6];
        for (std::size_t k = 0; k < nombre; ++k, ++i) {
            const std::size_t debut = i;
            while (i < s.size() && s[i] != ':' && s[i] != ',') ++i;
            parts[k] = s.substr(debut, i - debut);
            // Each part but the last must end at a ':', and the last must not: one test refuses
            // both a line with too few parts and one with too many.
            if ((i < s.size() && s[i] == ':') != (k + 1 < nombre)) return ILLISIBLE;
        }
        Enregistrement::Ligne l{};
        long long reference = 0;
        // Read as a long long, then held to 32 bits, so that the narrowing to int below cannot
        // change the reference.
        if (!lireEntier(parts[0], reference) || reference < INT32_MIN || reference > INT32_MAX ||
            !lireEntier(parts[1], l.quantite) || !lireCentimes(parts[2], l.prix) ||
            !lireCentimes(parts[3], l.montant))
            return ILLISIBLE;
        if (format == 2) {
            if (!lireTauxEnregistre(parts[4], l.taux)) return "taux de TVA illisible";
            if (!estLibelleEnregistre(parts[5])) return "libellé illisible";
            // Still escaped: unescaping would need a string of its own, and the record's fields
            // are views into the line.
            l.libelle = parts[5];
        }
        l.reference = static_cast<int>(reference);
        lignes.push_back(l);
    }
    return nullptr;
}

// "vente", "avoir:N", "cloture:PERIODE".
const char* lireNature(std::string_view s, Enregistrement& e) {
    constexpr std::string_view AVOIR = "avoir:", CLOTURE = "cloture:";
    // Reset first, because verifier reads every record into the same object and would otherwise
    // keep the previous one's values.
    e.annule = 0;
    e.periode = {};
    if (s == "vente") {
        e.nature = Enregistrement::Nature::vente;
    } else if (s.starts_with(AVOIR)) {
        e.nature = Enregistrement::Nature::avoir;
        const std::string_view numero = s.substr(AVOIR.size());
        // lireEntier has refused an empty text before numero[0] is read. A leading zero is refused
        // so that a sale's number has one spelling: "avoir:7" is read, "avoir:07" is not.
        if (!lireEntier(numero, e.annule) || e.annule <= 0 || numero[0] == '0')
            return "nature illisible";
    } else if (s.starts_with(CLOTURE) && periodeValide(s.substr(CLOTURE.size()))) {
        e.nature = Enregistrement::Nature::cloture;
        e.periode = s.substr(CLOTURE.size());
    } else {
        return "nature illisible";
    }
    return nullptr;
}

// The sums of the checkout are made in float: a figure may differ from the exact sum in cents
// by the rounding of each operation to two decimals, and by float's precision (2^-24).
bool arrondiPres(long long affiche, long long exact, long long operations) {
    // With 3 lines and a sum of 100.00 euros, 10000 >> 22 is 0 and the gap may be 4 cents. From 4
    // 194 304 cents (41 943.04 euros) the shift gives 1 and the same cart may differ by 8 cents.
    const long long ecart = affiche > exact ? affiche - exact : exact - affiche;
    const long long grandeur = exact < 0 ? -exact : exact;
    return ecart <= operations + 1 + (grandeur >> 22) * (operations + 1);
}

// Sums come from the ledger's text and may overflow, which is undefined for signed integers. The
// maximum is returned instead; no figure lireCentimes reads comes near it, so the grand total
// check in verifierSuite then fails.
long long ajoutSature(long long a, long long b) {
    long long somme;
    return __builtin_add_overflow(a, b, &somme) ? LLONG_MAX : somme;
}

// The format line without its line end.
std::string_view entete(int format = 2) {
    // The constants end with '\n' while stores hand their lines without it, hence the length less
    // one.
    const char* texte = format == 1 ? ENTETE_VENTES_1 : ENTETE_VENTES;
    return std::string_view(texte, std::strlen(texte) - 1);
}

// The format a format line names: 1, 2, or 0 for none.
int formatDe(std::string_view ligne) {
    // The whole line must match, column names included, not just the name at its start.
    return ligne == entete(2) ? 2 : ligne == entete(1) ? 1 : 0;
}

// A cart's field: "-", or its lines, with their rates and labels in the second format.
bool texteLignes(const std::vector<LigneVente>& lignes, int format, std::string& texte) {
    // A record has no empty field, hence the '-'. texte is appended to as the lines go, so after a
    // false result it may hold part of a cart and must be dropped.
    if (lignes.empty()) texte += '-';
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        const LigneVente& l = lignes[i];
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
        // A line of the first format ends with its amount; lireLignes would refuse a fifth part
        // there.
        if (format == 1) continue;
        // The store fills every line's rate: a line without one is a fault, not a guess.
        if (l.taux < 0 || l.taux >= 10000) return false;
        texte.append(":").append(texteTaux(l.taux)).append(":");
        // The reader refuses an empty label, so an article without one is recorded under its
        // reference: article 7 gets the label "7".
        texte += libelleEnregistre(l.libelle.empty() ? std::to_string(l.reference) : l.libelle);
    }
    return true;
}

}  // namespace

// e must have been parsed from ligne itself, since the fingerprint is computed on the text and the
// other checks on the parsed figures. The first fault found is returned. Both the full check and
// the checkout's check of the last record go through here, so they apply the same rules.
const char* enregistrements::verifierSuite(const Enregistrement& e, long long numeroAttendu,
                                           long long cumulAvant, std::string_view precedente,
                                           std::string_view ligne, Empreinte& mac) {
    if (e.numero != numeroAttendu) return "numéro de vente hors de la suite";
    // Exactly 64 characters with no terminating null, so the comparison below gives the length
    // explicitly.
    char hex[TAILLE_EMPREINTE];
    if (!mac.calculer(precedente, texteSigne(ligne), hex)) return "empreinte incalculable";
    if (std::string_view(hex, sizeof hex) != e.empreinte) return "empreinte fausse";
    if (const char* faute = verifierSommes(e)) return faute;
    // A closure adds nothing to the grand total: it sums records already counted.
    const bool cloture = e.nature == Enregistrement::Nature::cloture;
    // After a grand total of 50.00, a sale of 12.05 must carry 62.05, while a closure must carry
    // 50.00 again.
    if (e.cumul != (cloture ? cumulAvant : ajoutSature(cumulAvant, e.total)))
        return "total cumulé faux";
    return nullptr;
}

std::string_view empreinteInitiale() {
    // Static, so the returned view stays valid until the program ends.
    static const std::string zeros(TAILLE_EMPREINTE, '0');
    return zeros;
}

void ajouterEuros(std::string& texte, long long centimes, char virgule) {
    char tampon[32];
    char* p = tampon;
    // Negated as unsigned, because the most negative long long has no positive counterpart and
    // negating it directly would be undefined.
    unsigned long long v = centimes < 0 ? 0ULL - static_cast<unsigned long long>(centimes)
                                        : static_cast<unsigned long long>(centimes);
    // The sign is written apart from the euros, which may be 0: -5 gives "-", "0", then ".05". For
    // -1205 the parts are "-", "12" and ".05".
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

// A variable that is set but empty still wins over the host name, and the result is then "-".
std::string nomPoste() {
    std::string nom;
    if (const char* poste = std::getenv("MAGASIN_POSTE")) {
        nom = poste;
    } else {
        // Zero-filled and read one byte short, so a host name that fills the buffer still ends
        // with a null.
        char hote[256] = {};
        if (gethostname(hote, sizeof hote - 1) == 0) nom = hote;
    }
    // Cuts bytes, not characters; the loop below then replaces the remains of a split UTF-8
    // character with '_'.
    if (nom.size() > LONGUEUR_POSTE) nom.resize(LONGUEUR_POSTE);
    for (char& c : nom)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) c = '_';
    // An empty name would make an empty field, which estPoste refuses when the record is read
    // back.
    return nom.empty() ? "-" : nom;
}

// The result has the shape estDate requires even when the conversion fails, since the fallback is
// a full date too. The expected 24 characters are "2026-12-24T17:32:05+0100" before the colon is
// put in; another length, as for a year of five digits, takes the fallback.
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

// Floats are turned into cents first and every sum is then made on integers, so reste and cumul
// are exact when they are checked again. No fingerprint is added: chainer does that on the
// finished text. After a false result, texte and cumul must not be used.
bool texteVente(const Vente& vente, long long numero, std::string_view date, std::string_view poste,
                long long cumulAvant, std::string& texte, long long& cumul, int format,
                std::string_view cloture) {
    long long total = 0, deduit = 0, cagnotte = 0;
    // total - deduit is checked on its own, because two figures within the limit can have a
    // difference beyond it when their signs differ. The balance is not converted when the account
    // is gone, so its value cannot make the sale fail.
    if (!centimesAffiches(vente.total, total) || !centimesAffiches(vente.deduit, deduit) ||
        (!vente.sansCompte && !centimesAffiches(vente.cagnotteApres, cagnotte)) ||
        __builtin_add_overflow(cumulAvant, total, &cumul) || !enregistrable(total - deduit) ||
        !enregistrable(cumul))
        return false;
    if (format == 2) {
        enregistrements::Champs c;
        c.numero = numero;
        c.nature = "vente";
        c.date = date;
        c.poste = poste;
        c.client = std::to_string(vente.numClient);
        c.total = total;
        c.deduit = deduit;
        c.reste = total - deduit;
        c.credit = vente.credit;
        c.cagnotte = vente.sansCompte ? "-" : enEuros(cagnotte);
        c.cumul = cumul;
        c.cloture = cloture;
        // The cart's text is built first, because texteChamps appends it as a ready field.
        return texteLignes(vente.lignes, 2, c.lignes) && enregistrements::texteChamps(c, texte);
    }
    // The first format's order, with no nature, credit or last closed day; lireEnregistrement
    // finds the fields by position, so the order here and there must agree.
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
    return texteLignes(vente.lignes, 1, texte);
}

// The figures are checked before anything is appended, so a false result leaves texte as it was.
// Client, balance and cart are taken as text already in record form, and are not checked here.
bool enregistrements::texteChamps(const Champs& c, std::string& texte) {
    for (long long figure : {c.total, c.deduit, c.reste, c.credit, c.cumul})
        if (!enregistrable(figure)) return false;
    ajouterEntier(texte, c.numero);
    texte.append("\t").append(c.nature).append("\t").append(c.date).append("\t");
    texte.append(c.poste).append("\t").append(c.client);
    for (long long figure : {c.total, c.deduit, c.reste, c.credit}) {
        texte += '\t';
        ajouterEuros(texte, figure);
    }
    texte.append("\t").append(c.cagnotte).append("\t");
    ajouterEuros(texte, c.cumul);
    // The reader takes "-" as no day closed and refuses an empty text.
    texte.append("\t").append(c.cloture.empty() ? "-" : c.cloture);
    texte.append("\t").append(c.lignes);
    return true;
}

// The fingerprint is the last field, and the tab before it is left out because chainer computes on
// the line before adding that tab. A line without a tab is returned whole.
std::string_view texteSigne(std::string_view ligne) {
    const auto tab = ligne.rfind('\t');
    return tab == std::string_view::npos ? ligne : ligne.substr(0, tab);
}

// The text fields of e are views into ligne, so ligne must outlive them. On a fault e is partly
// filled and must not be used.
const char* lireEnregistrement(std::string_view ligne, Enregistrement& e, int format) {
    if (ligne.empty()) return "ligne vide";
    std::string_view champs[CHAMPS_2 + 1];
    std::size_t n = 0;  // fields, CHAMPS_2 + 1 standing for more than any format has
    // At most 15 fields are cut, the size of champs: the 15th is enough to know there are too
    // many, and a line full of tabs cannot write past the array.
    for (std::size_t debut = 0; n <= CHAMPS_2;) {
        const auto tab = ligne.find('\t', debut);
        // For the last field tab is npos; the length is then larger than what is left and substr
        // stops at the end of the line.
        champs[n++] = ligne.substr(debut, tab - debut);
        if (tab == std::string_view::npos) break;
        debut = tab + 1;
    }
    // Used when the format line was not read, as for the last but one line in suiteDuJournal. 11
    // fields mean the first format and 14 the second; 12 or 13 fit neither.
    if (format == 0) {
        if (n != CHAMPS_1 && n != CHAMPS_2)
            return n < CHAMPS_1   ? "champs manquants"
                   : n > CHAMPS_2 ? "champs en trop"
                                  : "nombre de champs inconnu";
        format = n == CHAMPS_1 ? 1 : 2;
    }
    const std::size_t attendus = format == 1 ? CHAMPS_1 : CHAMPS_2;
    if (n < attendus) return "champs manquants";
    if (n > attendus) return "champs en trop";
    // The fields by name, the first format's in the second's places.
    const bool f2 = format == 2;
    const std::string_view* c = champs;
    // The second format adds nature at 1, credit at 8 and cloture at 11, so a field moves by one,
    // two or three places: total goes from 4 to 5, cagnotte from 7 to 9, lignes from 9 to 12.
    const std::string_view numero = c[0], nature = f2 ? c[1] : "vente", date = c[f2 ? 2 : 1],
                           poste = c[f2 ? 3 : 2], client = c[f2 ? 4 : 3], cagnotte = c[f2 ? 9 : 7],
                           cloture = f2 ? c[11] : "-", lignes = c[f2 ? 12 : 9],
                           empreinte = c[f2 ? 13 : 10];
    const std::string_view figures[] = {c[f2 ? 5 : 4], c[f2 ? 6 : 5], c[f2 ? 7 : 6],
                                        c[f2 ? 10 : 8]};
    e.format = format;
    // A record of the first format has none of these, and e may still hold those of the record
    // read before.
    e.credit = 0;
    e.cloture = {};
    e.detail = {};
    if (!lireEntier(numero, e.numero)) return "numéro de vente illisible";
    if (const char* faute = lireNature(nature, e)) return faute;
    if (!estDate(date)) return "date illisible";
    if (!estPoste(poste)) return "poste illisible";
    // A closure is nobody's: no client, no balance.
    const bool estCloture = e.nature == Enregistrement::Nature::cloture;
    long long numClient = 0;
    if (estCloture
            ? client != "-"
            : !lireEntier(client, numClient) || numClient < INT32_MIN || numClient > INT32_MAX)
        return "numéro de client illisible";
    e.sansCompte = cagnotte == "-";
    e.cagnotte = 0;
    if (estCloture && !e.sansCompte) return "montant illisible";
    // Same order as figures above: a change to one list must be made to the other.
    long long* valeurs[] = {&e.total, &e.deduit, &e.reste, &e.cumul};
    for (std::size_t i = 0; i < std::size(figures); ++i)
        if (!lireCentimes(figures[i], *valeurs[i])) return "montant illisible";
    if ((!e.sansCompte && !lireCentimes(cagnotte, e.cagnotte)) ||
        (f2 && !lireCentimes(c[8], e.credit)))
        return "montant illisible";
    if (cloture != "-") {
        // periodeValide is also what accepts a closure's month or year, so the length of 10 is
        // what limits this field to a day.
        if (cloture.size() != 10 || !periodeValide(cloture)) return "journée clôturée illisible";
        e.cloture = cloture;
    }
    if (estCloture) {
        if (lignes.empty()) return "détail de clôture illisible";
        // A closure has no cart, and without this e would keep the lines of the previous record.
        e.lignes.clear();
        e.detail = lignes;
    } else if (const char* faute = lireLignes(lignes, format, e.lignes)) {
        return faute;
    }
    if (!estEmpreinte(empreinte)) return "empreinte illisible";
    e.date = date;
    e.poste = poste;
    e.client = static_cast<int>(numClient);
    e.empreinte = empreinte;
    return nullptr;
}

const char* verifierSommes(const Enregistrement& e) {
    long long somme = 0;
    // A credit note goes through the same sum as a sale, with its amounts signed as recorded. A
    // closure's total is not compared, since it has no cart lines.
    for (const auto& l : e.lignes) somme = ajoutSature(somme, l.montant);
    if (e.nature != Enregistrement::Nature::cloture &&
        !arrondiPres(e.total, somme, static_cast<long long>(e.lignes.size())))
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
    // The digest's name is passed by address, so condensat must live until EVP_MAC_init returns; a
    // size of 0 lets the library measure the string.
    const OSSL_PARAM parametres[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, condensat, 0),
        OSSL_PARAM_construct_end()};
    // The key is given here once, and calculer restarts the context without it. On failure both
    // objects are freed and the members stay null, which is how valide and calculer know that
    // nothing can be computed.
    if (ctx == nullptr || EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(cle.data()),
                                       cle.size(), parametres) != 1) {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
        return;
    }
    mac_ = mac;
    ctx_ = ctx;
}

// The members are null when the constructor failed, which both free functions accept.
Empreinte::~Empreinte() {
    EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_));
    EVP_MAC_free(static_cast<EVP_MAC*>(mac_));
}

// Two updates give the HMAC of the two texts joined. They need no separator, because the previous
// fingerprint is always 64 characters in the records the reader accepts. hex receives 64
// characters without a terminating null. The context changes at each call, so one object must not
// serve two threads at once.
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
        // Each byte gives two digits, high half first: 0xAF gives 'a' then 'f', and 32 bytes fill
        // the 64 places.
        hex[2 * i] = HEX[condensat[i] >> 4];
        hex[2 * i + 1] = HEX[condensat[i] & 15];
    }
    return true;
}

std::string raisonCle(int erreur) {
    return erreur == EMSGSIZE ? "elle n'a pas 32 octets" : std::strerror(erreur);
}

// The return value tells only of a failed read; a fault in the ledger is told by comptes.bilan, so
// a caller must look at both. parcourir calls lire for each line and must stop when it returns
// false.
int enregistrements::verifier(
    const std::function<int(const std::function<bool(std::string_view, long long, bool)>&)>&
        parcourir,
    bool vide, std::string_view cle, Comptes& comptes, long long jusqua, std::string* ligneJusqua,
    long long vente) {
    comptes = Comptes();
    Bilan& bilan = comptes.bilan;
    SuiteJournal& suite = comptes.suite;
    Empreinte mac(cle);
    if (!mac.valide()) {
        bilan.raison = "bibliothèque de chiffrement indisponible";
        return 0;
    }
    // One object for the whole ledger, so the cart's vector keeps its memory from one record to
    // the next.
    Enregistrement e;
    const auto lire = [&](std::string_view ligne, long long numero, bool complete) {
        const char* faute = nullptr;
        if (!complete)
            faute = "ligne coupée (sans fin de ligne)";
        else if (numero == 1)
            faute = (suite.format = formatDe(ligne)) != 0 ? nullptr : "en-tête inconnu";
        else if (!(faute = lireEnregistrement(ligne, e, suite.format)) &&
                 !(faute = enregistrements::verifierSuite(e, numero - 1, suite.cumul,
                                                          suite.precedente, ligne, mac)))
            faute = suivre(e, comptes);
        // The reading stops at the first fault, so the counts and dates in bilan cover the records
        // before it.
        if (faute) {
            bilan.ligne = numero;
            bilan.raison = faute;
            return false;
        }
        if (numero == 1) return true;
        if (++bilan.ventes == 1) bilan.premiereDate = e.date.substr(0, 10);
        bilan.avoirs += e.nature == Enregistrement::Nature::avoir;
        bilan.clotures += e.nature == Enregistrement::Nature::cloture;
        bilan.cumul = e.cumul;
        bilan.derniereDate.assign(e.date.substr(0, 10));
        suite.numero = e.numero + 1;
        // Copied, because e.empreinte points into a line that may be gone when the next one is
        // handed over.
        suite.precedente.assign(e.empreinte);
        suite.cumul = e.cumul;
        if (vente > 0 && e.numero == vente) comptes.ligneVoulue.assign(ligne);
        // Stops without a reason set, so the bilan still reads as whole for the records up to this
        // one.
        if (jusqua > 0 && e.numero == jusqua) {
            if (ligneJusqua != nullptr) ligneJusqua->assign(ligne);
            return false;
        }
        return true;
    };
    const int erreur = parcourir(lire);
    // With no byte there is no line, lire is not called and nothing would be found wrong; the
    // missing format line is reported here.
    if (erreur == 0 && bilan && vide) {
        bilan.ligne = 1;
        bilan.raison = "fichier vide";
    }
    // Left empty after a fault or when there is no record, so a fingerprint here belongs to a
    // check that found nothing wrong.
    if (erreur == 0 && bilan && bilan.ventes > 0) bilan.derniereEmpreinte = suite.precedente;
    return erreur;
}

int verifierLignes(
    const std::function<int(const std::function<bool(std::string_view, long long, bool)>&)>&
        parcourir,
    bool vide, std::string_view cle, Bilan& bilan, long long jusqua, std::string* ligneJusqua) {
    Comptes comptes;
    const int erreur =
        enregistrements::verifier(parcourir, vide, cle, comptes, jusqua, ligneJusqua, 0);
    bilan = std::move(comptes.bilan);
    return erreur;
}

int verifierJournal(const Journal& journal, Bilan& bilan, long long jusqua,
                    std::string* ligneJusqua) {
    // The size is asked only of a ledger read from fd; one read through source is not judged empty
    // by it.
    return verifierLignes([&](const auto& lire) { return journal.parcourir(lire); },
                          journal.source == nullptr && journal.taille == 0, journal.cle, bilan,
                          jusqua, ligneJusqua);
}

// A deduction that cannot be turned into cents counts as something to record, so the visit reaches
// composerEnregistrement and fails there with ERANGE instead of passing unrecorded. One that
// prints as 0.00 counts as none.
bool venteAEnregistrer(const Vente& vente) {
    long long deduit = 0;
    return !vente.lignes.empty() || !centimesAffiches(vente.deduit, deduit) || deduit != 0;
}

int Journal::parcourir(const std::function<bool(std::string_view, long long, bool)>& lire) const {
    // source comes first: when it is set, fd and taille are not used.
    return source ? source(lire) : parcourirLignes(fd, taille, lire);
}

// suite is filled as the checks go, so it must not be used when a fault is returned.
const char* suiteDuJournal(const QueueJournal& q, std::string_view cle, SuiteJournal& suite) {
    suite = SuiteJournal();
    // With the format line alone, suite keeps its starting values: the next record is number 1 and
    // chains to empreinteInitiale.
    if (q.seule) return (suite.format = formatDe(q.derniere)) != 0 ? nullptr : "en-tête inconnu";
    int format = 0;
    // The ledger then holds one record, which must be number 1 with a grand total starting from 0.
    if (q.avantAuDebut) {
        if ((format = formatDe(q.avant)) == 0) return "en-tête inconnu";
    } else {
        // This record's own fingerprint is not computed again, as that would need the line before
        // it; it is taken as the starting point for checking the last one.
        Enregistrement avant;
        if (const char* faute = lireEnregistrement(q.avant, avant)) return faute;
        format = avant.format;
        suite.numero = avant.numero + 1;
        suite.precedente.assign(avant.empreinte);
        suite.cumul = avant.cumul;
        suite.cloture.assign(enregistrements::clotureApres(avant));
    }
    Enregistrement derniere;
    // Read in the format found above, so a last record of the other format is refused by its
    // number of fields.
    if (const char* faute = lireEnregistrement(q.derniere, derniere, format)) return faute;
    Empreinte mac(cle);
    if (const char* faute = enregistrements::verifierSuite(derniere, suite.numero, suite.cumul,
                                                           suite.precedente, q.derniere, mac))
        return faute;
    // A closure carries the last day closed before it, not its own: the closure of 2026-12-24 may
    // hold 2026-12-23, and the record after it must hold 2026-12-24.
    if (derniere.cloture != suite.cloture) return "dernière journée clôturée fausse";
    suite.format = format;
    suite.numero = derniere.numero + 1;
    suite.precedente.assign(derniere.empreinte);
    suite.cumul = derniere.cumul;
    suite.cloture.assign(enregistrements::clotureApres(derniere));
    return nullptr;
}

bool enregistrements::journeeCloturee(std::string_view date, std::string_view cloture) {
    // Text order is date order for this fixed width: with 2026-12-24 closed, a sale of that day or
    // earlier is refused and one of 2026-12-25 passes.
    return !cloture.empty() && date.substr(0, 10) <= cloture;
}

std::string_view enregistrements::clotureApres(const Enregistrement& e) {
    // Only a period of 10 characters is a day; the closure of a month or a year leaves the last
    // closed day as it was. The view returned points into the line e was read from.
    const bool journee = e.nature == Enregistrement::Nature::cloture && e.periode.size() == 10;
    return journee ? e.periode : e.cloture;
}

// ligne must be the record without its fingerprint or the tab before it, the same text texteSigne
// gives back at checking. When the library fails, ligne and suite are unchanged.
int enregistrements::chainer(std::string& ligne, std::string_view cle, long long cumul,
                             SuiteJournal& suite) {
    Empreinte mac(cle);
    char hex[TAILLE_EMPREINTE];
    if (!mac.calculer(suite.precedente, ligne, hex)) return ENOTSUP;
    ligne.append("\t").append(hex, sizeof hex);
    suite.numero += 1;
    suite.precedente.assign(hex, sizeof hex);
    suite.cumul = cumul;
    return 0;
}

// suite moves only in chainer, the last step, so after an error it still describes the ledger's
// end. ligne may then hold part of a record and must not be written.
int composerEnregistrement(const Vente& vente, std::string_view date, std::string_view poste,
                           std::string_view cle, SuiteJournal& suite, std::string& ligne) {
    ligne.clear();
    if (enregistrements::journeeCloturee(date, suite.cloture)) return EPERM;
    long long cumul = 0;
    if (!texteVente(vente, suite.numero, date, poste, suite.cumul, ligne, cumul, suite.format,
                    suite.cloture))
        return ERANGE;
    return enregistrements::chainer(ligne, cle, cumul, suite);
}

Journal::~Journal() {
    // Run before fd is closed, so the function can still count on the descriptor being open.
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

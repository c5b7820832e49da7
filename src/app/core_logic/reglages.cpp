/*
 * Turns a shop's hand-edited settings text into checked values and back. lirePaires cuts the text
 * into lines, has refusValeur judge each value and stops at the first fault; reglagesDe then
 * converts the accepted pairs without testing them again, so it must be given pairs that passed
 * that check. Pairs hold names and values as text, so textePaires can write them out unconverted.
 * lireTauxTexte serves both the check and the conversion of the VAT rate, so the two cannot
 * disagree.
 */
#include "reglages.hpp"

#include <charconv>

#include "table.hpp"

namespace {

// Below the default, a shop's files that load today would stop short.
constexpr int CAPACITE_MIN = CAPACITE;

// Counting '\r' as a blank lets text with CRLF line ends read like any other, since lirePaires
// cuts at '\n' alone.
std::string_view sansBlancs(std::string_view s) {
    const auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
    while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
    return s;
}

// A receipt goes to a printer: a value holds well-formed UTF-8 and no control byte, which
// a printer would take as a command.
bool texteImprimable(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Plain char may be signed: without the cast, bytes from 0x80 up could compare as negative
        // and be refused as control bytes.
        const auto c = static_cast<unsigned char>(s[i]);
        int suite;
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80)
            suite = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            suite = 1;
        else if (c >= 0xe0 && c <= 0xef)
            suite = 2;
        else if (c >= 0xf0 && c <= 0xf4)
            suite = 3;
        else
            return false;
        // The last continuation byte sits at i + suite, so that index must exist: a two-byte
        // character cut after its first byte is refused here, before s[i + 1] is read.
        if (suite > 0 && i + suite >= s.size()) return false;
        for (int k = 1; k <= suite; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        // Overlong forms, surrogates and code points past U+10FFFF.
        const auto d = suite > 0 ? static_cast<unsigned char>(s[i + 1]) : 0;
        if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) ||
            (c == 0xf4 && d >= 0x90))
            return false;
        i += static_cast<std::size_t>(suite) + 1;
    }
    return true;
}

bool ouiNon(std::string_view v) {
    return v == "oui" || v == "non";
}

// Kept for the whole run because refusValeur hands out its c_str(): a temporary string would be
// gone before lirePaires reads the message.
const std::string CAPACITE_ATTENDUE = CAPACITE_MIN == CAPACITE_MAX
                                          ? "« " + std::to_string(CAPACITE_MIN) + " » attendu"
                                          : "un nombre entier de " + std::to_string(CAPACITE_MIN) +
                                                " à " + std::to_string(CAPACITE_MAX) + " attendu";

// from_chars stops at the first character it cannot use, so fin must reach the end: "100x" is
// refused. An empty value or a number too large for int is reported through ec.
bool capaciteAdmise(std::string_view v) {
    int n = 0;
    const auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && fin == v.data() + v.size() && n >= CAPACITE_MIN &&
           n <= CAPACITE_MAX;
}

}  // namespace

// Works in integers, so nothing is rounded: "5.5" gives 5 * 100 + 5 * 10 = 550 and "2.05" gives
// 205. taux is written only on success; a refused text leaves the caller's value as it was.
bool lireTauxTexte(std::string_view texte, int& taux) {
    const std::size_t point = texte.find('.');
    const std::string_view entiers = texte.substr(0, point);
    const std::string_view decimales =
        point == std::string_view::npos ? std::string_view() : texte.substr(point + 1);
    const auto chiffres = [](std::string_view s) {
        for (const char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // Two digits at most before the point keep the result within 9999. ".5" is refused for want of
    // a whole part, while "05" passes as 5.
    if (entiers.empty() || entiers.size() > 2 || !chiffres(entiers)) return false;
    if (point != std::string_view::npos &&
        (decimales.empty() || decimales.size() > 2 || !chiffres(decimales)))
        return false;
    int valeur = 0;
    for (const char c : entiers) valeur = valeur * 10 + (c - '0');
    valeur *= 100;
    // The first decimal counts tenths, so a lone one is worth ten hundredths.
    if (!decimales.empty()) valeur += (decimales[0] - '0') * 10;
    if (decimales.size() == 2) valeur += decimales[1] - '0';
    taux = valeur;
    return true;
}

namespace {

// Why a value cannot be the setting's, or nullptr; unknown names are told apart.
const char* refusValeur(std::string_view nom, std::string_view valeur, bool& connu) {
    connu = true;
    if (nom == "reste_a_payer" || nom == "redemander_montant")
        return ouiNon(valeur) ? nullptr : "« oui » ou « non » attendu";
    if (nom == "capacite") return capaciteAdmise(valeur) ? nullptr : CAPACITE_ATTENDUE.c_str();
    if (nom == "tva") {
        int taux = 0;
        return lireTauxTexte(valeur, taux) ? nullptr : TAUX_ATTENDU;
    }
    if (nom == "enseigne" || nom == "adresse" || nom == "siret")
        return texteImprimable(valeur) ? nullptr
                                       : "du texte UTF-8 sans caractère de contrôle attendu";
    connu = false;
    return nullptr;
}

// Only a backslash directly followed by 'n' becomes a line break; a backslash before anything
// else, or at the very end, is kept. This has to come after texteImprimable, which would refuse
// the line breaks added here.
std::string lignesAdresse(std::string_view valeur) {
    std::string adresse;
    for (std::size_t i = 0; i < valeur.size(); ++i) {
        if (valeur[i] == '\\' && i + 1 < valeur.size() && valeur[i + 1] == 'n') {
            adresse += '\n';
            ++i;
        } else {
            adresse += valeur[i];
        }
    }
    return adresse;
}

}  // namespace

// On a fault, paires keeps the pairs read before it. The duplicate test looks at whatever paires
// holds, so entries already there on entry count as given.
FauteReglages lirePaires(std::string_view texte, std::vector<Reglage>& paires) {
    // Edited by hand: some editors begin UTF-8 text with a byte order mark.
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    int numero = 0;
    for (std::size_t debut = 0; debut < texte.size();) {
        std::size_t fin = texte.find('\n', debut);
        if (fin == std::string_view::npos) fin = texte.size();
        const std::string_view ligne = sansBlancs(texte.substr(debut, fin - debut));
        // For a last line without '\n', debut becomes size() + 1, and the loop test ends the
        // reading before substr could be given that position.
        debut = fin + 1;
        // Counted before comments and blank lines are skipped, so that the number matches the line
        // an editor shows.
        ++numero;
        if (ligne.empty() || ligne.front() == '#') continue;
        // Only the first '=' separates: "enseigne=A=B" gives the value "A=B".
        const std::size_t egal = ligne.find('=');
        if (egal == std::string_view::npos) return {numero, "« nom=valeur » attendu"};
        const std::string_view nom = sansBlancs(ligne.substr(0, egal));
        const std::string_view valeur = sansBlancs(ligne.substr(egal + 1));
        bool connu = false;
        const char* refus = refusValeur(nom, valeur, connu);
        if (!connu) return {numero, "réglage inconnu « " + std::string(nom) + " »"};
        if (refus != nullptr) return {numero, std::string(nom) + " : " + refus};
        for (const Reglage& deja : paires)
            if (deja.nom == nom)
                return {numero,
                        std::string(nom) + " déjà réglé ligne " + std::to_string(deja.ligne)};
        paires.push_back({std::string(nom), std::string(valeur), numero});
    }
    return {};
}

// A setting absent from paires keeps the default of Reglages. The results of from_chars and
// lireTauxTexte are ignored because lirePaires has already accepted the same text.
Reglages reglagesDe(const std::vector<Reglage>& paires) {
    Reglages r;
    for (const Reglage& p : paires) {
        if (p.nom == "enseigne")
            r.enseigne = p.valeur;
        else if (p.nom == "adresse")
            r.adresse = lignesAdresse(p.valeur);
        else if (p.nom == "siret")
            r.siret = p.valeur;
        else if (p.nom == "capacite")
            std::from_chars(p.valeur.data(), p.valeur.data() + p.valeur.size(), r.capacite);
        else if (p.nom == "tva")
            lireTauxTexte(p.valeur, r.tva);
        else if (p.nom == "reste_a_payer")
            r.resteAPayer = p.valeur == "oui";
        else if (p.nom == "redemander_montant")
            r.redemanderMontant = p.valeur == "oui";
    }
    return r;
}

// Comments and blank lines are not part of the pairs, so text that goes through lirePaires and
// back loses them.
std::string textePaires(const std::vector<Reglage>& paires) {
    std::string texte;
    for (const Reglage& p : paires) texte += p.nom + '=' + p.valeur + '\n';
    return texte;
}

std::string texteReglagesInitial() {
    return "# Réglages du magasin : un « nom=valeur » par ligne ; # commence un commentaire.\n"
           "# À la caisse, le reste à payer après la cagnotte :\n"
           "reste_a_payer=oui\n"
           "# Un montant refusé par la cagnotte est demandé à nouveau :\n"
           "redemander_montant=oui\n"
           "# Sur le ticket de caisse (\\n dans l'adresse passe à la ligne) :\n"
           "#enseigne=Mon magasin\n"
           "#adresse=1 rue de la Gare\\n75000 Paris\n"
           "#siret=123 456 789 00012\n"
           "# La capacité des tables (articles, clients, réductions, panier) :\n"
           "#capacite=100\n"
           "# Le taux de TVA des articles absents de donnee/tva.txt (20 par défaut) :\n"
           "#tva=20\n";
}

// The articles' rates and labels as donnee/tva.txt and donnee/libelles.txt hold them: one
// "reference<TAB>value" per line, read with the line of the first fault, written back by
// reference.
#include "fiches.hpp"

#include <charconv>
#include <functional>

#include "comptes.hpp"
#include "reglages.hpp"

namespace {

std::string_view sansBlancs(std::string_view s) {
    const auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
    while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
    return s;
}

bool lireReference(std::string_view s, int& reference) {
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), reference);
    return ec == std::errc() && fin == s.data() + s.size() && reference > 0;
}

// Each line that is not blank: the reference before the first tab and the value after it,
// handed to lireValeur (which returns what is wrong with the value, or an empty text).
// Read by hand, the file may end without a line end, hold CRLF line ends or begin with the
// byte order mark some editors put before UTF-8 text.
FauteFiche lireTable(std::string_view texte, const char* attendu,
                     const std::function<std::string(int, std::string_view)>& lireValeur) {
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    std::map<int, int> lignes;  // reference -> the line that gave it
    int numero = 0;
    for (std::size_t debut = 0; debut < texte.size();) {
        std::size_t fin = texte.find('\n', debut);
        if (fin == std::string_view::npos) fin = texte.size();
        std::string_view ligne = texte.substr(debut, fin - debut);
        debut = fin + 1;
        ++numero;
        if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
        if (sansBlancs(ligne).empty()) continue;
        const std::size_t tab = ligne.find('\t');
        if (tab == std::string_view::npos) return {numero, attendu};
        const std::string_view texteReference = sansBlancs(ligne.substr(0, tab));
        int reference = 0;
        if (!lireReference(texteReference, reference))
            return {numero, "référence « " + std::string(texteReference) +
                                " » : un nombre entier positif attendu"};
        if (const auto deja = lignes.find(reference); deja != lignes.end())
            return {numero, "référence " + std::to_string(reference) + " déjà donnée ligne " +
                                std::to_string(deja->second)};
        lignes.emplace(reference, numero);
        if (std::string raison = lireValeur(reference, ligne.substr(tab + 1)); !raison.empty())
            return {numero, std::move(raison)};
    }
    return {};
}

}  // namespace

std::string refusTaux(std::string_view texte) {
    if (texte.empty()) return std::string("taux manquant : ") + TAUX_ATTENDU;
    return "taux « " + std::string(texte) + " » refusé : " + TAUX_ATTENDU;
}

FauteFiche lireTableTaux(std::string_view texte, std::map<int, int>& taux) {
    return lireTable(texte, "« référence<tabulation>taux » attendu",
                     [&](int reference, std::string_view valeur) -> std::string {
                         valeur = sansBlancs(valeur);
                         int lu = 0;
                         if (!lireTaux(valeur, lu)) return refusTaux(valeur);
                         taux[reference] = lu;
                         return {};
                     });
}

FauteFiche lireTableLibelles(std::string_view texte, std::map<int, std::string>& libelles) {
    return lireTable(texte, "« référence<tabulation>libellé » attendu",
                     [&](int reference, std::string_view valeur) -> std::string {
                         if (const char* faute = fauteLibelle(valeur)) return faute;
                         libelles[reference] = valeur;
                         return {};
                     });
}

std::string texteTableTaux(const std::map<int, int>& taux) {
    std::string texte;
    for (const auto& [reference, t] : taux)
        texte.append(std::to_string(reference)).append("\t").append(texteTaux(t)).append("\n");
    return texte;
}

std::string texteTableLibelles(const std::map<int, std::string>& libelles) {
    std::string texte;
    for (const auto& [reference, libelle] : libelles)
        texte.append(std::to_string(reference)).append("\t").append(libelle).append("\n");
    return texte;
}

void Fiches::completer(Vente& vente) const {
    for (LigneVente& ligne : vente.lignes) {
        const auto t = taux.find(ligne.reference);
        ligne.taux = t != taux.end() ? t->second : tauxParDefaut;
        const auto l = libelles.find(ligne.reference);
        ligne.libelle = l != libelles.end() ? l->second : std::string();
    }
}

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The shop's settings: donnee/boutique.txt on files, the table reglages on a base. The text
/// is one `nom=valeur` per line; blank lines and lines whose first non-blank character is '#'
/// are comments; blanks around the name and the value are ignored. A missing file means every
/// default, which keeps the dialogue of a shop that asks for nothing.
inline constexpr const char* FICHIER_REGLAGES = "donnee/boutique.txt";

struct Reglages {
    std::string enseigne;      ///< the receipt's first line (empty: none)
    std::string adresse;       ///< the receipt's address, lines separated by '\n' (typed "\n")
    std::string siret;         ///< the shop's registration number on the receipt (empty: none)
    int capacite = 100;        ///< the tables' capacity, 100 to 1,000,000
    bool resteAPayer = false;  ///< checkout ends with the amount left to collect
    bool redemanderMontant = false;  ///< a refused deduction is asked again
    int tva = 2000;  ///< the VAT rate of an article without one, hundredths of a percent
};

/// What a VAT rate must be, as the settings' tva=, the articles' table and `magasin tva` take
/// it (in their error lines).
inline constexpr const char* TAUX_ATTENDU =
    "un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)";
/// A VAT rate as written there: digits, at most two decimals after a '.', below 100 ("20",
/// "5.5", "2.1", "0"), in hundredths of a percent; false when it is no rate. The one reader of
/// the rule (the ledger's lireTaux calls it), so that the settings can check theirs.
bool lireTauxTexte(std::string_view texte, int& taux);

/// One setting as written, with the line it came from (1 for the first).
struct Reglage {
    std::string nom, valeur;
    int ligne = 0;
};

/// What reading the settings found wrong: ligne is 0 when nothing.
struct FauteReglages {
    int ligne = 0;
    std::string raison;
    explicit operator bool() const { return ligne != 0; }
};

/// Reads the settings' text into its pairs, in order, and checks each one (known name,
/// admissible value, given once): the first fault, with its line.
FauteReglages lirePaires(std::string_view texte, std::vector<Reglage>& paires);
/// The settings that checked pairs give, over the defaults.
Reglages reglagesDe(const std::vector<Reglage>& paires);
/// The pairs as a settings file holds them, one `nom=valeur` line each.
std::string textePaires(const std::vector<Reglage>& paires);

/// The settings file of a new shop: the two checkout settings on, the others shown
/// commented out with an example.
std::string texteReglagesInitial();

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "donnees.hpp"
#include "ventes.hpp"

/// What the accounts know of each article besides the catalogue: its VAT rate and its label.
/// On files donnee/tva.txt (reference<TAB>taux, e.g. "1003\t5.5") and donnee/libelles.txt
/// (reference<TAB>libellé, UTF-8), one article per line, each reference once; on a base the
/// tables tva and libelles. An article without a rate has the shop's (tva= in the settings,
/// 20 when absent); an article without a label is recorded with its reference as label.
/// The files' names, FICHIER_TVA and FICHIER_LIBELLES, are in donnees.hpp with the store's
/// other files. Blank lines are skipped; a line may end with CR.

struct Fiches {
    int tauxParDefaut = 2000;             ///< hundredths of a percent
    std::map<int, int> taux;              ///< reference -> rate
    std::map<int, std::string> libelles;  ///< reference -> label as typed
    /// Gives each line of the sale its rate and label.
    void completer(Vente& vente) const;
};

/// What reading a table found wrong: ligne is 0 when nothing.
struct FauteFiche {
    int ligne = 0;
    std::string raison;
    explicit operator bool() const { return ligne != 0; }
};
/// Reads tva.txt's text into taux (a missing file is an empty text).
FauteFiche lireTableTaux(std::string_view texte, std::map<int, int>& taux);
/// Reads libelles.txt's text into libelles.
FauteFiche lireTableLibelles(std::string_view texte, std::map<int, std::string>& libelles);
/// Why texte is no rate, for an error line: "taux « 5,5 » refusé : ..." (see TAUX_ATTENDU).
std::string refusTaux(std::string_view texte);
/// The tables as their files hold them, by reference.
std::string texteTableTaux(const std::map<int, int>& taux);
std::string texteTableLibelles(const std::map<int, std::string>& libelles);

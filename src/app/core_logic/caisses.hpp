#pragma once

#include <string>
#include <vector>

#include "ventes.hpp"

/// What became of a visit's balance at its save.
struct IssueVisite {
    /// incertaine: the store could not tell whether the save was applied (message says so).
    enum class Genre { enregistree, supprimee, echec, incertaine } genre = Genre::enregistree;
    int erreur = 0;       ///< for echec, the errno of the call that failed
    std::string message;  ///< for echec, the store's or the ledger's error line, if any
};

/// Saves a visit's balance into the register as it is on disk now (see fusionnerCagnotte),
/// as one commit under the exclusive data lock. A register that cannot be read to its end
/// (a line that is no client record, more clients than the table holds) keeps every byte
/// but its client's line. The visit's sale is recorded in the sales ledger by the same
/// commit, with the balance as merged. copies receives the files kept as .bak.
IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                std::vector<std::string>& copies);

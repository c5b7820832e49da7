#pragma once

#include <string>
#include <vector>

#include "ventes.hpp"

/// What became of a visit's balance at its save.
struct IssueVisite {
    enum class Genre { enregistree, supprimee, echec } genre = Genre::enregistree;
    /// What became of the deduction at the save (enregistree and supprimee).
    enum class Deduction { appliquee, cagnotteChangee, suspendue } deduction = Deduction::appliquee;
    std::string enregistrement;  ///< the ledger line recorded, no line end; empty: none
    int erreur = 0;              ///< for echec, the errno of the call that failed
    std::string message;         ///< for echec, an error line of the store to write, if any
};

/// Saves a visit's balance into the register as it is on disk now (see fusionnerCagnotte),
/// as one commit under the exclusive data lock. A register that cannot be read to its end
/// (a line that is no client record, more clients than the table holds) keeps every byte
/// but its client's line. The visit's sale is recorded in the sales ledger by the same
/// commit, with the balance as merged. copies receives the files kept as .bak.
IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                std::vector<std::string>& copies);

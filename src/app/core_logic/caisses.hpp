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

/// What a checkout's save makes of its deduction and balance, given the client's entry found
/// at the save (balance trouvee, flag suspendu) and the visit's balances at its start
/// (chargee) and end (finale), deduit being what it deducted, in whole cents. A deduction is
/// not applied when the client is suspended now (and something was deducted), or when it is
/// larger than the balance found plus the visit's credit (finale + deduit - chargee, in
/// cents); the credit is then merged alone. The merge is fusionnerCagnotte's; the balance
/// saved is never below 0 and is as a file's next load gives it back. The base's checkout
/// applies the same rule (magasin_regler_visite, ventes_sql.hpp).
struct Reglement {
    IssueVisite::Deduction deduction = IssueVisite::Deduction::appliquee;
    float cagnotte = 0;   ///< the balance to save
    bool lisible = true;  ///< false: a balance is not finite; nothing may be saved
};
Reglement reglerVisite(float trouvee, int suspendu, float chargee, float finale, float deduit);

/// Saves a visit's balance into the register as it is on disk now (see fusionnerCagnotte),
/// as one commit under the exclusive data lock. A register that cannot be read to its end
/// (a line that is no client record, more clients than the table holds) keeps every byte
/// but its client's line. The visit's sale is recorded in the sales ledger by the same
/// commit, with the balance as merged. copies receives the files kept as .bak.
IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                std::vector<std::string>& copies);

#pragma once

#include <string>
#include <vector>

#include "depot.hpp"

/// Saves a visit's balance into the register as it is on disk now (see fusionnerCagnotte),
/// as one commit under the exclusive data lock. A register that cannot be read to its end
/// (a line that is no client record, more clients than the table holds) keeps every byte
/// but its client's line. The visit's sale is recorded in the sales ledger by the same
/// commit, with the balance as merged. copies receives the files kept as .bak.
IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                std::vector<std::string>& copies);

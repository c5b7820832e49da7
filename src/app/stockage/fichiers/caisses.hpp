#pragma once

#include <string>
#include <vector>

#include "depot.hpp"

/// Saves a visit into the register as it is on disk now (see fusionnerVisite), as one commit
/// under the exclusive data lock, and records its sale (unless the cart is empty and nothing
/// was deducted) in the sales ledger by the same commit, with the balance as merged. A client
/// no longer registered gets no balance, but the sale is recorded without an account. A
/// register that cannot be read to its end (a line that is no client record, more clients
/// than the table holds) keeps every byte but its client's line. copies receives the files
/// kept as .bak. The register is read as a table of tPhysique entries.
IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                int tPhysique, std::vector<std::string>& copies);

class Transaction;
/// Stages in transaction the register read as registre (its load: clients, into the tables)
/// with client c's entry as the tables hold it now: the whole register, or only that client's
/// line when the load did not reach the file's end (every other byte kept). 0, or the errno.
int preparerCagnotteClient(const std::string& registre, const Chargement& clients,
                           const int tNumClient[], const float tCagnotte[], const int tSus[], int c,
                           Transaction& transaction);

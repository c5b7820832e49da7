#pragma once

#include <string>
#include <vector>

/// What became of a visit's balance at its save.
struct IssueVisite {
    enum class Genre { enregistree, supprimee, echec } genre = Genre::enregistree;
    int erreur = 0;  ///< for echec, the errno of the call that failed
};

/// Saves a visit's balance into the register as it is on disk now (see fusionnerCagnotte).
/// Visits checking out at the same moment are saved by one commit: each waits in its file
/// donnee/.cagnotte-<number> for the data lock, and the first to get it saves every visit
/// waiting, with their answers in the same commit. copies receives the files kept as .bak.
IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale,
                                std::vector<std::string>& copies);

/// Drops what an earlier session of numClient, whose claim this session now holds, left
/// waiting when it ended without saving.
void oublierDemande(int numClient);

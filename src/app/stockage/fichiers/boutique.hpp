#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// One file of a folder written whole.
struct FichierCopie {
    std::string nom;
    std::string contenu;
    mode_t mode;
};

/// Writes the folder parent/nom holding exactly fichiers, each with its mode, and with
/// modeDossier (plus the setgid bit that it inherits from parent, if any): built under a temporary
/// name beside it, every file and the folder flushed to disk, then renamed into place, so that it
/// appears whole or not at all (a signal that ends the run meanwhile, but SIGKILL, waits for
/// the partial folder to be removed). Refuses (EEXIST) where parent/nom exists, whatever it is.
/// Returns 0, or the errno of the call that failed (nothing is left then).
int ecrireDossier(const std::string& parent, const std::string& nom,
                  const std::vector<FichierCopie>& fichiers, mode_t modeDossier);

/// True when a password may be set by initialiser: 1 to 20 letters a-z or A-Z.
bool motDePasseAdmis(const std::string& mdp);
/// A shift drawn at random from 1 to 25, so that every letter changes: 0, or the errno.
int decalageAuHasard(int& decalage);
/// Creates the data folder of a new shop: empty tables, the settings of a new shop
/// (boutique.txt), mdpStocke as mdp.txt (mode 0600).
/// Returns 0, or the errno of the call that failed (EEXIST: donnee exists already).
int creerDonnees(const std::string& mdpStocke);

/// What a backup of the data folder gave.
struct Sauvegarde {
    int erreur = 0;       ///< errno of the call that failed, else 0
    std::string fichier;  ///< the path the failure is about
    std::string chemin;   ///< the backup folder made, when erreur is 0
};

/// Copies every file of donnee/ but the program's own (those whose name starts with a dot:
/// the lock file, the commit record, temporaries) into cible/magasin-AAAAMMJJ-HHMMSS/
/// (local time), modes kept. The files are read under the exclusive data lock, so that no
/// commit is half in the copy, and written once it is released; the sales ledger, only ever
/// appended to, is copied after the release up to the size it had under the lock. A run
/// ended by a signal meanwhile (but SIGKILL) removes its partial folder first. Prints nothing;
/// INTENTION_EN_ATTENTE for a folder it cannot lock where a commit record waits.
Sauvegarde sauvegarderDonnees(const std::string& cible);

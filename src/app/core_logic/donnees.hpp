#pragma once

// The shop's data as the rules see it: the files that hold the tables, and what a load or a
// save asks of the store that keeps them (the files of donnee/ or a base), so that the rules
// name no store.

#include <cerrno>
#include <string>

#include "echec.hpp"

/// The data folder and the files the program keeps in it.
inline constexpr const char* DOSSIER_DONNEES = "donnee";
inline constexpr const char* FICHIER_ARTICLES = "donnee/articles.txt";
inline constexpr const char* FICHIER_CLIENTS = "donnee/client.txt";
inline constexpr const char* FICHIER_REDUC = "donnee/promotion.txt";
inline constexpr const char* FICHIER_MDP = "donnee/mdp.txt";
/// The sales ledger, appended to by each checkout, and the key of its fingerprints.
inline constexpr const char* FICHIER_VENTES = "donnee/ventes.txt";
inline constexpr const char* FICHIER_CLE_VENTES = "donnee/cle-ventes";
/// The manager's work not saved yet (see reprise.hpp).
inline constexpr const char* FICHIER_REPRISE = "donnee/.reprise";
/// The clients' codes and the attempts at them (see codes.hpp).
inline constexpr const char* FICHIER_CODES = "donnee/codes.txt";
inline constexpr const char* FICHIER_ESSAIS_CODES = "donnee/.essais-codes";
/// The articles' VAT rates and labels (see fiches.hpp).
inline constexpr const char* FICHIER_TVA = "donnee/tva.txt";
inline constexpr const char* FICHIER_LIBELLES = "donnee/libelles.txt";
/// The files a commit record may name, with their .bak and temporaries; a new file of the
/// program is added here.
inline constexpr const char* FICHIERS_DU_MAGASIN[] = {
    FICHIER_ARTICLES,     FICHIER_CLIENTS,    FICHIER_REDUC,   FICHIER_MDP,
    FICHIER_VENTES,       FICHIER_CLE_VENTES, FICHIER_REPRISE, FICHIER_CODES,
    FICHIER_ESSAIS_CODES, FICHIER_TVA,        FICHIER_LIBELLES};

/// Who may read a file that a save writes.
enum class Droits {
    conserves,  ///< those of the file replaced (mode and group); 0666 less the umask if new
    prive,      ///< exactly 0600, whatever the umask
    /// 0600, or 0660 in the folder's group where donnee/client.txt is group-writable (a
    /// file that every till's account must read, no one else)
    secret,
};

/// Where a table's saver hands the new content of its file: the save under way stages it and
/// puts it in place with every other file of that save (the file store's Transaction).
class Preparation {
   public:
    /// Stages contenu as the new content of chemin (with conserverAncien, the current file
    /// kept as chemin.bak as well); table is the one whose failure the save tells; actuel,
    /// when given, is the file's content as just read under the lock. Returns 0, or the errno
    /// of the call that failed.
    virtual int preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                         Droits droits, TableEnCause table,
                         const std::string* actuel = nullptr) = 0;

   protected:
    ~Preparation() = default;
};

/// Where the manager's password is kept (the store).
class CoffreMotDePasse {
   public:
    /// Reads the password, enciphered, and its shift: 0, -1 when no password can be had (none
    /// stored, or the store failed), -2 when what is stored cannot be read.
    virtual int lireMotDePasse(std::string& chiffre, int& decalage) = 0;
    /// Stores the password, already enciphered with decalage: 0, or the errno of the failure.
    virtual int enregistrerMotDePasse(const std::string& chiffre, int decalage) = 0;
    /// What made the last claim or password call fail: its code and the store's own error
    /// line (the files' calls return their errno, and have nothing more to say).
    virtual Echec echec() const = 0;

   protected:
    ~CoffreMotDePasse() = default;
};

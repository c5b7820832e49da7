#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lecture.hpp"

/// The data folder and the files the program keeps in it.
inline constexpr const char* DOSSIER_DONNEES = "donnee";
inline constexpr const char* FICHIER_ARTICLES = "donnee/articles.txt";
inline constexpr const char* FICHIER_CLIENTS = "donnee/client.txt";
inline constexpr const char* FICHIER_REDUC = "donnee/promotion.txt";
inline constexpr const char* FICHIER_MDP = "donnee/mdp.txt";
/// The record of a save of several files being put in place; never a data file.
inline constexpr const char* FICHIER_JOURNAL = "donnee/.journal";
/// A visit's balance waiting for its save is "donnee/.cagnotte-<client number>".
inline constexpr const char* PREFIXE_DEMANDE = "donnee/.cagnotte-";

/// What reading a data file gave.
struct Chargement {
    int nombre = 0;          ///< records stored
    int erreur = 0;          ///< errno when the file could not be opened, else 0
    bool illisible = false;  ///< reading stopped at a malformed record
    bool plein = false;      ///< a record came past the capacity
    /// The file holds more than was loaded: its next save keeps a copy of it.
    bool incomplet = false;
};

/// Loads the records of a data file: lireUn reads one record, stocker keeps the last one
/// read at the given index. A file that is not a regular file counts as one that cannot be
/// opened (EISDIR for a folder, EINVAL otherwise), and opening it never blocks. Past
/// tPhysique records the load stops; with signalerPlein one more record is read first, to
/// tell a full file from a longer one.
Chargement chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein,
                                  const std::function<Lu(Lecteur&)>& lireUn,
                                  const std::function<void(int)>& stocker);

/// Opens a data file for reading as chargerEnregistrements does: -1 with errno on failure.
int ouvrirDonnee(const char* chemin);
/// Reads a whole file opened with ouvrirDonnee: 0, or the errno of the call that failed.
int lireFichier(const std::string& chemin, std::string& contenu);
/// Writes a small file in place, for a reader that takes the data lock first and so never
/// sees half of it: 0, or the errno of the call that failed (the file is then removed).
int ecrirePassager(const std::string& chemin, const std::string& contenu);

/// Who may read a file that a save writes.
enum class Droits {
    conserves,  ///< those of the file replaced (mode and group); 0666 less the umask if new
    prive,      ///< exactly 0600, whatever the umask
};

/// How putting a save in place failed: erreur is the errno of the call that failed, signaler
/// the failure message of the table it failed on (0 and nullptr when it did not fail).
struct Echec {
    int erreur = 0;
    void (*signaler)() = nullptr;
    explicit operator bool() const { return erreur != 0; }
};

/// New contents of one or more files, put in place together: a reader sees every old file
/// or every new one, never a mix, also after a crash at any point (the next run completes
/// or drops an interrupted commit with reprendreEnregistrement).
class Transaction {
   public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    /// Removes what was staged and not put in place.
    ~Transaction();

    /// Stages contenu as the new content of chemin: written to a temporary file beside the
    /// file (beside its target when chemin is a symbolic link), flushed to disk and closed.
    /// A file that already holds contenu stages nothing. With conserverAncien, the current
    /// file is staged as chemin.bak as well. signaler is the table's failure message,
    /// handed back by valider. Returns 0, or the errno of the call that failed (nothing of
    /// this file is staged then).
    int preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                 Droits droits, void (*signaler)());
    /// Stages a small file that only running sessions read: put in place with the commit,
    /// but not flushed to disk first (after a power loss it may be empty).
    int preparerPassager(const char* chemin, const std::string& contenu);
    /// Puts every staged file in place as one commit; on failure nothing is replaced.
    Echec valider();
    /// Makes the last step of a commit durable. It needs no lock: call it once the data lock
    /// is released, so that other sessions need not wait for the disk meanwhile (done at the
    /// latest when the transaction ends).
    void synchroniser();
    /// The paths whose former content the last commit kept as .bak.
    const std::vector<std::string>& copies() const { return copies_; }

   private:
    struct Remplacement {
        std::string nouveau;  // the staged new content
        std::string ancien;   // the current content kept aside while several files commit
        std::string cible;    // the file replaced
        void (*signaler)();
        std::string copieDe;  // for a .bak, the path of the data file whose content it keeps
    };
    int preparerFichier(const char* chemin, const std::string& contenu, bool conserverAncien,
                        Droits droits, void (*signaler)(), bool durable);
    Echec validerPlusieurs();
    void remettre(std::size_t n);
    std::vector<Remplacement> remplacements_;
    std::vector<std::string> copies_;
    std::set<std::string> aSynchroniser_;
};

/// The client numbers of the visits whose balance waits for its save in donnee/.
std::vector<int> demandesEnAttente();

/// Completes a save that a crash interrupted after its commit was recorded. Called with the
/// data lock held, before any load or save. Returns 0, or the errno of the call that failed.
int reprendreEnregistrement();
/// Removes the temporary files that interrupted saves left. Called with the data lock held
/// when a session starts (a save in progress holds that lock).
void retirerRestes();

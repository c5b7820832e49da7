#pragma once

// The store: the files of donnee/ and how a save puts them in place.
//
// Files of donnee/ besides the data files, and who touches them:
//
// - `.verrou` holds no bytes; its byte ranges are the locks (see verrou.hpp). Any session
//   creates it when it is missing (mode 0600 plus the group bits of client.txt, in the
//   folder's group), whole: made as a temporary, without any lock, then linked into place;
//   nothing ever removes it. A session opens it without following a link, and after each
//   lock checks that it still is the file at donnee/.verrou (else opens it again).
// - `.<file>.magasin-XXXXXX` is a temporary: the new content of <file> (or of <file>.bak),
//   written beside the file it replaces (beside its target when <file> is a link), flushed
//   to disk and closed before anything names it. Only the session holding the exclusive
//   data lock creates one (but for the lock file's, above); it renames it into place or
//   removes it before it releases that lock, unless a commit record names it (then the
//   record's completion renames it). One left behind otherwise is a killed session's: the
//   first exclusive lock of the next run removes it, once any recorded commit is completed.
// - `.journal` is the commit record of a save of several files, or of any append. It is
//   written as a temporary, flushed, renamed into place and the folder flushed, under the
//   exclusive data lock, once every temporary it names is on disk: that rename, once the
//   folder is flushed, is the commit point. Before it, a failure removes the temporaries and
//   replaces nothing; after it the commit is only ever completed, never undone. Completing it
//   renames each temporary still there over its file, truncates each appended file to its size
//   before and writes the bytes there (so doing it twice gives the same files), flushes, then
//   removes the record, all under the same lock. Whoever takes the exclusive lock next, in this run
//   or another, completes a record it finds there first. A record that names anything but the
//   program's own files in donnee/ (as they resolve now) is never applied, nor removed: at start
//   the run stops, and a save that meets one fails.
// - A save of one file needs no record: the rename of its temporary is the commit point.
// - `.cagnotte-<number>` were an older version's waiting checkouts: the first exclusive lock
//   of a run removes them, unapplied (their kiosks never said the save was done).

#include <sys/types.h>

#include <cerrno>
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
/// The sales ledger, appended to by each checkout, and the key of its fingerprints.
inline constexpr const char* FICHIER_VENTES = "donnee/ventes.txt";
inline constexpr const char* FICHIER_CLE_VENTES = "donnee/cle-ventes";
/// The manager's work not saved yet (see reprise.hpp).
inline constexpr const char* FICHIER_REPRISE = "donnee/.reprise";
/// The clients' codes and the attempts at them (see codes.hpp).
inline constexpr const char* FICHIER_CODES = "donnee/codes.txt";
inline constexpr const char* FICHIER_ESSAIS_CODES = "donnee/.essais-codes";
/// The files a commit record may name, with their .bak and temporaries; a new file of the
/// program is added here.
inline constexpr const char* FICHIERS_DU_MAGASIN[] = {
    FICHIER_ARTICLES,   FICHIER_CLIENTS, FICHIER_REDUC, FICHIER_MDP,         FICHIER_VENTES,
    FICHIER_CLE_VENTES, FICHIER_REPRISE, FICHIER_CODES, FICHIER_ESSAIS_CODES};
/// The commit record of a save in progress; never a data file.
inline constexpr const char* FICHIER_JOURNAL = "donnee/.journal";
/// The errno that tells that donnee/.journal is not a record this program may apply.
inline constexpr int JOURNAL_ILLISIBLE = EBADMSG;

/// What reading a data file gave.
struct Chargement {
    int nombre = 0;          ///< records stored
    int erreur = 0;          ///< errno when the file could not be opened or read, else 0
    bool illisible = false;  ///< reading stopped at a malformed record
    bool plein = false;      ///< a record came past the capacity
    /// The file holds more than was loaded: its next save keeps a copy of it.
    bool incomplet = false;
};

/// Loads the records of a data file: lireUn reads one record, stocker keeps the last one
/// read at the given index. A file that is not a regular file counts as one that cannot be
/// opened (EISDIR for a folder, EINVAL otherwise), and opening it never blocks. A read that
/// fails sets erreur (what was read before stays in nombre). Past tPhysique records the load
/// stops; with signalerPlein one more record is read first, to tell a full file from a
/// longer one.
Chargement chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein,
                                  const std::function<Lu(Lecteur&)>& lireUn,
                                  const std::function<void(int)>& stocker);

/// Opens a data file for reading as chargerEnregistrements does: -1 with errno on failure.
int ouvrirDonnee(const char* chemin);
/// Reads a whole file opened with ouvrirDonnee: 0, or the errno of the call that failed.
int lireFichier(const std::string& chemin, std::string& contenu);

/// Replaces chemin with contenu, private (0600): a temporary beside it, renamed over it, so
/// that a kill at any point leaves the former content or the new. Not flushed to disk: for a
/// file that needs only survive the process (a crash of the machine may lose it). Call with
/// the data lock held, which keeps other sessions' sweep of leftovers off the temporary.
/// Returns 0, or the errno of the call that failed (no temporary is left then).
int remplacerSansSynchroniser(const char* chemin, const std::string& contenu);

/// Who may read a file that a save writes.
enum class Droits {
    conserves,  ///< those of the file replaced (mode and group); 0666 less the umask if new
    prive,      ///< exactly 0600, whatever the umask
    /// 0600, or 0660 in the folder's group where donnee/client.txt is group-writable (a
    /// file that every till's account must read, no one else)
    secret,
};

/// Mode and group of the program's own files in donnee/ (lock file, record, temporaries of
/// new files): 0600 plus the group bits of donnee/client.txt, in the folder's group.
struct Appartenance {
    mode_t mode = 0600;
    gid_t groupe = static_cast<gid_t>(-1);  ///< -1: leave the group as it comes
};
Appartenance appartenancePartagee();
/// Creates chemin empty, with appartenancePartagee(), whole or not at all (made under a
/// temporary name, then linked into place): 0, EEXIST when it exists, or the errno.
int creerFichierPartage(const char* chemin);
/// Gives the open file fd that mode and group (a group the process may not set is left as
/// it comes): 0, or the errno of the call that failed.
int appliquerAppartenance(int fd, const Appartenance& appartenance);

/// How putting a save in place failed: erreur is the errno of the call that failed, signaler
/// the failure message of the table it failed on (0 and nullptr when it did not fail).
struct Echec {
    int erreur = 0;
    void (*signaler)() = nullptr;
    explicit operator bool() const { return erreur != 0; }
};

/// New contents of one or more files, put in place together: a reader sees every old file
/// or every new one, never a mix, also after a crash at any point (the next exclusive lock
/// completes a recorded commit with reprendreEnregistrement). Used under the exclusive data
/// lock; declared before it, so that its last flush runs once the lock is released.
class Transaction {
   public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    /// Removes what was staged and not put in place, then synchronise().
    ~Transaction();

    /// Stages contenu as the new content of chemin: written to a temporary file beside the
    /// file (beside its target when chemin is a symbolic link), flushed to disk and closed.
    /// A file that already holds contenu stages nothing. With conserverAncien, the current
    /// file is staged as chemin.bak as well. signaler is the table's failure message,
    /// handed back by valider. Returns 0, or the errno of the call that failed (nothing of
    /// this file is staged then).
    int preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                 Droits droits, void (*signaler)());
    /// Stages octets to be written at the end of chemin, whose size must be tailleAvant now
    /// (else ESTALE; a missing file is created when tailleAvant is 0, with droits). The
    /// bytes go into the commit record: completing it, now or after a crash, cuts the file
    /// back to tailleAvant and writes them there. Returns 0, or the errno of the failure.
    int preparerAjout(const char* chemin, off_t tailleAvant, const std::string& octets,
                      Droits droits, void (*signaler)());
    /// Commits every staged file. Fails, replacing nothing, only before the commit point;
    /// past it the save is done, and a failure to complete it leaves the record for the
    /// next lock and tells on the error stream that the save may not be on disk yet.
    Echec valider();
    /// Makes the rename of a one-file commit durable (a failure is told as in valider). It
    /// needs no lock: called by the destructor once the data lock is released, so that
    /// other sessions need not wait for the disk meanwhile.
    void synchroniser();
    /// The paths whose former content the last commit kept as .bak.
    const std::vector<std::string>& copies() const { return copies_; }

   private:
    struct Remplacement {
        std::string nouveau;  // the staged temporary
        std::string cible;    // the file replaced
        void (*signaler)();
        std::string copieDe;  // for a .bak, the path of the data file whose content it keeps
    };
    struct Ajout {
        std::string cible;
        off_t tailleAvant;
        std::string octets;
        mode_t mode;  // of the file, when it is created
        void (*signaler)();
    };
    Echec validerAvecJournal();
    std::vector<Remplacement> remplacements_;
    std::vector<Ajout> ajouts_;
    std::vector<std::string> copies_;
    std::set<std::string> aSynchroniser_;
};

/// Completes a commit whose record is in donnee/ (a save that a crash or a failure
/// interrupted past its commit point). Called with the exclusive data lock held, before any
/// load or save. Returns 0, JOURNAL_ILLISIBLE for a record it may not apply (nothing is
/// changed then), or the errno of the call that failed (the record stays).
int reprendreEnregistrement();
/// Removes what killed sessions left: temporary files beside the program's files, and an
/// older version's waiting checkouts. Called with the exclusive data lock held, after
/// reprendreEnregistrement succeeded.
void retirerRestes();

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
// - `.journal` is the commit record of a save of several files, or of any append: every byte
//   the commit writes (the whole new content of each file it replaces, the bytes of each
//   append with the size the file had before), so that it is enough by itself to redo the
//   commit. Only the session holding the exclusive data lock writes one: as a temporary,
//   flushed, renamed into place, then the folder flushed; that flush is the commit point.
//   Before it, a failure changes no data file; after it the commit is only ever completed,
//   never undone. Completing it rewrites each file in place from the record (without
//   following a link, content then size), cuts each appended file back to its size before
//   and writes the bytes there, makes a missing file whole with its mode under a temporary
//   name renamed into place (so that another account of the shop can complete it), flushes
//   each file (and the folder when it made one), then removes the record, all under the
//   same lock: done twice, it gives the same files.
//   Whoever takes the exclusive lock next, in this run or another, completes a record it
//   finds there first. A session that cannot take the lock takes it shared for its loads
//   where it may read the lock file (then it never sees a file half rewritten), and reads
//   nothing while a record is there.
//   A record that names anything but the program's own files in donnee/, a link among them,
//   or a file shorter than the size an append names, is never applied, nor removed: at
//   start the run stops, and a save that meets one fails.
// - Power loss: the record holds the new bytes themselves, so it never depends on another
//   file that a crash may have kept or dropped. Its removal is not flushed: should it come
//   back, redoing it rewrites the same bytes. Every later commit flushes the folder before it
//   changes a data file (a record commit at its commit point, a one-file commit before its
//   rename), so a record whose removal was not yet durable can never come back over a later
//   commit.
// - A save of one file needs no record: its new content is written to `.<file>.magasin-XXXXXX`
//   beside it (flushed, closed), and the rename of that temporary is the commit point; the
//   folder is flushed again once the lock is released. Only the session holding the
//   exclusive data lock creates such a temporary (but for the lock file's, above), and it
//   renames or removes it before it releases the lock. One left behind is a killed
//   session's: the first exclusive lock of the next run removes it, once any recorded commit
//   is completed. So does it for a record's temporary (`.journal.magasin-XXXXXX`).
// - No save writes through a symbolic link in donnee/: staging refuses a file that is one
//   (reading through a link stays as it is). An older version's record may still name the
//   target of such a link: it is completed as that version wrote it.
// - `tva.txt` and `libelles.txt`, the articles' rates and labels, are read by each checkout's
//   save under the exclusive data lock, with `boutique.txt` for the shop's rate, so that
//   every till records what they hold at its commit (a missing table is an empty one); only
//   `magasin tva` and `magasin libelle` write them, as saves of one file.
// - `.cagnotte-<number>` were an older version's waiting checkouts: the first exclusive lock
//   of a run removes them, unapplied (their kiosks never said the save was done).
//
// A checkout that records its sale thus flushes four times: the record, the folder (the
// commit point), the register and the ledger; the first sale of a shop, which creates the
// ledger and its key, flushes them and the folder as well.

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chargement.hpp"
#include "donnees.hpp"

/// The commit record of a save in progress (not the sales ledger); never a data file.
inline constexpr const char* FICHIER_INTENTION = "donnee/.journal";
/// The errno that tells that the commit record is not one this program may apply.
inline constexpr int INTENTION_ILLISIBLE = EBADMSG;
/// The errno that tells a session without the lock that a commit record waits: what it
/// would read may be half a commit.
inline constexpr int INTENTION_EN_ATTENTE = EINPROGRESS;
/// The error line that stops such a session.
std::string ligneIntentionEnAttente();
/// The errno of a save that would write through a symbolic link in donnee/.
inline constexpr int LIEN_REFUSE = ELOOP;
/// The error line of such a save, for chemin ("donnee/client.txt").
std::string ligneLienRefuse(const std::string& chemin);

/// Replaces chemin with contenu, private (0600): a temporary beside it, renamed over it, so
/// that a kill at any point leaves the former content or the new. Not flushed to disk: for a
/// file that needs only survive the process (a crash of the machine may lose it). Call with
/// the data lock held, which keeps other sessions' sweep of leftovers off the temporary.
/// Returns 0, or the errno of the call that failed (no temporary is left then).
int remplacerSansSynchroniser(const char* chemin, const std::string& contenu);

/// Mode and group of the program's own files in donnee/ (lock file, record, temporaries of
/// new files): 0600 plus the group bits of donnee/client.txt, in the folder's group.
struct Appartenance {
    mode_t mode = 0600;
    gid_t groupe = static_cast<gid_t>(-1);  ///< -1: leave the group as it comes
};
Appartenance appartenancePartagee();
/// The process's umask, read without changing it.
mode_t masqueCourant();
/// Makes a rename, a creation or an unlink in dossier durable: 0, or the errno of the call
/// that failed.
int synchroniserDossier(const std::string& dossier);
/// Creates chemin empty, with appartenancePartagee(), whole or not at all (made under a
/// temporary name, then linked into place): 0, EEXIST when it exists, or the errno.
int creerFichierPartage(const char* chemin);
/// Gives the open file fd that mode and group (a group the process may not set is left as
/// it comes): 0, or the errno of the call that failed.
int appliquerAppartenance(int fd, const Appartenance& appartenance);

/// New contents of one or more files, put in place together: a reader sees every old file
/// or every new one, never a mix, also after a crash at any point (the next exclusive lock
/// completes a recorded commit with reprendreEnregistrement). Staging only looks at the files
/// and keeps the bytes; valider writes. Used under the exclusive data lock, through a commit
/// scope (validation.hpp), which also runs synchroniser once the lock is released.
class Transaction final : public Preparation {
   public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    /// abandonner(), then synchroniser().
    ~Transaction();

    /// Stages contenu as the new content of chemin, a file of donnee/ (never through a
    /// symbolic link: LIEN_REFUSE, and lienRefuse() names it). A file that already holds
    /// contenu stages nothing; actuel, when given, is its content as just read under the
    /// lock (else it is read). With conserverAncien, the current file is staged as
    /// chemin.bak as well. table is the one whose failure valider tells. Returns 0, or the
    /// errno that keeps the file from being saved (nothing of it is staged).
    int preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                 Droits droits, TableEnCause table, const std::string* actuel = nullptr) override;
    /// Stages octets to be written at the end of chemin, whose size must be tailleAvant now
    /// (else ESTALE; a missing file is created when tailleAvant is 0, with droits). The
    /// bytes go into the commit record: completing it, now or after a crash, cuts the file
    /// back to tailleAvant and writes them there. Returns 0, or the errno of the failure.
    int preparerAjout(const char* chemin, off_t tailleAvant, const std::string& octets,
                      Droits droits, TableEnCause table);
    /// Commits every staged file. Fails, replacing nothing, only before the commit point;
    /// past it the save is done, and a failure to complete it leaves the record for the
    /// next lock and tells on the error stream that the save may not be on disk yet.
    Echec valider();
    /// Drops what was staged and not committed (nothing of it is on disk but a failed
    /// commit's temporary, removed here), under the lock.
    void abandonner();
    /// Makes the rename of a one-file commit durable (a failure is told as in valider). It
    /// needs no lock, so that other sessions need not wait for the disk meanwhile.
    void synchroniser();
    /// The paths whose former content the last commit kept as .bak.
    const std::vector<std::string>& copies() const { return copies_; }
    /// The link that the last staging refused (empty when none).
    const std::string& lienRefuse() const { return lienRefuse_; }

   private:
    struct Ecriture {
        std::string cible;
        std::string contenu;
        Appartenance appartenance;  // of the file when it is created, or when imposee
        bool imposee;               // the file takes it even when it exists
        TableEnCause table;
        std::string copieDe;  // for a .bak, the path of the data file whose content it keeps
    };
    struct Ajout {
        std::string cible;
        off_t tailleAvant;
        std::string octets;
        mode_t mode;  // of the file, when it is created
        TableEnCause table;
    };
    Echec validerUnFichier();
    Echec validerAvecIntention();
    int refuserLien(const char* chemin);
    std::vector<Ecriture> ecritures_;
    std::vector<Ajout> ajouts_;
    std::vector<std::string> copies_;
    std::string lienRefuse_;
    std::string temporaire_;  // a one-file commit's temporary, until it is renamed
    std::set<std::string> aSynchroniser_;
};

/// Completes a commit whose record is in donnee/ (a save that a crash or a failure
/// interrupted past its commit point). Called with the exclusive data lock held, before any
/// load or save. Returns 0, INTENTION_ILLISIBLE for a record it may not apply (nothing is
/// changed then), or the errno of the call that failed (the record stays).
int reprendreEnregistrement();
/// True when a commit record is in donnee/ (whatever it holds).
bool intentionEnAttente();
/// Removes what killed sessions left: temporary files beside the program's files, and an
/// older version's waiting checkouts. Called with the exclusive data lock held, after
/// reprendreEnregistrement succeeded.
void retirerRestes();

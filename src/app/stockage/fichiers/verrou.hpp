#pragma once

/// The lock file of the data folder: it holds nothing; its byte ranges are the data lock and
/// the claims of the sessions, POSIX record locks that the kernel drops with the process
/// (so they also hold on a network file system that has them). See fichier.hpp for what
/// each file of donnee/ is, and who creates and removes it under which lock.
inline constexpr const char* FICHIER_VERROU = "donnee/.verrou";

/// Opens the lock file (never through a link), takes the exclusive data lock, completes an
/// interrupted save and removes what killed sessions left. The lock is then kept for the
/// session's first VerrouDonnees, its loads, which must come before any wait for input (or
/// call lacherDonnees first). Without a data folder, or where no save could succeed anyway
/// (a folder this run may not write, a read-only file system), the run goes on without
/// locks, unless a commit record waits there (INTENTION_EN_ATTENTE: what it would read may
/// be half a commit); where it can read the lock file, its loads then take the data lock
/// shared, so that they wait for a save in progress. Returns 0, or the errno that keeps the data
/// from being locked or recovered (INTENTION_ILLISIBLE for a record it may not apply): the run must
/// then stop.
int ouvrirDonnees();
/// Releases the data lock that ouvrirDonnees kept, if still kept.
void lacherDonnees();

/// Claims the manager side for this session: false when another session holds it.
bool reserverResponsable();
/// Claims a client number for this session: false when another session holds it.
bool reserverClient(int numClient);

/// True when locks are in force (a data folder this run may write).
bool verrousActifs();
/// True when another session holds the claim of this client number.
bool clientEnVisite(int numClient);

/// Holds the exclusive data lock while alive, so that loads and saves of sessions never
/// interleave; an interrupted save found on taking it is completed first. Meanwhile nothing
/// is written on the standard streams (see retenirSorties), and a job-control stop (Ctrl-Z,
/// SIGTTIN, SIGTTOU) waits for the release. A till that waits more than 2 s for another
/// session says so once on the error stream, and goes on waiting. A save goes through a
/// commit scope (validation.hpp), which holds one of these.
class VerrouDonnees {
   public:
    VerrouDonnees();
    ~VerrouDonnees();
    VerrouDonnees(const VerrouDonnees&) = delete;
    VerrouDonnees& operator=(const VerrouDonnees&) = delete;
    /// 0 when the lock is held and any recorded commit completed (or no lock is in force and
    /// no record waits), else the errno of the failure.
    int erreur() const { return erreur_; }

   private:
    int erreur_ = 0;
    bool pris_ = false;
    bool partage_ = false;  // no lock in force: the data lock taken shared for the loads
};

/// Releases the claim of a client number that this session holds.
void libererClient(int numClient);
/// True when the manager's claim of this session was held while donnee/.verrou was replaced
/// (found at the next lock taken): another session may have had the manager side meanwhile.
bool reservationResponsablePerdue();

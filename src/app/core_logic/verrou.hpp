#pragma once

/// The lock file of the data folder: it holds nothing; its byte ranges are the data lock and
/// the claims of the sessions, POSIX record locks that the kernel drops with the process
/// (so they also hold on a network file system that has them).
inline constexpr const char* FICHIER_VERROU = "donnee/.verrou";

/// Opens the lock file, completes or drops an interrupted save, and removes what sessions
/// that ended left behind: temporary files, and the waiting checkouts of client numbers that
/// no session holds any more. Without a data folder, or
/// where no save could succeed anyway (a folder this run may not write, a read-only file
/// system), the run goes on without locks. Returns 0, or the errno that keeps the data from
/// being locked: the run must then stop.
int ouvrirDonnees();

/// Claims the manager side for this session: false when another session holds it.
bool reserverResponsable();
/// Claims a client number for this session: false when another session holds it.
bool reserverClient(int numClient);

/// True when locks are in force (a data folder this run may write).
bool verrousActifs();
/// True when another session holds the claim of this client number.
bool clientEnVisite(int numClient);

/// Holds the data lock while alive, so that loads and saves of sessions never interleave; an
/// interrupted save found on taking it is completed or dropped first.
class VerrouDonnees {
   public:
    /// Exclusive, for a load or a save.
    VerrouDonnees();
    /// Shared with other readers of what the last save left (no load, no save): nothing
    /// interrupted is completed.
    struct Partage {};
    explicit VerrouDonnees(Partage);
    ~VerrouDonnees();
    VerrouDonnees(const VerrouDonnees&) = delete;
    VerrouDonnees& operator=(const VerrouDonnees&) = delete;
    /// 0 when the lock is held (or no lock is in force), else the errno of the failure.
    int erreur() const { return erreur_; }

   private:
    int erreur_ = 0;
    bool pris_ = false;
};

/// Releases the claim of a client number that this session holds.
void libererClient(int numClient);

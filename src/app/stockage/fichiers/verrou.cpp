#include "verrou.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <set>

#include "fichier.hpp"
#include "sortie.hpp"

// A client number's claim is a byte past 2^31: off_t must be 64 bits wide.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// Byte 0 is the data lock, byte 1 the manager's claim; each client number has a byte of
// its own after them.
constexpr off_t OCTET_DONNEES = 0;
constexpr off_t OCTET_RESPONSABLE = 1;
constexpr off_t PREMIER_OCTET_CLIENT = 2;
// A lock file replaced again at each try is someone's attack, not a race.
constexpr int ESSAIS_MAX = 16;
// A till that waits longer than this for the data lock says so, once.
constexpr auto ATTENTE_SIGNALEE = std::chrono::seconds(2);
// While waiting, the timer that interrupts the wait to look at the clock.
constexpr suseconds_t INTERVALLE_REVEIL_US = 100'000;

int descripteur = -1;  // the lock file, open for the whole run; -1: no lock in force
// Where no lock is in force, the lock file open for reading if it may be: the loads then
// take the data lock shared, so that they never see a save half done.
int lecture = -1;
dev_t peripherique;  // and its identity, to tell when donnee/.verrou is another file
ino_t inode;
std::set<off_t> reservations;    // the claims held, taken again on a new lock file
std::set<off_t> perdues;         // claims held across a replaced lock file: never trusted
bool gardeParOuverture = false;  // ouvrirDonnees's lock, kept for the first loads
bool donneesTenues = false;      // the data lock is held, taken again on a new lock file
int verrouPerdu = 0;  // errno of a lock file that could not be opened again: no lock holds

// Opens donnee/.verrou, created if missing with the group's access to the data: 0, -1 when
// no lock can be in force, or the errno of the failure.
int ouvrirVerrou() {
    constexpr int MODE = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(FICHIER_VERROU, MODE);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        const int absent = errno;
        struct stat dossier {};
        if (stat(DOSSIER_DONNEES, &dossier) != 0 || !S_ISDIR(dossier.st_mode)) return -1;
        if (absent == ENOTDIR) return ENOTDIR;
        // Made whole before it is in place: a kill never leaves one that other accounts of
        // the shop's group cannot open. Its temporary is made without the lock, so the
        // leftover sweep of a session starting meanwhile may remove it: then that session
        // holds a lock on the lock file another one made, which is opened.
        int erreur = ENOENT;
        for (int essai = 0; essai < ESSAIS_MAX && erreur == ENOENT; ++essai) {
            erreur = creerFichierPartage(FICHIER_VERROU);
            struct stat fait {};
            if (erreur == ENOENT && lstat(FICHIER_VERROU, &fait) == 0) erreur = EEXIST;
        }
        if (erreur != 0 && erreur != EEXIST) return erreur;
        fd = open(FICHIER_VERROU, MODE);
    }
    if (fd < 0) return errno;
    struct stat etat {};
    if (fstat(fd, &etat) != 0 || !S_ISREG(etat.st_mode)) {
        close(fd);
        return EINVAL;
    }
    descripteur = fd;
    peripherique = etat.st_dev;
    inode = etat.st_ino;
    return 0;
}

void reveiller(int) {}  // only interrupts the wait

// Takes a lock, waiting while another session holds it. Past ATTENTE_SIGNALEE one line says
// why the till does not answer, and the wait goes on. A timer interrupts the wait to look at
// the clock, at intervals past its first expiry, so that one that expired just before the
// wait began is never the only one; a lock found free costs the same single call.
int attendre(int fd, struct flock& verrou) {
    struct sigaction action {};
    struct sigaction ancienneAction {};
    action.sa_handler = reveiller;  // no SA_RESTART: the wait returns EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &ancienneAction);
    sigset_t alarme, ancienMasque;
    sigemptyset(&alarme);
    sigaddset(&alarme, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarme, &ancienMasque);
    const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(ATTENTE_SIGNALEE);
    itimerval minuterie{{0, INTERVALLE_REVEIL_US}, {secondes.count(), 0}}, ancienneMinuterie{};
    setitimer(ITIMER_REAL, &minuterie, &ancienneMinuterie);
    const auto debut = std::chrono::steady_clock::now();
    bool signale = false;
    int echec = 0;
    while (fcntl(fd, F_SETLKW, &verrou) != 0) {
        if (errno != EINTR) {
            echec = errno;
            break;
        }
        if (!signale && std::chrono::steady_clock::now() - debut >= ATTENTE_SIGNALEE) {
            signale = true;
            const itimerval arret{};
            setitimer(ITIMER_REAL, &arret, nullptr);
            erreur("En attente des données, tenues par une autre session…\n");
        }
    }
    setitimer(ITIMER_REAL, &ancienneMinuterie, nullptr);
    sigprocmask(SIG_SETMASK, &ancienMasque, nullptr);
    sigaction(SIGALRM, &ancienneAction, nullptr);
    return echec;
}

// The lock on one byte of the lock file, each byte standing for one holder.
struct flock unOctet(short type, off_t octet) {
    struct flock verrou {};
    verrou.l_type = type;
    verrou.l_whence = SEEK_SET;
    verrou.l_start = octet;
    verrou.l_len = 1;
    return verrou;
}

int poserSur(short type, off_t octet, bool attendreLibre) {
    struct flock verrou = unOctet(type, octet);
    if (attendreLibre) return attendre(descripteur, verrou);
    while (fcntl(descripteur, F_SETLK, &verrou) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Job-control stops are held back while the data lock is held, so that a till stopped at
// its terminal never keeps the others waiting: they take effect once it is released.
sigset_t masqueAvantDonnees;
bool arretsRetenus = false;

void retenirArrets() {
    if (arretsRetenus) return;
    sigset_t arrets;
    sigemptyset(&arrets);
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&arrets, signal);
    sigprocmask(SIG_BLOCK, &arrets, &masqueAvantDonnees);
    arretsRetenus = true;
}

void libererArrets() {
    if (!arretsRetenus) return;
    arretsRetenus = false;
    sigprocmask(SIG_SETMASK, &masqueAvantDonnees, nullptr);
}

bool memeFichier() {
    struct stat etat {};
    return lstat(FICHIER_VERROU, &etat) == 0 && etat.st_dev == peripherique && etat.st_ino == inode;
}

// Takes a lock, on the file that is donnee/.verrou once it is taken: a lock file removed or
// replaced meanwhile is opened again, with this session's claims.
int poser(short type, off_t octet, bool attendre) {
    if (verrouPerdu != 0) return verrouPerdu;
    if (descripteur < 0) return 0;
    for (int essai = 0; essai < ESSAIS_MAX; ++essai) {
        if (const int erreur = poserSur(type, octet, attendre)) return erreur;
        if (memeFichier()) return 0;
        close(descripteur);  // drops every lock of this process on it
        descripteur = -1;
        if (const int erreur = ouvrirVerrou()) return verrouPerdu = erreur < 0 ? ENOENT : erreur;
        // While this session held them on a file that was no longer donnee/.verrou, another
        // session may have taken them on the new one and used them: they are lost, even
        // where they can be taken again now (which only keeps newcomers out).
        for (off_t reservation : reservations) {
            perdues.insert(reservation);
            poserSur(F_WRLCK, reservation, false);
        }
        if (donneesTenues && octet != OCTET_DONNEES) poserSur(F_WRLCK, OCTET_DONNEES, true);
    }
    return verrouPerdu = ESTALE;
}

void lacher(off_t octet) {
    struct flock verrou = unOctet(F_UNLCK, octet);
    fcntl(descripteur, F_SETLK, &verrou);  // cannot fail on a lock this process holds
    if (octet == OCTET_DONNEES) {
        donneesTenues = false;
        libererArrets();
    }
}

// Takes the data lock, waiting for it, with the stops held back until it is released.
int prendreDonnees() {
    retenirArrets();
    const int erreur = poser(F_WRLCK, OCTET_DONNEES, true);
    donneesTenues = erreur == 0;
    if (!donneesTenues) libererArrets();
    return erreur;
}

off_t octetClient(int numClient) {
    return PREMIER_OCTET_CLIENT + (static_cast<off_t>(numClient) - INT_MIN);
}

bool reserver(off_t octet) {
    if (poser(F_WRLCK, octet, false) != 0) return false;
    if (descripteur >= 0) reservations.insert(octet);
    return true;
}

// Where the lock file cannot be opened, no save could succeed anyway when the folder is on
// a read-only file system or not writable by this run.
bool aucuneSauvegardePossible(int erreur) {
    if (erreur == EROFS) return true;
    return (erreur == EACCES || erreur == EPERM) &&
           faccessat(AT_FDCWD, DOSSIER_DONNEES, W_OK | X_OK, AT_EACCESS) != 0;
}

// Without locks, what is read may be half a commit while a record waits.
int sansVerrou() {
    return intentionEnAttente() ? INTENTION_EN_ATTENTE : 0;
}

// The lock file opened for reading, for a session that cannot lock it for writing.
void ouvrirPourLire() {
    if (lecture >= 0) return;
    const int fd = open(FICHIER_VERROU, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat etat {};
    if (fd >= 0 && fstat(fd, &etat) == 0 && S_ISREG(etat.st_mode))
        lecture = fd;
    else if (fd >= 0)
        close(fd);
}

// Takes or releases the data lock shared, on the lock file open for reading.
int partager(short type) {
    struct flock verrou = unOctet(type, OCTET_DONNEES);
    if (type == F_UNLCK) return fcntl(lecture, F_SETLK, &verrou) == 0 ? 0 : errno;
    return attendre(lecture, verrou);
}

// Without the exclusive lock: the loads wait for a save in progress where the lock file
// can be read, and nothing is read while a commit record waits.
int lireSansVerrou() {
    ouvrirPourLire();
    if (lecture < 0) return sansVerrou();
    retenirArrets();
    const int erreur = partager(F_RDLCK);
    if (erreur != 0) {
        libererArrets();
        return erreur;
    }
    const int attente = sansVerrou();
    partager(F_UNLCK);
    libererArrets();
    return attente;
}

}  // namespace

int ouvrirDonnees() {
    if (const int erreur = ouvrirVerrou())
        return erreur < 0 || aucuneSauvegardePossible(erreur) ? lireSansVerrou() : erreur;
    int erreur = prendreDonnees();
    retenirSorties();
    if (erreur == 0) erreur = reprendreEnregistrement();
    if (erreur == 0) {
        retirerRestes();
        gardeParOuverture = true;
        return 0;
    }
    if (donneesTenues) lacher(OCTET_DONNEES);
    libererSorties();
    return erreur;
}

void lacherDonnees() {
    if (!gardeParOuverture) return;
    gardeParOuverture = false;
    lacher(OCTET_DONNEES);
    libererSorties();
}

bool reserverResponsable() {
    return reserver(OCTET_RESPONSABLE);
}

bool reserverClient(int numClient) {
    return reserver(octetClient(numClient));
}

bool verrousActifs() {
    return descripteur >= 0 || verrouPerdu != 0;
}

bool clientEnVisite(int numClient) {
    if (descripteur < 0) return false;
    struct flock verrou = unOctet(F_WRLCK, octetClient(numClient));
    return fcntl(descripteur, F_GETLK, &verrou) == 0 && verrou.l_type != F_UNLCK;
}

VerrouDonnees::VerrouDonnees() {
    if (descripteur < 0 && verrouPerdu == 0) {
        if (lecture >= 0) {
            retenirArrets();
            partage_ = partager(F_RDLCK) == 0;
            if (!partage_) libererArrets();
            retenirSorties();
        }
        erreur_ = sansVerrou();
        return;
    }
    pris_ = true;
    if (gardeParOuverture) {  // taken and recovered already
        gardeParOuverture = false;
        retenirSorties();
        return;
    }
    // Nothing is held back while it waits: the waiting line goes out at once.
    erreur_ = prendreDonnees();
    retenirSorties();
    pris_ = erreur_ == 0;
    if (pris_) erreur_ = reprendreEnregistrement();
}

VerrouDonnees::~VerrouDonnees() {
    if (pris_) lacher(OCTET_DONNEES);
    if (partage_) {
        partager(F_UNLCK);
        libererArrets();
    }
    libererSorties();
}

void libererClient(int numClient) {
    const off_t octet = octetClient(numClient);
    reservations.erase(octet);  // never taken again on a new lock file
    perdues.erase(octet);
    poser(F_UNLCK, octet, false);
}

bool reservationResponsablePerdue() {
    return perdues.count(OCTET_RESPONSABLE) != 0;
}

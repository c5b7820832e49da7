#include "verrou.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "fichier.hpp"

namespace {

// Byte 0 is the data lock, byte 1 the manager's claim; each client number has a byte of
// its own after them.
constexpr off_t OCTET_DONNEES = 0;
constexpr off_t OCTET_RESPONSABLE = 1;
constexpr off_t PREMIER_OCTET_CLIENT = 2;

int descripteur = -1;  // the lock file, open for the whole run; -1: no lock in force

int poser(short type, off_t octet, bool attendre) {
    if (descripteur < 0) return 0;
    struct flock verrou {};
    verrou.l_type = type;
    verrou.l_whence = SEEK_SET;
    verrou.l_start = octet;
    verrou.l_len = 1;
    while (fcntl(descripteur, attendre ? F_SETLKW : F_SETLK, &verrou) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

off_t octetClient(int numClient) {
    return PREMIER_OCTET_CLIENT + (static_cast<off_t>(numClient) - INT_MIN);
}

bool reserver(off_t octet) {
    return poser(F_WRLCK, octet, false) == 0;
}

// Where the lock file cannot be opened, no save could succeed anyway when the folder is on
// a read-only file system or not writable by this run.
bool aucuneSauvegardePossible(int erreur) {
    if (erreur == EROFS) return true;
    return (erreur == EACCES || erreur == EPERM) &&
           faccessat(AT_FDCWD, DOSSIER_DONNEES, W_OK | X_OK, AT_EACCESS) != 0;
}

}  // namespace

int ouvrirDonnees() {
    struct stat etat {};
    if (stat(DOSSIER_DONNEES, &etat) != 0 || !S_ISDIR(etat.st_mode)) return 0;
    const int fd = open(FICHIER_VERROU, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return aucuneSauvegardePossible(errno) ? 0 : errno;
    if (fstat(fd, &etat) != 0 || !S_ISREG(etat.st_mode)) {
        close(fd);
        return EINVAL;
    }
    descripteur = fd;
    const VerrouDonnees verrou;
    if (verrou.erreur() != 0) return verrou.erreur();
    retirerRestes();
    for (int numClient : demandesEnAttente())
        if (!clientEnVisite(numClient))
            unlink((PREFIXE_DEMANDE + std::to_string(numClient)).c_str());
    return 0;
}

bool reserverResponsable() {
    return reserver(OCTET_RESPONSABLE);
}

bool reserverClient(int numClient) {
    return reserver(octetClient(numClient));
}

bool verrousActifs() {
    return descripteur >= 0;
}

bool clientEnVisite(int numClient) {
    if (descripteur < 0) return false;
    struct flock verrou {};
    verrou.l_type = F_WRLCK;
    verrou.l_whence = SEEK_SET;
    verrou.l_start = octetClient(numClient);
    verrou.l_len = 1;
    return fcntl(descripteur, F_GETLK, &verrou) == 0 && verrou.l_type != F_UNLCK;
}

VerrouDonnees::VerrouDonnees() {
    if (descripteur < 0) return;
    erreur_ = poser(F_WRLCK, OCTET_DONNEES, true);
    pris_ = erreur_ == 0;
    if (pris_) erreur_ = reprendreEnregistrement();
}

VerrouDonnees::VerrouDonnees(Partage) {
    if (descripteur < 0) return;
    erreur_ = poser(F_RDLCK, OCTET_DONNEES, true);
    pris_ = erreur_ == 0;
}

VerrouDonnees::~VerrouDonnees() {
    if (pris_) poser(F_UNLCK, OCTET_DONNEES, false);
}

void libererClient(int numClient) {
    poser(F_UNLCK, octetClient(numClient), false);
}

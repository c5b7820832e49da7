#include "fichier.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sortie.hpp"

namespace {

std::string dossierDe(const std::string& chemin) {
    const auto barre = chemin.rfind('/');
    return barre == std::string::npos ? "." : chemin.substr(0, barre);
}

mode_t masqueCourant() {
    const mode_t masque = umask(0);
    umask(masque);
    return masque;
}

bool ecrireTout(int fd, const std::string& contenu) {
    std::size_t ecrit = 0;
    while (ecrit < contenu.size()) {
        const ssize_t n = write(fd, contenu.data() + ecrit, contenu.size() - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        ecrit += static_cast<std::size_t>(n);
    }
    return true;
}

bool lireFichier(const char* chemin, std::string& contenu) {
    const int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char bloc[1 << 16];
    ssize_t n;
    while ((n = read(fd, bloc, sizeof bloc)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) contenu.append(bloc, static_cast<std::size_t>(n));
    const int erreurLecture = errno;
    close(fd);
    errno = erreurLecture;
    return n == 0;
}

// A hard link keeps the old content without copying it; where the file system has no
// links, the bytes are copied.
bool conserverCopie(const char* chemin) {
    const std::string copie = std::string(chemin) + ".bak";
    const std::string lien = copie + ".tmp";
    unlink(lien.c_str());
    if (link(chemin, lien.c_str()) == 0) {
        if (rename(lien.c_str(), copie.c_str()) == 0) return true;
        const int e = errno;
        unlink(lien.c_str());
        errno = e;
        return false;
    }
    std::string ancien;
    return lireFichier(chemin, ancien) && remplacerFichier(copie.c_str(), ancien, false);
}

void synchroniserDossier(const std::string& dossier) {
    const int fd = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool remplacerFichier(const char* chemin, const std::string& contenu, bool conserverAncien,
                      mode_t mode) {
    if (conserverAncien && access(chemin, F_OK) == 0) {
        if (!conserverCopie(chemin)) return false;
        erreur("Attention : l'ancien contenu de %s est conservé dans %s.bak\n", chemin, chemin);
    }
    std::string temporaire = std::string(chemin) + ".XXXXXX";
    const int fd = mkstemp(temporaire.data());
    if (fd < 0) return false;
    bool reussi =
        fchmod(fd, mode & ~masqueCourant()) == 0 && ecrireTout(fd, contenu) && fsync(fd) == 0;
    int raison = errno;
    if (close(fd) != 0 && reussi) reussi = false, raison = errno;
    if (reussi && rename(temporaire.c_str(), chemin) != 0) reussi = false, raison = errno;
    if (!reussi) {
        unlink(temporaire.c_str());
        errno = raison;
        return false;
    }
    // The new content is in place; this only makes the rename itself durable.
    synchroniserDossier(dossierDe(chemin));
    return true;
}

bool enregistrerTable(const char* chemin, const std::string& contenu, bool conserverAncien) {
    std::string actuel;
    if (!conserverAncien && lireFichier(chemin, actuel) && actuel == contenu) return true;
    return remplacerFichier(chemin, contenu, conserverAncien);
}

int chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein, bool& incomplet,
                           const std::function<Lu(Lecteur&)>& lireUn,
                           const std::function<void(int)>& stocker) {
    incomplet = false;
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    struct stat etat;
    if (fd >= 0 && fstat(fd, &etat) == 0 && S_ISDIR(etat.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        incomplet = errno != ENOENT;  // a missing file holds nothing to lose
        return -1;
    }
    Lecteur lecteur(fd);
    int n = 0;
    for (;;) {
        if (n == tPhysique && !signalerPlein) {
            incomplet = !lecteur.finAtteinte() || lecteur.enErreur();
            break;
        }
        const Lu lu = lireUn(lecteur);
        if (lu == Lu::fin && !lecteur.enErreur()) break;
        if (lu != Lu::valeur) {
            erreur("Attention : %s illisible après %d entrée(s), la suite est ignorée.\n", chemin,
                   n);
            incomplet = true;
            break;
        }
        if (n == tPhysique) {
            erreur("Tableau plein");
            incomplet = true;
            break;
        }
        stocker(n++);
    }
    close(fd);
    return n;
}

Verrou verrouillerDonnees() {
    const int fd = open(DOSSIER_DONNEES, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Verrou::impossible;
    // The descriptor stays open on success: the lock lasts as long as the program.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Verrou::pris;
    const bool occupe = errno == EWOULDBLOCK;
    close(fd);
    return occupe ? Verrou::occupe : Verrou::impossible;
}

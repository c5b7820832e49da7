/*
 * Opens data files without blocking and turns them into a Chargement, through one loop shared by
 * files and bytes already in memory. The caller supplies two callbacks: lireUn parses a record
 * from the Lecteur, and stocker puts the parsed record at an index. The loop decides when to stop
 * and whether the source held more than was kept.
 */
#include "chargement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int erreurNonReguliere(const struct stat& etat) {
    return S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
}

// Appends to contenu without clearing it; after a failed read, the bytes obtained before the
// failure remain there.
int lireFichier(const std::string& chemin, std::string& contenu) {
    const int fd = ouvrirDonnee(chemin.c_str());
    if (fd < 0) return errno;
    char bloc[1 << 16];
    ssize_t n;
    while ((n = read(fd, bloc, sizeof bloc)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) contenu.append(bloc, static_cast<std::size_t>(n));
    // Taken before close, which may overwrite errno.
    const int erreur = n < 0 ? errno : 0;
    close(fd);  // only read: its close loses nothing
    return erreur;
}

int ouvrirDonnee(const char* chemin) {
    // Non-blocking, so that a FIFO in place of the file cannot hang the program; a regular
    // file, the only kind kept, reads alike either way.
    const int fd = open(chemin, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat etat {};
    int erreur = fstat(fd, &etat) != 0 ? errno : 0;
    if (erreur == 0 && !S_ISREG(etat.st_mode)) erreur = erreurNonReguliere(etat);
    if (erreur == 0) return fd;
    close(fd);
    // Set again after close, so that the caller sees why the file was refused and not what close
    // left in errno.
    errno = erreur;
    return -1;
}

namespace {

Chargement charger(Lecteur& lecteur, int tPhysique, bool signalerPlein,
                   const std::function<Lu(Lecteur&)>& lireUn,
                   const std::function<void(int)>& stocker) {
    Chargement chargement;
    int& n = chargement.nombre;
    for (;;) {
        // Table full and no extra record wanted: trailing whitespace alone still counts as a
        // complete load. finAtteinte must run first, since it may trigger the very read whose
        // failure enErreur tells.
        if (n == tPhysique && !signalerPlein) {
            chargement.incomplet = !lecteur.finAtteinte() || lecteur.enErreur();
            break;
        }
        const Lu lu = lireUn(lecteur);
        if (lecteur.enErreur()) break;  // a failed read is no end of file
        if (lu == Lu::fin) break;
        if (lu != Lu::valeur) {
            chargement.illisible = chargement.incomplet = true;
            break;
        }
        // Reached only with signalerPlein. With a capacity of 100, a valid 101st record is parsed
        // but not stored: nombre stays 100 and plein is set. A malformed 101st sets illisible
        // instead, by the test above.
        if (n == tPhysique) {
            chargement.plein = chargement.incomplet = true;
            break;
        }
        // stocker receives the index before the increment, so records fill 0 to nombre - 1 without
        // gaps.
        stocker(n++);
    }
    if (lecteur.enErreur()) {
        chargement.erreur = lecteur.erreurLecture();
        chargement.incomplet = true;
    }
    return chargement;
}

}  // namespace

Chargement chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein,
                                  const std::function<Lu(Lecteur&)>& lireUn,
                                  const std::function<void(int)>& stocker) {
    const int fd = ouvrirDonnee(chemin);
    if (fd < 0) {
        Chargement chargement;
        chargement.erreur = errno;
        chargement.incomplet = errno != ENOENT;  // a missing file holds nothing to lose
        return chargement;
    }
    Lecteur lecteur(fd);
    // The reader only borrows the descriptor, which is why it is closed here.
    const Chargement chargement = charger(lecteur, tPhysique, signalerPlein, lireUn, stocker);
    close(fd);  // only read: its close loses nothing
    return chargement;
}

Chargement chargerOctets(std::string_view octets, int tPhysique, bool signalerPlein,
                         const std::function<Lu(Lecteur&)>& lireUn,
                         const std::function<void(int)>& stocker) {
    Lecteur lecteur(octets);
    return charger(lecteur, tPhysique, signalerPlein, lireUn, stocker);
}

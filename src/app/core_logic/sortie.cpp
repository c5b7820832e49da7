/*
 * Routes standard output through a custom stdio stream whose writer remembers the first failure
 * and then discards output, so that one warning at exit replaces an error check after each print.
 * Messages for the error stream flush that buffered stream first, so the two outputs stay in
 * order. installerSortie must run before anything is printed, since it replaces stdout and sets
 * its buffer.
 */
#include "sortie.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fichier.hpp"

namespace {

int erreurSortie = 0;  // errno of the first failed write on standard output

// Loops because write may take only part of the bytes. After the first real error the loop is
// skipped on later calls too, so the errno kept is the one that began the trouble.
ssize_t ecrireSortie(void*, const char* octets, size_t taille) {
    size_t ecrit = 0;
    while (erreurSortie == 0 && ecrit < taille) {
        const ssize_t n = write(STDOUT_FILENO, octets + ecrit, taille - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            erreurSortie = errno;
        else
            ecrit += static_cast<size_t>(n);
    }
    // What cannot be written is dropped: the stream itself never fails.
    return static_cast<ssize_t>(taille);
}

void signalerErreurSortie() {
    // The last buffered bytes reach write only here, so the flush must come before the test or
    // their failure would go untold.
    std::fflush(stdout);
    if (erreurSortie != 0)
        std::fprintf(stderr, "Attention : écriture impossible sur la sortie standard (%s).\n",
                     std::strerror(erreurSortie));
}

}  // namespace

void installerSortie() {
    // Static because the stream goes on using this buffer until the process exits, long after this
    // function has returned.
    static char tampon[1 << 16];
    cookie_io_functions_t fonctions{};
    fonctions.write = ecrireSortie;
    if (FILE* flux = fopencookie(nullptr, "w", fonctions)) {
        stdout = flux;
        std::atexit(signalerErreurSortie);
    }
    std::setvbuf(stdout, tampon, _IOFBF, sizeof tampon);
}

void erreur(const char* format, ...) {
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void erreurSysteme(const char* appel) {
    std::fflush(stdout);
    std::perror(appel);
}

void ajouterFormat(std::string& texte, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copie;
    // The measuring call uses up the argument list it is given, so it gets a copy and the original
    // stays fit for the second call.
    va_copy(copie, arguments);
    const int longueur = std::vsnprintf(nullptr, 0, format, copie);
    va_end(copie);
    if (longueur > 0) {
        const std::size_t debut = texte.size();
        // One byte more than the text, for the terminating zero that vsnprintf writes; pop_back
        // then drops it. Adding 3 characters to "ab" resizes to 6 and ends at 5.
        texte.resize(debut + static_cast<std::size_t>(longueur) + 1);
        std::vsnprintf(texte.data() + debut, static_cast<std::size_t>(longueur) + 1, format,
                       arguments);
        texte.pop_back();
    }
    va_end(arguments);
}

void signalerChargement(const char* chemin, const Chargement& chargement) {
    if (chargement.illisible)
        erreur("Attention : %s illisible après %d entrée(s), la suite est ignorée.\n", chemin,
               chargement.nombre);
    else if (chargement.plein)
        erreur("Tableau plein");
}

void signalerCopies(const std::vector<std::string>& chemins) {
    for (const std::string& chemin : chemins)
        erreur("Attention : l'ancien contenu de %s est conservé dans %s.bak\n", chemin.c_str(),
               chemin.c_str());
}

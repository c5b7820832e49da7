/*
 * Carries the program's output and error text, and can hold both back in one ordered list between
 * retenirSorties and libererSorties. Standard output is a custom stream ending in ecrireSortie,
 * which either queues the bytes or writes them; error text goes through ecrireErreur, which makes
 * the same choice. Both paths share retenue and retenus. An exit handler releases what is still
 * held and tells the first write failure.
 */
#include "sortie.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chargement.hpp"

namespace {

int erreurSortie = 0;  // errno of the first failed write on standard output

// What is kept while the data lock is held, in order: (descriptor, bytes).
bool retenue = false;
std::vector<std::pair<int, std::string>> retenus;

// Consecutive bytes for the same descriptor join one entry; a new entry starts only when the
// stream changes, which is what preserves the interleaving of the two.
void retenir(int fd, const char* octets, size_t taille) {
    if (retenus.empty() || retenus.back().first != fd) retenus.emplace_back(fd, "");
    retenus.back().second.append(octets, taille);
}

ssize_t ecrireSortie(void*, const char* octets, size_t taille) {
    if (retenue) {
        retenir(STDOUT_FILENO, octets, taille);
        return static_cast<ssize_t>(taille);
    }
    // After a first failure nothing more is tried, so erreurSortie keeps the errno of the original
    // cause.
    if (erreurSortie == 0 && !ecrireTout(STDOUT_FILENO, {octets, taille})) erreurSortie = errno;
    // What cannot be written is dropped: the stream itself never fails.
    return static_cast<ssize_t>(taille);
}

void signalerErreurSortie() {
    // Must precede the flush: held text is older than what still sits in the stdout buffer.
    libererSorties();  // nothing kept is lost, even by an exit under the lock
    std::fflush(stdout);
    if (erreurSortie != 0)
        std::fprintf(stderr, "Attention : écriture impossible sur la sortie standard (%s).\n",
                     std::strerror(erreurSortie));
}

}  // namespace

void installerSortie() {
    static char tampon[1 << 16];
    cookie_io_functions_t fonctions{};
    fonctions.write = ecrireSortie;
    if (FILE* flux = fopencookie(nullptr, "w", fonctions)) {
        stdout = flux;
        std::atexit(signalerErreurSortie);
    }
    // Also applies when fopencookie failed: the ordinary stdout then stays in use with this
    // buffer, but without holding back or a report at exit.
    std::setvbuf(stdout, tampon, _IOFBF, sizeof tampon);
}

namespace {

// Formats into texte; vajouterFormat is ajouterFormat with a va_list.
void vajouterFormat(std::string& texte, const char* format, va_list arguments) {
    va_list copie;
    va_copy(copie, arguments);
    // A first pass into no buffer only measures. Zero (nothing to add) or a negative result (a
    // format error) leaves texte unchanged.
    const int longueur = std::vsnprintf(nullptr, 0, format, copie);
    va_end(copie);
    if (longueur > 0) {
        const std::size_t debut = texte.size();
        texte.resize(debut + static_cast<std::size_t>(longueur) + 1);
        std::vsnprintf(texte.data() + debut, static_cast<std::size_t>(longueur) + 1, format,
                       arguments);
        texte.pop_back();
    }
}

// Error-stream text, after standard output so far.
void ecrireErreur(const std::string& texte) {
    // While output is held, this flush ends in retenir, so earlier standard output is queued ahead
    // of this message.
    std::fflush(stdout);
    if (retenue)
        retenir(STDERR_FILENO, texte.data(), texte.size());
    else
        std::fputs(texte.c_str(), stderr);
}

}  // namespace

void retenirSorties() {
    retenue = true;
}

void libererSorties() {
    if (!retenue) return;
    // Cleared before the loop: otherwise ecrireSortie would queue the text again, growing the list
    // being walked.
    retenue = false;
    for (const auto& [fd, texte] : retenus) {
        // Calls the writer directly, not through stdout, whose buffer may hold newer text that
        // would otherwise go out ahead of this.
        if (fd == STDOUT_FILENO)
            ecrireSortie(nullptr, texte.data(), texte.size());
        else
            std::fwrite(texte.data(), 1, texte.size(), stderr);
    }
    retenus.clear();
}

void erreur(const char* format, ...) {
    std::string texte;
    va_list arguments;
    va_start(arguments, format);
    vajouterFormat(texte, format, arguments);
    va_end(arguments);
    ecrireErreur(texte);
}

void erreurSysteme(const char* appel) {
    // Read first, because building the string or flushing standard output may change errno.
    const int numero = errno;  // perror's text, kept like any other
    ecrireErreur(std::string(appel) + ": " + std::strerror(numero) + "\n");
}

void ajouterFormat(std::string& texte, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vajouterFormat(texte, format, arguments);
    va_end(arguments);
}

// On false, errno is still that of the failed write and part of the bytes may already be out. A
// short write continues from where it stopped.
bool ecrireTout(int fd, std::string_view octets) {
    std::size_t ecrit = 0;
    while (ecrit < octets.size()) {
        const ssize_t n = write(fd, octets.data() + ecrit, octets.size() - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        ecrit += static_cast<std::size_t>(n);
    }
    return true;
}

void signalerChargement(const char* chemin, const Chargement& chargement) {
    // A text supplied by the store wins over the flags. It is passed as an argument and not as the
    // format, so that a "%" in it prints literally.
    if (!chargement.texte.empty())
        erreur("%s", chargement.texte.c_str());
    else if (chargement.illisible)
        erreur("Attention : %s illisible après %d entrée(s), la suite est ignorée.\n", chemin,
               chargement.nombre);
    else if (chargement.plein)
        erreur("Tableau plein");
}

void signalerEnregistrementIncertain(int numero) {
    erreur("Attention : l'enregistrement n'est peut-être pas encore sûr sur le disque (%s).\n",
           std::strerror(numero));
}

void signalerCopies(const std::vector<std::string>& chemins) {
    for (const std::string& chemin : chemins)
        erreur("Attention : l'ancien contenu de %s est conservé dans %s.bak\n", chemin.c_str(),
               chemin.c_str());
}

// Appends the closure of a day to the ledger of donnee/ (started, with its key, when there is
// none), as the accounts' closure records it, without its refusals: a till's clock can then
// be put back into a closed day. Usage: cloturer AAAA-MM-JJ
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "comptes.hpp"
#include "donnees.hpp"
#include "ventes.hpp"

namespace {

bool ecrire(const char* chemin, const std::string& octets, int drapeaux, mode_t mode) {
    const int fd = open(chemin, O_WRONLY | O_CREAT | drapeaux, mode);
    const bool fait =
        fd >= 0 && write(fd, octets.data(), octets.size()) == static_cast<ssize_t>(octets.size());
    return fd >= 0 && close(fd) == 0 && fait;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    Journal journal;
    std::string message;
    if (ouvrirJournal(journal, message) != 0) return std::fputs(message.c_str(), stderr), 1;
    Comptes comptes;
    std::string cle = journal.cle, octets;
    if (journal.present()) {
        if (lireComptes(journal, comptes) != 0 || !comptes.bilan) return 1;
    } else {
        cle.resize(TAILLE_CLE);
        if (getrandom(cle.data(), cle.size(), 0) != static_cast<ssize_t>(cle.size()) ||
            !ecrire(FICHIER_CLE_VENTES, cle, O_EXCL, 0600))
            return 1;
        octets = ENTETE_VENTES;
    }
    std::string ligne;
    SuiteJournal suite = comptes.suite;
    if (composerCloture(comptes, argv[1], dateLocale(std::time(nullptr)), nomPoste(), cle, suite,
                        ligne) != 0)
        return 1;
    return ecrire(FICHIER_VENTES, octets + ligne + "\n", O_APPEND, 0644) ? 0 : 1;
}

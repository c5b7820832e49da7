#include "demarrage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fichier.hpp"
#include "sortie.hpp"

namespace {

constexpr int STATUT_USAGE = 2;

constexpr const char* AIDE =
    "Usage : magasin [-C DOSSIER]\n"
    "        magasin -h | -V\n"
    "Programme en console d'un petit magasin : côté responsable, protégé par un mot de\n"
    "passe (articles, clients, cagnottes, réductions), et côté client (panier contrôlé\n"
    "par le volume et la charge du véhicule, budget, cagnotte). Le programme demande\n"
    "d'abord l'interface, puis dialogue sur l'entrée et la sortie standard.\n"
    "\n"
    "Options :\n"
    "  -C, --dossier DOSSIER  travailler dans DOSSIER, comme si magasin y était lancé\n"
    "  -h, --help             afficher cette aide et terminer\n"
    "  -V, --version          afficher la version et terminer\n"
    "\n"
    "Les données sont dans le dossier donnee/ du dossier de travail : articles.txt,\n"
    "client.txt, promotion.txt et mdp.txt. Un jeu d'exemple est installé dans\n"
    "share/magasin/donnee sous le préfixe d'installation (/usr/share/magasin/donnee\n"
    "avec le paquet Debian) : copiez-le dans le dossier de la boutique.\n"
    "Manuel complet : man magasin\n";

/// Ends a run that only prints: its status tells whether the text was written.
int terminerAffichage(const char* texte) {
    if (std::fputs(texte, stdout) < 0 || std::fflush(stdout) != 0) {
        erreur("magasin : écriture impossible : %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int refuser(const char* format, const char* argument) {
    erreur(format, argument);
    erreur("Essayez « magasin --help ».\n");
    return STATUT_USAGE;
}

/// Whether argv[i] is the option courte or longue, which takes a value: glued (-CDOSSIER,
/// --dossier=DOSSIER) or the next argument, then consumed. valeur is nullptr when missing.
bool optionAvecValeur(int argc, char* argv[], int& i, const char* courte, const char* longue,
                      const char*& valeur) {
    const char* arg = argv[i];
    const std::size_t nCourte = std::strlen(courte), nLongue = std::strlen(longue);
    if (std::strcmp(arg, courte) == 0 || std::strcmp(arg, longue) == 0) {
        valeur = i + 1 < argc ? argv[++i] : nullptr;
    } else if (std::strncmp(arg, courte, nCourte) == 0) {
        valeur = arg + nCourte;
    } else if (std::strncmp(arg, longue, nLongue) == 0 && arg[nLongue] == '=') {
        valeur = arg + nLongue + 1;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<int> lireOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            return terminerAffichage(AIDE);
        }
        if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            return terminerAffichage("magasin " MAGASIN_VERSION "\n");
        }
        const char* dossier = nullptr;
        if (optionAvecValeur(argc, argv, i, "-C", "--dossier", dossier)) {
            if (dossier == nullptr) {
                return refuser("magasin : l'option « %s » demande un dossier\n", arg);
            }
            if (chdir(dossier) != 0) {
                erreur("magasin : impossible d'entrer dans le dossier « %s » : %s\n", dossier,
                       std::strerror(errno));
                return STATUT_USAGE;
            }
            continue;
        }
        return refuser("magasin : option inconnue « %s »\n", arg);
    }
    return std::nullopt;
}

void signalerDossierAbsent() {
    struct stat etat;
    if (stat(DOSSIER_DONNEES, &etat) == 0) {
        if (S_ISDIR(etat.st_mode)) return;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return;  // it may well be there: say nothing rather than something false
    }
    char dossier[PATH_MAX];
    if (getcwd(dossier, sizeof dossier) == nullptr) std::strcpy(dossier, ".");
    std::printf(
        "Attention : aucun dossier donnee/ dans %s ; lancez magasin depuis le dossier de la "
        "boutique ou avec -C DOSSIER (voir man magasin).\n",
        dossier);
}

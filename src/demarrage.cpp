#include "demarrage.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commandes.hpp"
#include "fichier.hpp"
#include "rapports.hpp"
#include "sortie.hpp"

namespace {

constexpr int STATUT_USAGE = 2;

constexpr const char* AIDE =
    "Usage : magasin [-C DOSSIER] [COMMANDE [ARGUMENT...]]\n"
    "        magasin -h | -V\n"
    "Programme en console d'un petit magasin : côté responsable, protégé par un mot de\n"
    "passe (articles, clients, cagnottes, réductions), et côté client (panier contrôlé\n"
    "par le volume et la charge du véhicule, budget, cagnotte). Sans commande, le\n"
    "programme demande d'abord l'interface, puis dialogue sur l'entrée et la sortie\n"
    "standard.\n"
    "\n"
    "Options :\n"
    "  -C, --dossier DOSSIER  travailler dans DOSSIER, comme si magasin y était lancé\n"
    "  -h, --help             afficher cette aide et terminer\n"
    "  -V, --version          afficher la version et terminer\n"
    "\n"
    "Commandes :\n"
    "  initialiser                créer donnee/ pour un nouveau magasin : tables vides et\n"
    "                             mot de passe du responsable\n"
    "  sauvegarder DOSSIER_CIBLE  copier les données dans\n"
    "                             DOSSIER_CIBLE/magasin-AAAAMMJJ-HHMMSS/\n"
    "  verifier                   vérifier le journal des ventes\n"
    "  ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] [--csv]\n"
    "                             chiffres des ventes par jour, ou export CSV pour la\n"
    "                             comptabilité\n"
    "\n"
    "Les données sont dans le dossier donnee/ du dossier de travail : articles.txt,\n"
    "client.txt, promotion.txt et mdp.txt. « magasin initialiser » les crée pour un\n"
    "nouveau magasin. Un jeu d'exemple est installé dans share/magasin/donnee sous le\n"
    "préfixe d'installation (/usr/share/magasin/donnee avec le paquet Debian).\n"
    "Manuel complet : man magasin\n";

constexpr const char* ESSAYEZ = "Essayez « magasin --help ».\n";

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
    erreur("%s", ESSAYEZ);
    return STATUT_USAGE;
}

constexpr option OPTIONS_LONGUES[] = {{"dossier", required_argument, nullptr, 'C'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};

/// The option getopt_long refused, as typed: a long one whole (getopt has passed it),
/// a short one as its letter.
std::string optionRefusee(char* argv[], int avant) {
    const char* precedent = argv[optind - 1];
    if (optind > avant && std::strncmp(precedent, "--", 2) == 0) return precedent;
    return std::string("-") + static_cast<char>(optopt);
}

int entrerDans(const char* dossier) {
    if (chdir(dossier) == 0) return 0;
    erreur("magasin : impossible d'entrer dans le dossier « %s » : %s\n", dossier,
           std::strerror(errno));
    return STATUT_USAGE;
}

/// A command word after the options, and the arguments after it.
struct Commande {
    const char* nom;
    const char* usage;  ///< the whole command as the usage line shows it
    int arguments;      ///< how many it takes; -1: the command checks them itself
    /// Runs it as a main: argv[0] is the word, so that getopt_long can read its options
    /// (after optind = 0) as it reads the program's.
    int (*lancer)(Depot& depot, int argc, char* argv[]);
};

int lancerInitialiser(Depot& depot, int, char*[]) {
    return initialiser(depot);
}

int lancerSauvegarder(Depot&, int, char* argv[]) {
    return sauvegarder(argv[1]);
}

// The sales reports read the arguments after their word themselves.
int lancerVerifier(Depot& depot, int argc, char* argv[]) {
    return commandeVerifier(depot, argc - 1, argv + 1);
}

int lancerVentes(Depot& depot, int argc, char* argv[]) {
    return commandeVentes(depot, argc - 1, argv + 1);
}

constexpr Commande COMMANDES[] = {
    {"initialiser", "initialiser", 0, lancerInitialiser},
    {"sauvegarder", "sauvegarder DOSSIER_CIBLE", 1, lancerSauvegarder},
    {"verifier", "verifier", -1, lancerVerifier},
    {"ventes", "ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] [--csv]", -1, lancerVentes},
};

}  // namespace

std::optional<int> lireOptions(int argc, char* argv[], int& suite) {
    opterr = 0;  // our own error lines, in French
    // "+": the options end at the first command word, whose own options stay for it.
    for (int avant = optind, lettre;
         (lettre = getopt_long(argc, argv, "+:C:hV", OPTIONS_LONGUES, nullptr)) != -1;
         avant = optind) {
        switch (lettre) {
            case 'h':
                return terminerAffichage(AIDE);
            case 'V':
                return terminerAffichage("magasin " MAGASIN_VERSION "\n");
            case 'C':
                if (entrerDans(optarg) != 0) return STATUT_USAGE;
                break;
            case ':':
                return refuser("magasin : l'option « %s » demande un dossier\n",
                               optionRefusee(argv, avant).c_str());
            default:
                return refuser("magasin : option inconnue « %s »\n",
                               optionRefusee(argv, avant).c_str());
        }
    }
    suite = optind;
    return std::nullopt;
}

int lancerCommande(Depot& depot, int argc, char* argv[]) {
    for (const Commande& commande : COMMANDES) {
        if (std::strcmp(argv[0], commande.nom) != 0) continue;
        if (commande.arguments >= 0 && argc - 1 != commande.arguments)
            return refuser("magasin : usage : magasin [-C DOSSIER] %s\n", commande.usage);
        return commande.lancer(depot, argc, argv);
    }
    return refuser("magasin : commande inconnue « %s »\n", argv[0]);
}

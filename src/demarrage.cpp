/*
 * Reads the program's command line and runs the command it names. Options are taken first, up to
 * the first command word: they may change the working directory, pick the base and the ticket
 * file, or end the run at once. The words that remain are looked up in one table, whose row tells
 * which store the command accepts, how many arguments it takes and which function starts it. The
 * store and any counted arguments are checked before the store is connected, so a mistyped command
 * is refused without opening anything. Small adapters then turn the table's common signature into
 * the call each command expects.
 */
#include "demarrage.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commandes.hpp"
#include "commandes_comptes.hpp"
#include "depot.hpp"
#include "donnees.hpp"
#include "rapports.hpp"
#include "reglages.hpp"
#include "sortie.hpp"

namespace {

// Shared by refused options, unknown commands, wrong argument counts and a directory that cannot
// be entered.
constexpr int STATUT_USAGE = 2;

// Written by hand, apart from the option and command tables: a new option or command has to be
// added here as well.
constexpr const char* AIDE =
    "Usage : magasin [-C DOSSIER] [--base CONNINFO] [COMMANDE [ARGUMENT...]]\n"
    "        magasin -h | -V\n"
    "Programme en console d'un petit magasin : côté responsable, protégé par un mot de\n"
    "passe (articles, clients, cagnottes, réductions), et côté client (panier contrôlé\n"
    "par le volume et la charge du véhicule, budget, cagnotte). Sans commande, le\n"
    "programme demande d'abord l'interface, puis dialogue sur l'entrée et la sortie\n"
    "standard.\n"
    "\n"
    "Options :\n"
    "  -C, --dossier DOSSIER  travailler dans DOSSIER, comme si magasin y était lancé\n"
    "      --base CONNINFO    les données dans une base PostgreSQL (chaîne de connexion\n"
    "                         ou URI de libpq ; aussi MAGASIN_BASE) au lieu de donnee/\n"
    "      --ticket FICHIER   écrire le ticket de chaque vente à la suite de FICHIER\n"
    "                         (imprimante, fichier d'impression ; aussi MAGASIN_TICKET)\n"
    "  -h, --help             afficher cette aide et terminer\n"
    "  -V, --version          afficher la version et terminer\n"
    "\n"
    "Commandes :\n"
    "  initialiser                créer donnee/ pour un nouveau magasin : tables vides et\n"
    "                             mot de passe du responsable\n"
    "  initialiser --mettre-a-jour\n"
    "                             avec --base : mettre le schéma de la base à jour\n"
    "  sauvegarder DOSSIER_CIBLE  copier les données dans\n"
    "                             DOSSIER_CIBLE/magasin-AAAAMMJJ-HHMMSS/\n"
    "  verifier [--archive FICHIER]\n"
    "                             vérifier le journal des ventes, ou seule l'archive\n"
    "                             d'un mois avec la clé du magasin\n"
    "  ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] [--csv [--lignes] | --html]\n"
    "                             chiffres des ventes par jour et par poste, TVA par\n"
    "                             taux ; export CSV pour la comptabilité (une ligne par\n"
    "                             vente ou avoir, ou par ligne de panier) ; page HTML\n"
    "  ticket NUMERO              réimprimer le ticket de la vente NUMERO (duplicata)\n"
    "  code NUMERO [--retirer]    donner un code secret au client NUMERO, ou le retirer\n"
    "  annuler NUMERO [--ticket FICHIER]\n"
    "                             annuler la vente NUMERO par un avoir (mot de passe du\n"
    "                             responsable), cagnotte du client rétablie\n"
    "  cloturer [AAAA-MM-JJ | --mois AAAA-MM | --annee AAAA]\n"
    "                             clôturer une journée (hier par défaut), un mois ou une\n"
    "                             année (mot de passe du responsable)\n"
    "  archiver AAAA-MM           écrire l'archive signée d'un mois clôturé,\n"
    "                             ./magasin-AAAA-MM.tar (mot de passe du responsable)\n"
    "  tva REFERENCE TAUX         taux de TVA de l'article REFERENCE (20, 5.5...),\n"
    "                             ou « - » : celui du magasin (réglage tva=)\n"
    "  libelle REFERENCE TEXTE    libellé de l'article REFERENCE (40 caractères),\n"
    "                             ou \"\" : aucun, sa référence en tient lieu\n"
    "  importer [DOSSIER]         avec --base : charger le dossier de données DOSSIER\n"
    "                             (./donnee par défaut) dans une base vide\n"
    "  exporter DOSSIER           avec --base : écrire DOSSIER/donnee/ depuis la base\n"
    "\n"
    "Les données sont dans le dossier donnee/ du dossier de travail : articles.txt,\n"
    "client.txt, promotion.txt et mdp.txt. « magasin initialiser » les crée pour un\n"
    "nouveau magasin. Un jeu d'exemple est installé dans share/magasin/donnee sous le\n"
    "préfixe d'installation (/usr/share/magasin/donnee avec le paquet Debian).\n"
    "Manuel complet : man magasin\n";

constexpr const char* ESSAYEZ = "Essayez « magasin --help ».\n";

/// Ends a run that only prints: its status tells whether the text was written.
int terminerAffichage(const char* texte) {
    // fputs takes the text as it is, so a percent sign in it would need no escaping.
    std::fputs(texte, stdout);
    return terminerSortie();
}

// The format must hold exactly one %s, for the argument, because it goes to erreur as a format.
// Returning the status lets a caller print the refusal and leave in a single return statement.
int refuser(const char* format, const char* argument) {
    erreur(format, argument);
    erreur("%s", ESSAYEZ);
    return STATUT_USAGE;
}

// --base has no letter: getopt_long hands it over as this value.
constexpr int OPTION_BASE = 256;
// Values above 255 cannot collide with an option letter or with the ':' and '?' that getopt_long
// returns, so one switch can handle them all.
constexpr int OPTION_TICKET = 257;

// The null flag pointers make getopt_long return the last field. The long forms that reuse 'C',
// 'h' and 'V' therefore reach the same cases as the short ones. The all-zero row marks the end and
// must stay last.
constexpr option OPTIONS_LONGUES[] = {{"dossier", required_argument, nullptr, 'C'},
                                      {"base", required_argument, nullptr, OPTION_BASE},
                                      {"ticket", required_argument, nullptr, OPTION_TICKET},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};

/// The option getopt_long refused, as typed: a long one whole (getopt has passed it),
/// a short one as its letter.
std::string optionRefusee(char* argv[], int avant) {
    // avant is optind before the call that failed. With "--foo" as argv[1], optind goes from 1 to
    // 2 and argv[1] is the word to quote. With "--dossier=d -xy", x is refused while optind is
    // still 2, because y remains to be read; without the optind > avant test, argv[1], the valid
    // "--dossier=d", would be blamed instead of "-x".
    const char* precedent = argv[optind - 1];
    if (optind > avant && std::strncmp(precedent, "--", 2) == 0) return precedent;
    return std::string("-") + static_cast<char>(optopt);
}

// chdir changes the directory of the whole process, so relative paths used afterwards start from
// there.
int entrerDans(const char* dossier) {
    if (chdir(dossier) == 0) return 0;
    erreur("magasin : impossible d'entrer dans le dossier « %s » : %s\n", dossier,
           std::strerror(errno));
    return STATUT_USAGE;
}

/// Which stores a command works on.
enum class Portee { toutes, fichiers, base };

/// A command word after the options, and the arguments after it.
struct Commande {
    // Compared whole with the word typed: abbreviations are not accepted.
    const char* nom;
    const char* usage;  ///< the whole command as the usage line shows it
    int arguments;      ///< how many it takes; -1: the command checks them itself
    // Counts only when arguments is not negative: 0 and 1 accept no argument or one.
    int facultatifs;    ///< how many more it may take
    Portee portee;
    /// Runs it as a main: argv[0] is the word, so that getopt_long can read its options
    /// (after optind = 0) as it reads the program's. base is the store when it is a base.
    int (*lancer)(Depot& depot, DepotBase* base, int argc, char* argv[]);
};

constexpr const char* METTRE_A_JOUR = "--mettre-a-jour";

// base is dereferenced without a test here: lancerCommande has already checked that the single
// argument is METTRE_A_JOUR and that a base was given.
int lancerInitialiser(Depot& depot, DepotBase* base, int argc, char*[]) {
    if (argc > 1) return mettreAJour(*base);
    return initialiser(depot, base != nullptr);
}

// The store parameters are ignored because Portee::fichiers has already ruled out a base; the
// table's count of 1 guarantees argv[1].
int lancerSauvegarder(Depot&, DepotBase*, int, char* argv[]) {
    return sauvegarder(argv[1]);
}

// The sales reports read the arguments after their word themselves.
int lancerVerifier(Depot& depot, DepotBase*, int argc, char* argv[]) {
    // Shifted by one, so the callee's argv[0] is the first real argument and its argc may be 0.
    // The account commands below get the word itself at argv[0] instead.
    return commandeVerifier(depot, argc - 1, argv + 1);
}

int lancerVentes(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeVentes(depot, argc - 1, argv + 1);
}

int lancerCode(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeCode(depot, argc, argv);
}

// The accounts' commands read the arguments after their word themselves.
int lancerAnnuler(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeAnnuler(depot, argc, argv);
}

int lancerCloturer(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeCloturer(depot, argc, argv);
}

int lancerArchiver(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeArchiver(depot, argc, argv);
}

int lancerTicket(Depot& depot, DepotBase*, int, char* argv[]) {
    // The settings are loaded before the ticket is printed; failing to load them gives 1, not the
    // usage status.
    Reglages reglages;
    if (!chargerReglages(depot, reglages)) return 1;
    return commandeTicket(depot, reglages, argv[1]);
}

// The table demands exactly two arguments, so argc is 3 here.
int lancerTva(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeTva(depot, argc, argv);
}

int lancerLibelle(Depot& depot, DepotBase*, int argc, char* argv[]) {
    return commandeLibelle(depot, argc, argv);
}

// Portee::base guarantees that base is not null, here and in lancerExporter.
int lancerImporter(Depot&, DepotBase* base, int argc, char* argv[]) {
    return importer(*base, argc > 1 ? argv[1] : DOSSIER_DONNEES);
}

int lancerExporter(Depot&, DepotBase* base, int, char* argv[]) {
    return exporter(*base, argv[1]);
}

// Each row gives the word, usage, required count, optional count, store and function. The usage is
// printed after "magasin [-C DOSSIER] ", which is why the last two rows begin with --base. A
// function that reads argv[1] unchecked relies on its row's count.
constexpr Commande COMMANDES[] = {
    {"initialiser", "initialiser [--mettre-a-jour]", 0, 1, Portee::toutes, lancerInitialiser},
    {"sauvegarder", "sauvegarder DOSSIER_CIBLE", 1, 0, Portee::fichiers, lancerSauvegarder},
    {"verifier", "verifier [--archive FICHIER]", -1, 0, Portee::toutes, lancerVerifier},
    {"ventes", "ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] [--csv [--lignes] | --html]", -1, 0,
     Portee::toutes, lancerVentes},
    {"ticket", "ticket NUMERO", 1, 0, Portee::toutes, lancerTicket},
    {"code", "code NUMERO [--retirer]", -1, 0, Portee::toutes, lancerCode},
    {"annuler", "annuler NUMERO [--ticket FICHIER]", -1, 0, Portee::toutes, lancerAnnuler},
    {"cloturer", "cloturer [AAAA-MM-JJ | --mois AAAA-MM | --annee AAAA]", -1, 0, Portee::toutes,
     lancerCloturer},
    {"archiver", "archiver AAAA-MM", -1, 0, Portee::toutes, lancerArchiver},
    {"tva", USAGE_TVA, 2, 0, Portee::toutes, lancerTva},
    {"libelle", USAGE_LIBELLE, 2, 0, Portee::toutes, lancerLibelle},
    {"importer", "--base CONNINFO importer [DOSSIER]", 0, 1, Portee::base, lancerImporter},
    {"exporter", "--base CONNINFO exporter DOSSIER", 1, 0, Portee::base, lancerExporter},
};

// The command's refusal when it does not work on the store chosen, else 0.
int refuserPortee(const Commande& commande, bool base) {
    if (commande.portee == Portee::base && !base)
        return refuser("magasin : la commande « %s » demande --base CONNINFO\n", commande.nom);
    if (commande.portee == Portee::fichiers && base)
        return refuser(
            "magasin : la commande « %s » copie donnee/ ; avec --base, utilisez « exporter "
            "DOSSIER »\n",
            commande.nom);
    return 0;
}

}  // namespace

// An empty result means carry on; a value is the exit status to end with, which may be 0 after the
// help, hence the optional. suite is set only when the run carries on. base and ticket keep the
// caller's values when their option is absent, and otherwise point into argv; if one is repeated,
// the last wins.
std::optional<int> lireOptions(int argc, char* argv[], int& suite, const char*& base,
                               const char*& ticket) {
    opterr = 0;  // our own error lines, in French
    // "+": the options end at the first command word, whose own options stay for it.
    for (int avant = optind, lettre;
         (lettre = getopt_long(argc, argv, "+:C:hV", OPTIONS_LONGUES, nullptr)) != -1;
         avant = optind) {
        switch (lettre) {
            case 'h':
                // Options act in the order typed: "-C absent -h" stops on the missing directory
                // and prints no help.
                return terminerAffichage(AIDE);
            case 'V':
                return terminerAffichage("magasin " MAGASIN_VERSION "\n");
            case 'C':
                // Entered at once, so a second relative -C starts from the first: "-C a -C b" ends
                // in a/b.
                if (entrerDans(optarg) != 0) return STATUT_USAGE;
                break;
            case OPTION_BASE:
                base = optarg;
                break;
            case OPTION_TICKET:
                ticket = optarg;
                break;
            case ':':
                // The ':' after "+" in the short option string makes getopt_long return ':' for a
                // missing argument, apart from unknown options. optopt then holds the option's
                // table value; once the two long-only ones are ruled out, only 'C' remains.
                return refuser(optopt == OPTION_BASE
                                   ? "magasin : l'option « %s » demande une chaîne de connexion\n"
                               : optopt == OPTION_TICKET
                                   ? "magasin : l'option « %s » demande un fichier\n"
                                   : "magasin : l'option « %s » demande un dossier\n",
                               optionRefusee(argv, avant).c_str());
            // Also reached by an ambiguous abbreviation, or by a value given to an option that
            // takes none, such as "--help=x".
            default:
                return refuser("magasin : option inconnue « %s »\n",
                               optionRefusee(argv, avant).c_str());
        }
    }
    // Index of the command word, or argc when there is none.
    suite = optind;
    return std::nullopt;
}

// The warning is printed even when the opening succeeded, and before the error when it failed.
// Both texts go through "%s", so a percent sign in them is not read as a format.
bool annoncer(const Ouverture& ouverture) {
    if (!ouverture.avertissement.empty()) erreur("%s", ouverture.avertissement.c_str());
    if (ouverture) return true;
    erreur("%s", ouverture.texte.c_str());
    return false;
}

// argv[0] must be the command word, so argc is at least 1. base is null when the store is not a
// base.
int lancerCommande(Depot& depot, DepotBase* base, int argc, char* argv[]) {
    for (const Commande& commande : COMMANDES) {
        if (std::strcmp(argv[0], commande.nom) != 0) continue;
        if (const int statut = refuserPortee(commande, base != nullptr)) return statut;
        // The command word itself is not counted.
        const int donnes = argc - 1;
        // With 1 and 0, as for ticket, only one argument passes; with 0 and 1, as for importer,
        // none or one does. A count of -1 skips the test.
        if (commande.arguments >= 0 &&
            (donnes < commande.arguments || donnes > commande.arguments + commande.facultatifs))
            return refuser("magasin : usage : magasin [-C DOSSIER] %s\n", commande.usage);
        // initialiser's one option brings a base's schema up to date.
        if (commande.lancer == lancerInitialiser && donnes == 1) {
            if (std::strcmp(argv[1], METTRE_A_JOUR) != 0)
                return refuser("magasin : usage : magasin [-C DOSSIER] %s\n", commande.usage);
            // Must come before the launch, since lancerInitialiser dereferences base when it has
            // an argument.
            if (base == nullptr)
                return refuser("magasin : « initialiser %s » demande --base CONNINFO\n",
                               METTRE_A_JOUR);
        }
        // Connecting comes after the checks above and before any command runs; on failure, the
        // opening's own status ends the run.
        if (const Ouverture connexion = depot.connecter(); !annoncer(connexion))
            return connexion.statut;
        return commande.lancer(depot, base, argc, argv);
    }
    return refuser("magasin : commande inconnue « %s »\n", argv[0]);
}

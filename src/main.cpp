#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commandes.hpp"
#include "console.hpp"
#include "demarrage.hpp"
#include "depot_base.hpp"
#include "depot_fichiers.hpp"
#include "interface_client.hpp"
#include "interface_resp.hpp"
#include "reglages.hpp"
#include "sortie.hpp"

namespace {

/// Asks which interface to run: 1 for the manager, 2 for the client.
int choixInterface() {
    ecrireLignes({"Choix de l'interface: ", "1. Interface 'responsable': Pour les responsables",
                  "2. Interface 'Client'     : Pour les clients"});
    int choix = 0;
    for (;;) {
        std::fputs("Vous choisissez l'interface n°: ", stdout);
        if (lire(choix) && (choix == 1 || choix == 2)) break;
        signaler("ERREUR : Veuillez entrer un choix valide (1 ou 2) : ", Style::texte);
    }
    std::puts(choix == 1 ? "Vous avez choisi l'interface responsable."
                         : "Vous avez choisi l'interface client.");
    return choix;
}

}  // namespace

int main(int argc, char* argv[]) {
    int suite = argc;
    const char* optionBase = nullptr;
    const char* ticket = nullptr;
    if (const auto statut = lireOptions(argc, argv, suite, optionBase, ticket)) return *statut;
    // Past a file-size limit a save must fail and keep the old file, not kill the program;
    // a closed output must not end a session before its save either.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A command writes on the plain standard output, so that its status can tell that a
    // report or an export was not written whole.
    // The files of donnee/ unless a base is named (an empty MAGASIN_BASE names none).
    const char* conninfo = choixBase(optionBase);
    std::unique_ptr<DepotBase> base;
    if (conninfo != nullptr && (optionBase != nullptr || *conninfo != '\0'))
        base = std::make_unique<DepotBase>(conninfo);
    DepotFichiers fichiers;
    Depot& depot = base ? static_cast<Depot&>(*base) : fichiers;
    if (suite < argc) {
        // A command that prints a receipt (annuler) takes --ticket before its word too, as
        // MAGASIN_TICKET, which it reads when it is given no --ticket of its own.
        if (ticket != nullptr) setenv("MAGASIN_TICKET", ticket, 1);
        return lancerCommande(depot, base.get(), argc - suite, argv + suite);
    }
    if (const Ouverture connexion = depot.connecter(); !annoncer(connexion))
        return connexion.statut;
    Reglages reglages;
    if (!chargerReglages(depot, reglages)) return 1;
    // The receipts' printer: --ticket, else MAGASIN_TICKET when not empty, else none.
    if (ticket == nullptr) ticket = std::getenv("MAGASIN_TICKET");
    if (ticket != nullptr && *ticket == '\0') ticket = nullptr;
    // Output is flushed only before waiting for input and before the error stream.
    installerSortie();

    const int choix = choixInterface();
    if (const Ouverture ouverture = depot.ouvrir(); !annoncer(ouverture)) return ouverture.statut;
    // The data stays locked for the client side's first loads; the manager's password
    // comes before its loads.
    if (choix == 2) return global_client(depot, reglages, ticket);
    switch (depot.reserverResponsable()) {
        case Reservation::prise:
            break;
        case Reservation::tenue:
            erreur(
                "Les données sont utilisées par une autre session du programme ; réessayez "
                "plus tard.\n");
            return 0;
        case Reservation::echec:
            // The store refused the manager side (a role without its rights): its reason.
            signalerEchec(depot.echec());
            return 1;
    }
    switch (affichageConnexion(depot)) {
        case 0:
            global_resp(depot);
            return 0;
        case -3:
            return 1;
        default:
            return 0;
    }
}

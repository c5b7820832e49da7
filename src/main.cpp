#include <csignal>
#include <cstdio>
#include <cstring>

#include "console.hpp"
#include "demarrage.hpp"
#include "fichier.hpp"
#include "interface_client.hpp"
#include "interface_resp.hpp"
#include "sortie.hpp"
#include "verrou.hpp"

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
    if (const auto statut = lireOptions(argc, argv, suite)) return *statut;
    // Past a file-size limit a save must fail and keep the old file, not kill the program;
    // a closed output must not end a session before its save either.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A command writes on the plain standard output, so that its status can tell that a
    // report or an export was not written whole.
    if (suite < argc) return lancerCommande(argc - suite, argv + suite);
    // Output is flushed only before waiting for input and before the error stream.
    installerSortie();

    const int choix = choixInterface();
    signalerDossierAbsent();
    if (const int echec = ouvrirDonnees()) {
        if (echec == JOURNAL_ILLISIBLE)
            erreur(
                "Enregistrement interrompu illisible : donnee/.journal n'a pas été appliqué ; "
                "vérifiez-le puis retirez-le.\n");
        else
            std::printf(
                "Les données ne peuvent pas être verrouillées (donnee/ : %s) ; le programme "
                "s'arrête sans rien modifier.\n",
                std::strerror(echec));
        return 0;
    }
    // The data lock is kept for the client side's first loads; the manager's password
    // comes before its loads.
    if (choix == 1) lacherDonnees();
    if (choix == 1 && !reserverResponsable()) {
        erreur(
            "Les données sont utilisées par une autre session du programme ; réessayez plus "
            "tard.\n");
        return 0;
    }
    if (choix == 1) {
        if (affichageConnexion() == 0) global_resp();
    } else {
        global_client();
    }
    return 0;
}

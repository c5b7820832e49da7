#include "commandes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "boutique.hpp"
#include "console.hpp"
#include "depot.hpp"
#include "fichier.hpp"
#include "responsable.hpp"
#include "sortie.hpp"

namespace {

constexpr int STATUT_ECHEC = 1;

/// The new password, asked until it is admissible and typed twice alike.
std::string demanderNouveauMotDePasse() {
    for (;;) {
        const std::string mdp =
            lireMotSecret("Mot de passe du responsable (de 1 à 20 lettres sans accent) : ");
        if (!motDePasseAdmis(mdp)) {
            signaler(
                "Mot de passe refusé : de 1 à 20 lettres sans accent, sans chiffre ni "
                "autre signe.",
                Style::ligne);
            continue;
        }
        if (lireMotSecret("Le même mot de passe, à nouveau : ") == mdp) return mdp;
        signaler("Les deux saisies diffèrent ; recommencez.", Style::ligne);
    }
}

std::string dossierCourant() {
    char dossier[PATH_MAX];
    return getcwd(dossier, sizeof dossier) != nullptr ? dossier : ".";
}

int refuserInitialisation(const std::string& dossier, int erreurSysteme) {
    if (erreurSysteme == EEXIST)
        erreur("magasin : %s/donnee existe déjà ; rien n'a été modifié.\n", dossier.c_str());
    else
        erreur("magasin : impossible de créer %s/donnee : %s ; rien n'a été créé.\n",
               dossier.c_str(), std::strerror(erreurSysteme));
    return STATUT_ECHEC;
}

}  // namespace

int initialiser(Depot& depot) {
    const std::string dossier = dossierCourant();
    if (const int e = depot.peutInitialiser()) return refuserInitialisation(dossier, e);
    std::printf("Nouveau magasin dans %s/donnee.\n", dossier.c_str());
    statutFinEntree(STATUT_ECHEC);
    std::string chiffre = demanderNouveauMotDePasse();
    int decalage = 0;
    int echec = decalageAuHasard(decalage);
    if (echec == 0) {
        chiffrementCesar(chiffre, decalage);
        echec = depot.initialiser(chiffre, decalage);
    }
    if (echec != 0) return refuserInitialisation(dossier, echec);
    std::printf(
        "Magasin créé dans %s/donnee : catalogue, clients et réductions vides.\n"
        "Ajoutez articles et clients dans l'interface responsable (choix 1 au démarrage).\n",
        dossier.c_str());
    return 0;
}

int sauvegarder(const char* cible) {
    const Sauvegarde sauvegarde = sauvegarderDonnees(cible);
    if (sauvegarde.erreur != 0) {
        erreur("magasin : sauvegarde impossible : « %s » : %s ; rien n'a été écrit.\n",
               sauvegarde.fichier.c_str(), std::strerror(sauvegarde.erreur));
        return STATUT_ECHEC;
    }
    std::puts(sauvegarde.chemin.c_str());
    return 0;
}

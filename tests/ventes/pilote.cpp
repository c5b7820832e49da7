// Runs the ledger's commands, and records sales as a checkout's commit does, until the
// program itself dispatches them: pilote [-C DOSSIER] verifier | ventes ... |
// vendre CLIENT TOTAL DEDUIT CAGNOTTE [REFERENCE:QUANTITE:PRIX:MONTANT]...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "depot_fichiers.hpp"
#include "rapports.hpp"
#include "sortie.hpp"
#include "ventes.hpp"
#include "verrou.hpp"

namespace {

bool ecrireA(int fd, const std::string& octets, off_t position) {
    return pwrite(fd, octets.data(), octets.size(), position) ==
           static_cast<ssize_t>(octets.size());
}

// The append of a commit: the ledger cut back to its size before, then the record.
int ajouter(const AjoutVente& ajout) {
    if (!ajout.cleNouvelle.empty()) {
        const int fd = open(FICHIER_CLE_VENTES, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || !ecrireA(fd, ajout.cleNouvelle, 0) || fsync(fd) != 0) return 1;
        close(fd);
    }
    const int fd = open(FICHIER_VENTES, O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, ajout.tailleAvant) != 0 ||
        !ecrireA(fd, ajout.octets, ajout.tailleAvant) || fsync(fd) != 0)
        return 1;
    close(fd);
    return 0;
}

int vendre(int argc, char* argv[]) {
    if (argc < 4) return 2;
    Vente vente{std::atoi(argv[0]),
                {},
                std::strtof(argv[1], nullptr),
                std::strtof(argv[2], nullptr),
                std::strtof(argv[3], nullptr)};
    for (int i = 4; i < argc; ++i) {
        LigneVente l{};
        if (std::sscanf(argv[i], "%d:%d:%f:%f", &l.reference, &l.quantite, &l.prixUnitaire,
                        &l.montant) != 4)
            return 2;
        vente.lignes.push_back(l);
    }
    if (ouvrirDonnees() != 0) return 1;
    std::string message;
    int statut = 0;
    {
        const VerrouDonnees verrou;
        AjoutVente ajout;
        if (verrou.erreur() != 0 || preparerVente(vente, ajout, message) != 0 || ajouter(ajout))
            statut = 1;
    }
    if (!message.empty()) erreur("%s", message.c_str());
    return statut;
}

}  // namespace

int main(int argc, char* argv[]) {
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-C") == 0) {
        if (chdir(argv[i + 1]) != 0) return 2;
        i += 2;
    }
    if (i >= argc) return 2;
    const std::string commande = argv[i++];
    DepotFichiers fichiers;
    if (commande == "verifier") return commandeVerifier(fichiers, argc - i, argv + i);
    if (commande == "ventes") return commandeVentes(fichiers, argc - i, argv + i);
    if (commande == "vendre") return vendre(argc - i, argv + i);
    return 2;
}

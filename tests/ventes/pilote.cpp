// Runs the ledger's commands, and records sales as a checkout's commit does, until the
// program itself dispatches them: pilote [-C DOSSIER] verifier | ventes ... |
// vendre CLIENT TOTAL DEDUIT CAGNOTTE [REFERENCE:QUANTITE:PRIX:MONTANT[:TAUX]]... |
// cloturer PERIODE DATE (the closure of PERIODE, recorded at DATE as a record writes it).
// A line's rate is 20 % unless given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comptes.hpp"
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
        char taux[16] = "20";
        const int lus = std::sscanf(argv[i], "%d:%d:%f:%f:%15s", &l.reference, &l.quantite,
                                    &l.prixUnitaire, &l.montant, taux);
        if (lus < 4 || !lireTaux(taux, l.taux)) return 2;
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

int cloturer(int argc, char* argv[]) {
    if (argc != 2) return 2;
    if (ouvrirDonnees() != 0) return 1;
    const VerrouDonnees verrou;
    Journal journal;
    std::string message;
    DepotFichiers fichiers;
    Comptes comptes;
    if (verrou.erreur() != 0 || fichiers.ouvrirJournal(journal, message) != 0 ||
        lireComptes(journal, comptes) != 0 || !comptes.bilan)
        return 1;
    std::string ligne;
    SuiteJournal suite = comptes.suite;
    if (composerCloture(comptes, argv[0], argv[1], "pilote", journal.cle, suite, ligne) != 0)
        return 1;
    AjoutVente ajout{ligne + "\n", journal.taille, {}};
    return ajouter(ajout);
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
    if (commande == "cloturer") return cloturer(argc - i, argv + i);
    return 2;
}

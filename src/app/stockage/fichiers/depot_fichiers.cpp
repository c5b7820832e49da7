#include "depot_fichiers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "boutique.hpp"
#include "caisses.hpp"
#include "fichier.hpp"
#include "lecture.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "table.hpp"
#include "validation.hpp"
#include "verrou.hpp"

namespace {

// The warning for a working folder without a data folder, saying where the program looked
// and how to point it at the shop's folder; empty when there is one.
std::string avertissementDossier() {
    struct stat etat;
    if (stat(DOSSIER_DONNEES, &etat) == 0) {
        if (S_ISDIR(etat.st_mode)) return {};
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return {};  // it may well be there: say nothing rather than something false
    }
    char dossier[PATH_MAX];
    if (getcwd(dossier, sizeof dossier) == nullptr) std::strcpy(dossier, ".");
    std::string texte;
    ajouterFormat(texte,
                  "Attention : aucun dossier donnee/ dans %s ; lancez magasin depuis le dossier "
                  "de la boutique ou avec -C DOSSIER (voir man magasin).\n",
                  dossier);
    return texte;
}

constexpr const char* RESERVATION_PERDUE =
    "La réservation de cette session a été perdue (donnee/.verrou a été remplacé) : rien "
    "n'est enregistré.\n";

// A report's failure to lock the data: the errno, with its error line in message.
int verrouImpossible(int erreur, std::string& message) {
    message.clear();
    if (erreur == INTENTION_EN_ATTENTE) return message = ligneIntentionEnAttente(), erreur;
    ajouterFormat(message,
                  "Journal des ventes : les données ne peuvent pas être verrouillées (%s).\n",
                  std::strerror(erreur));
    return erreur;
}

Reservation reservation(bool prise) {
    return prise ? Reservation::prise : Reservation::tenue;
}

}  // namespace

Ouverture DepotFichiers::ouvrir() {
    Ouverture ouverture;
    ouverture.avertissement = avertissementDossier();
    const int echec = ouvrirDonnees();
    if (echec == INTENTION_ILLISIBLE) {
        ouverture.texte =
            "Enregistrement interrompu illisible : donnee/.journal n'a pas été appliqué ; "
            "vérifiez-le puis retirez-le.\n";
    } else if (echec == INTENTION_EN_ATTENTE) {
        ouverture.texte = ligneIntentionEnAttente();
        ouverture.statut = 1;
    } else if (echec != 0) {
        ajouterFormat(ouverture.texte,
                      "Les données ne peuvent pas être verrouillées (donnee/ : %s) ; le programme "
                      "s'arrête sans rien modifier.\n",
                      std::strerror(echec));
    }
    return ouverture;
}

Reservation DepotFichiers::reserverResponsable() {
    // The manager's password comes before its loads: nothing may wait on it under the lock.
    lacherDonnees();
    return reservation(::reserverResponsable());
}

Reservation DepotFichiers::reserverClient(int numClient) {
    return reservation(::reserverClient(numClient));
}

void DepotFichiers::libererClient(int numClient) {
    ::libererClient(numClient);
}

bool DepotFichiers::clientEnVisite(int numClient) {
    return ::clientEnVisite(numClient);
}

Chargements DepotFichiers::charger(const Tables& t) {
    Chargements chargements;
    const VerrouDonnees verrou;
    if (t.tRef != nullptr)
        chargements.articles = lireArticles(t.tRef, t.tPoids, t.tVol, t.tPrix, CAPACITE);
    if (t.tNumClient != nullptr)
        chargements.clients = lireClients(t.tNumClient, t.tCagnotte, t.tSus, CAPACITE);
    if (t.tRefReduc != nullptr) chargements.reduc = lireReduc(t.tRefReduc, t.tReduc, CAPACITE);
    return chargements;
}

Chargement DepotFichiers::chargerClients(int tNumClient[], float tCagnotte[], int tSus[]) {
    const VerrouDonnees verrou;
    if (verrou.erreur() != 0) {
        Chargement echec;
        echec.erreur = verrou.erreur();
        return echec;
    }
    return lireClients(tNumClient, tCagnotte, tSus, CAPACITE);
}

std::string DepotFichiers::avertissementMotDePasse() {
    // As ssh does for its keys: the cipher hides the password from a glance only.
    struct stat etat {};
    std::string texte;
    if (stat(FICHIER_MDP, &etat) == 0 && (etat.st_mode & 077) != 0)
        ajouterFormat(texte,
                      "Attention : donnee/mdp.txt est lisible par d'autres comptes (mode %o) ; "
                      "faites chmod 600 donnee/mdp.txt.\n",
                      static_cast<unsigned>(etat.st_mode & 0777));
    return texte;
}

int DepotFichiers::lireMotDePasse(std::string& chiffre, int& decalage) {
    const int fd = ouvrirDonnee(FICHIER_MDP);
    if (fd < 0) return -1;
    Lecteur lecteur(fd);
    const bool lisible = lireEnregistrement(lecteur, chiffre, decalage) == Lu::valeur;
    close(fd);
    return lisible ? 0 : -2;
}

int DepotFichiers::enregistrerMotDePasse(const std::string& chiffre, int decalage) {
    const std::string contenu = texteMotDePasse(chiffre, decalage);
    // The cipher only hides the password from a glance: the file stays the owner's alone.
    echec_ = {};
    Validation validation;
    if (const int echec = validation.verrouiller()) return echec;
    if (const int echec = validation.transaction().preparer(FICHIER_MDP, contenu, false,
                                                            Droits::prive, TableEnCause::aucune)) {
        echec_ = validation.echec(echec, TableEnCause::aucune);
        return echec;
    }
    echec_ = validation.valider();
    return echec_.erreur;
}

// The register as it is now on disk, with the manager's own changes replayed on it.
Echec DepotFichiers::enregistrerTables(const TablesResponsable& t, std::vector<int>& nonSupprimes,
                                       std::vector<std::string>& copies) {
    Validation validation;
    if (const int e = validation.verrouiller()) return {e, TableEnCause::articles, {}};
    // Checked once the lock is taken, which is when a replaced lock file is found.
    if (reservationResponsablePerdue()) return {ESTALE, TableEnCause::aucune, RESERVATION_PERDUE};
    int tNumClient[CAPACITE];
    float tCagnotte[CAPACITE];
    int tSus[CAPACITE];
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, CAPACITE);
    if (chargementEchoue(clients)) return {clients.erreur, TableEnCause::clients, {}};
    int tLogClient = clients.nombre;
    rejouerOperations(t.operations, tNumClient, tCagnotte, tSus, tLogClient, ::clientEnVisite,
                      nonSupprimes);
    Transaction& transaction = validation.transaction();
    if (const int e = preparerArticles(t.tRef, t.tPoids, t.tVol, t.tPrix, t.tLogArticle,
                                       t.articlesIncomplets, transaction))
        return validation.echec(e, TableEnCause::articles);
    if (const int e = preparerClients(tNumClient, tCagnotte, tSus, tLogClient, clients.incomplet,
                                      transaction))
        return validation.echec(e, TableEnCause::clients);
    if (const int e =
            preparerReduc(t.tRefReduc, t.tReduc, t.tLogReduc, t.reducIncompletes, transaction))
        return validation.echec(e, TableEnCause::reductions);
    if (const Echec echec = validation.valider()) return echec;
    copies = validation.copies();
    return {};
}

IssueVisite DepotFichiers::enregistrerVisite(int numClient, float chargee, float finale,
                                             const Vente& vente, std::vector<std::string>& copies) {
    return enregistrerCagnotte(numClient, chargee, finale, vente, copies);
}

int DepotFichiers::ouvrirJournal(Journal& journal, std::string& message) {
    // The exclusive data lock (which completes a recorded commit) only long enough to open
    // the ledger, so that a till waits no longer than a load.
    if (!verrousActifs())
        if (const int e = ouvrirDonnees()) return verrouImpossible(e, message);
    const VerrouDonnees verrou;
    if (const int e = verrou.erreur()) return verrouImpossible(e, message);
    return ::ouvrirJournal(journal, message);
}

int DepotFichiers::peutInitialiser() {
    struct stat etat {};
    if (lstat(DOSSIER_DONNEES, &etat) == 0) return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

int DepotFichiers::initialiser(const std::string& chiffre, int decalage) {
    return creerDonnees(texteMotDePasse(chiffre, decalage));
}

int decodageMDP(std::string& mdpEnter) {
    DepotFichiers fichiers;
    return decodageMDP(fichiers, mdpEnter);
}

int enregistrerMotDePasse(std::string& mdp, int decalage) {
    DepotFichiers fichiers;
    return enregistrerMotDePasse(fichiers, mdp, decalage);
}

int verifModifMDP(std::string& mdp, const std::string& confirmMDP, int decalage) {
    DepotFichiers fichiers;
    return verifModifMDP(fichiers, mdp, confirmMDP, decalage);
}

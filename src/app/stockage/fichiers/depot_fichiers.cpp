#include "depot_fichiers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

#include "boutique.hpp"
#include "caisses.hpp"
#include "fiches.hpp"
#include "fichier.hpp"
#include "lecture.hpp"
#include "reglages.hpp"
#include "reprise.hpp"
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

Reservation reservation(bool prise) {
    return prise ? Reservation::prise : Reservation::tenue;
}

}  // namespace

int verrouImpossible(int erreur, std::string& message) {
    message.clear();
    if (erreur == INTENTION_EN_ATTENTE) return message = ligneIntentionEnAttente(), erreur;
    ajouterFormat(message,
                  "Journal des ventes : les données ne peuvent pas être verrouillées (%s).\n",
                  std::strerror(erreur));
    return erreur;
}

int ouvrirPourUneCommande() {
    return verrousActifs() ? 0 : ouvrirDonnees();
}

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
        chargements.articles = lireArticles(t.tRef, t.tPoids, t.tVol, t.tPrix, capacite());
    if (t.tNumClient != nullptr)
        chargements.clients = lireClients(t.tNumClient, t.tCagnotte, t.tSus, capacite());
    if (t.tRefReduc != nullptr) chargements.reduc = lireReduc(t.tRefReduc, t.tReduc, capacite());
    return chargements;
}

Chargement DepotFichiers::chargerClients(int tNumClient[], float tCagnotte[], int tSus[]) {
    const VerrouDonnees verrou;
    if (verrou.erreur() != 0) {
        Chargement echec;
        echec.erreur = verrou.erreur();
        return echec;
    }
    return lireClients(tNumClient, tCagnotte, tSus, capacite());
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
    const Colonne<int> tNumClient(capacite());
    const Colonne<float> tCagnotte(capacite());
    const Colonne<int> tSus(capacite());
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, capacite());
    if (chargementEchoue(clients)) return {clients.erreur, TableEnCause::clients, {}};
    int tLogClient = clients.nombre;
    rejouerOperations(t.operations, tNumClient, tCagnotte, tSus, tLogClient, capacite(),
                      ::clientEnVisite, nonSupprimes);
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
    return enregistrerCagnotte(numClient, chargee, finale, vente, capacite(), copies);
}

int DepotFichiers::lireReglages(std::string& texte) {
    // Without a data folder there are no settings: the dialogue warns about the folder.
    const int e = lireFichier(FICHIER_REGLAGES, texte);
    return e == ENOTDIR ? ENOENT : e;
}

namespace {

// The codes, and the attempts at them; a missing file holds none. 0, or the errno (EBADMSG
// for a file this program did not write).
int lireCodesEtEssais(std::vector<CodeClient>& codes, std::vector<EssaisCode>& essais) {
    std::string texte;
    if (const int e = lireFichier(FICHIER_CODES, texte); e != 0 && e != ENOENT) return e;
    if (!lireCodes(texte, codes)) return EBADMSG;
    texte.clear();
    if (const int e = lireFichier(FICHIER_ESSAIS_CODES, texte); e != 0 && e != ENOENT) return e;
    return lireEssais(texte, essais) ? 0 : EBADMSG;
}

template <typename T>
T* duNumero(std::vector<T>& entrees, int numero) {
    for (T& e : entrees)
        if (e.numero == numero) return &e;
    return nullptr;
}

// The attempts worth keeping: a count under way or a block not over.
std::vector<EssaisCode> essaisEnCours(const std::vector<EssaisCode>& essais,
                                      std::time_t maintenant) {
    std::vector<EssaisCode> gardes;
    for (const EssaisCode& e : essais)
        if (e.echecs > 0 || codeBloque(e, maintenant)) gardes.push_back(e);
    return gardes;
}

}  // namespace

EtatCode DepotFichiers::etatCode(int numClient, std::string& reglage) {
    std::vector<CodeClient> codes;
    std::vector<EssaisCode> essais;
    {
        const VerrouDonnees verrou;
        if (verrou.erreur() != 0 || lireCodesEtEssais(codes, essais) != 0) return EtatCode::echec;
    }
    const CodeClient* code = duNumero(codes, numClient);
    if (code == nullptr) return EtatCode::sans;
    if (const EssaisCode* e = duNumero(essais, numClient); e && codeBloque(*e, std::time(nullptr)))
        return EtatCode::bloque;
    reglage = reglageDuHache(code->hache);
    return EtatCode::aVerifier;
}

// Read, counted and written under the data lock: two tills' attempts are both counted.
IssueCode DepotFichiers::essayerCode(int numClient, const std::string& hache) {
    Validation validation;
    std::vector<CodeClient> codes;
    std::vector<EssaisCode> essais;
    if (validation.verrouiller() != 0 || lireCodesEtEssais(codes, essais) != 0)
        return IssueCode::echec;
    const CodeClient* code = duNumero(codes, numClient);
    if (code == nullptr) return IssueCode::accepte;  // removed meanwhile: the number suffices
    EssaisCode* e = duNumero(essais, numClient);
    if (e == nullptr) e = &essais.emplace_back(EssaisCode{numClient});
    const EssaisCode avant = *e;
    const std::time_t maintenant = std::time(nullptr);
    const IssueCode issue = compterEssai(*e, memesOctets(code->hache, hache), maintenant);
    if (e->echecs == avant.echecs && e->bloqueJusqua == avant.bloqueJusqua) return issue;
    if (validation.transaction().preparer(FICHIER_ESSAIS_CODES,
                                          texteEssais(essaisEnCours(essais, maintenant)), false,
                                          Droits::secret, TableEnCause::aucune) != 0 ||
        validation.valider())
        return IssueCode::echec;
    return issue;
}

int DepotFichiers::enregistrerCode(int numClient, const std::string& hache) {
    // `magasin code` saves without a session: without this, no lock would be taken.
    if (const int e = ouvrirPourUneCommande()) return e;
    Validation validation;
    if (const int echec = validation.verrouiller()) return echec;
    Transaction& transaction = validation.transaction();
    std::vector<CodeClient> codes;
    std::vector<EssaisCode> essais;
    if (const int e = lireCodesEtEssais(codes, essais)) return e;
    std::erase_if(codes, [&](const CodeClient& c) { return c.numero == numClient; });
    if (!hache.empty()) codes.push_back({numClient, hache});
    std::erase_if(essais, [&](const EssaisCode& e) { return e.numero == numClient; });
    // Read by every till's account, no one else's.
    if (const int e = transaction.preparer(FICHIER_CODES, texteCodes(codes), false, Droits::secret,
                                           TableEnCause::aucune))
        return e;
    if (const int e = transaction.preparer(FICHIER_ESSAIS_CODES,
                                           texteEssais(essaisEnCours(essais, std::time(nullptr))),
                                           false, Droits::secret, TableEnCause::aucune))
        return e;
    return validation.valider().erreur;
}

int DepotFichiers::chargerReprise(std::string& texte) {
    return lireFichier(FICHIER_REPRISE, texte);
}

int DepotFichiers::garderReprise(const std::string& texte) {
    // Not flushed to disk: it is there for a killed session, and a flush after each change
    // of the manager's would make the dialogue wait for the disk. Under the data lock all
    // the same: a session that takes it sweeps the temporaries beside the program's files,
    // this one's included.
    const VerrouDonnees verrou;
    if (const int echec = verrou.erreur()) return echec;
    return remplacerSansSynchroniser(FICHIER_REPRISE, texte);
}

int DepotFichiers::oublierReprise() {
    return unlink(FICHIER_REPRISE) == 0 || errno == ENOENT ? 0 : errno;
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

namespace {

// One article's entry of an articles' table changed under the data lock and the table
// rewritten whole, a temporary renamed over it. changer gets the table as read (a missing
// file is an empty one); a table holding a fault is left as it is, with its line.
template <typename Table>
Echec changerFiche(const char* chemin, FauteFiche (*lire)(std::string_view, Table&),
                   std::string (*texteDe)(const Table&),
                   const std::function<void(Table&)>& changer) {
    const auto sansVerrou = [](int e) {
        return Echec{e, TableEnCause::aucune,
                     e == INTENTION_EN_ATTENTE ? ligneIntentionEnAttente() : std::string()};
    };
    if (const int e = ouvrirPourUneCommande()) return sansVerrou(e);
    Validation validation;
    if (const int e = validation.verrouiller()) return sansVerrou(e);
    std::string texte;
    if (const int e = lireFichier(chemin, texte); e != 0 && e != ENOENT)
        return {e, TableEnCause::aucune, {}};
    Table table;
    if (const FauteFiche faute = lire(texte, table)) {
        Echec echec{EBADMSG, TableEnCause::aucune, {}};
        ajouterFormat(echec.texte, "magasin : %s, ligne %d : %s.\n", chemin, faute.ligne,
                      faute.raison.c_str());
        return echec;
    }
    changer(table);
    if (const int e = validation.transaction().preparer(
            chemin, texteDe(table), false, Droits::conserves, TableEnCause::aucune, &texte))
        return validation.echec(e, TableEnCause::aucune);
    return validation.valider();
}

}  // namespace

Echec DepotFichiers::enregistrerTaux(int reference, int taux) {
    return changerFiche<std::map<int, int>>(FICHIER_TVA, lireTableTaux, texteTableTaux,
                                            [&](std::map<int, int>& table) {
                                                if (taux == TAUX_INCONNU)
                                                    table.erase(reference);
                                                else
                                                    table[reference] = taux;
                                            });
}

Echec DepotFichiers::enregistrerLibelle(int reference, const std::string& libelle) {
    return changerFiche<std::map<int, std::string>>(FICHIER_LIBELLES, lireTableLibelles,
                                                    texteTableLibelles,
                                                    [&](std::map<int, std::string>& table) {
                                                        if (libelle.empty())
                                                            table.erase(reference);
                                                        else
                                                            table[reference] = libelle;
                                                    });
}

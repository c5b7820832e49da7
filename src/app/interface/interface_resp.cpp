/*
 * Runs the manager's console session, from the password prompt through the menu to the save.
 * global_resp loads the store into fixed-capacity columns, each table with its own logical length,
 * and the dialogues change them in memory until choice 14 saves them. After each choice that
 * leaves the session open, changes to the client register are noted as operations, because the
 * save replays these instead of writing the client columns. The whole work is then compared with
 * the copy last kept aside and stored again if it differs, so that a later session can offer it
 * back. A table whose load failed at the start blocks the save of all three.
 */
#include "interface_resp.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client.hpp"
#include "console.hpp"
#include "depot.hpp"
#include "reprise.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "table.hpp"

namespace {

constexpr const char* ENTETE_ARTICLES = "\t Ref\t Poids\t Volume\t Prix";
constexpr const char* ENTETE_CLIENTS = "\t NumClient\t Cagnotte\t Etat";
constexpr const char* CAGNOTTE_INCHANGEE = "\t La cagnotte n'a pas été changé. Au revoir ! ";

// The state is printed as stored; affichModifClient reads 0 as active and any other value as
// suspended.
void ecrireClient(const int tNumClient[], const float tCagnotte[], const int tSus[], int i) {
    std::printf("\t %d\t\t %.2f\t\t %d\n\n", tNumClient[i], tCagnotte[i], tSus[i]);
}

// The manager's yes-or-no answer: 0 means yes.
bool demanderOui() {
    return demander<int>(ouiNon, "\t Veuillez entrer un choix valide ! ", Style::ligne) == 0;
}

// Index of the client whose number is asked, or -1 after saying it is unknown.
int demanderClientEnregistre(const int tNumClient[], int tLogique) {
    std::fputs("\tEntrez le numéro du client : ", stdout);
    const int numero = demander<int>(positif, "\t Entrez une valeur valide ! ", Style::ligne);
    // The index is good only until an entry is added or removed, so a caller that needs the client
    // afterwards must copy its number first.
    const int i = trouver_index_client(numero, tNumClient, tLogique);
    if (i < 0) std::printf("\t Le client %d n'a pas été trouvé. \n", numero);
    return i;
}

// Both bounds are accepted, and so are fractions such as 12.5. A NaN fails both comparisons and is
// refused.
bool estPourcentage(float p) {
    return p >= 0 && p <= 100;
}

// Lets 0 through, unlike the other reference prompts of the dialogues; the callers look the answer
// up and ask again while it is not found.
int demanderReferenceReduc() {
    return demander<int>(positifOuNul, "\t Entrez une référence correcte !", Style::ligne);
}

// Each table's failed load at the session's start (an open or read error): such a table is
// never written by the session, which never saw its content.
struct EchecsDepart {
    Echec articles, clients, reduc;
};

// When several tables failed, the order articles, clients, reductions decides which failure is
// told. An empty Echec tests false and means that none of them failed.
Echec premierEchecDepart(const EchecsDepart& depart) {
    for (const Echec* echec : {&depart.articles, &depart.clients, &depart.reduc})
        if (*echec) return *echec;
    return {};
}

// Joins the error code and the store's text of one load to the table concerned, so that the
// message can name it; a load that did not fail gives the empty Echec.
Echec echecDepart(const Chargement& chargement, TableEnCause table) {
    if (!chargementEchoue(chargement)) return {};
    return {chargement.erreur, table, chargement.texte};
}

// Saves the tables; false after the failure's message, nothing being replaced then.
bool enregistrerTables(Depot& depot, const TablesResponsable& tables, const EchecsDepart& depart) {
    std::vector<int> nonSupprimes;
    std::vector<std::string> copies;
    // The start's failures are looked at before the store is called, so one unread table stops the
    // save of the other two as well. They are fixed at load, so the block lasts until a new
    // session loads the tables.
    Echec echec = premierEchecDepart(depart);
    if (!echec) echec = depot.enregistrerTables(tables, nonSupprimes, copies);
    if (echec) {
        signalerEchec(echec);
        return false;
    }
    // A deletion held back by a visit is a warning, not a failure: the save counts as done and the
    // function still returns true.
    for (const int numero : nonSupprimes)
        erreur(
            "Attention : le client %d est en visite sur un autre poste ; il n'a pas été "
            "supprimé.\n",
            numero);
    signalerCopies(copies);
    return true;
}

// The numbers and flags of the client table, to see what a dialogue changed in it.
std::vector<int> colonne(const int t[], int tLogique) {
    // This has to be a copy, since the dialogue that follows changes the same array in place; a
    // length of 0 gives an empty vector.
    return std::vector<int>(t, t + tLogique);
}

// The manager's tables as a session holds them, and the changes to the register.
struct TablesSession {
    int* tRef;
    float *tPoids, *tVol, *tPrix;
    // The lengths are references to global_resp's own variables: a dialogue's change shows here
    // without any refresh, and reprendre can set them through a const TablesSession&. A
    // TablesSession must therefore not outlive those variables.
    int& tLogArticle;
    int *tNumClient, *tSus;
    float* tCagnotte;
    int& tLogClient;
    int *tRefReduc, *tReduc;
    int& tLogReduc;
    std::vector<OperationClient>& operations;
    int tPhysique;  // the capacity of each table
};

// What a killed session must not lose: the articles and reductions as they are, and the
// changes made to the register (date 0: compared, not kept).
Reprise repriseDe(const TablesSession& t, std::time_t date) {
    Reprise r;
    r.date = date;
    for (int i = 0; i < t.tLogArticle; ++i)
        r.articles.push_back({t.tRef[i], t.tPoids[i], t.tVol[i], t.tPrix[i]});
    for (int i = 0; i < t.tLogReduc; ++i) r.reductions.push_back({t.tRefReduc[i], t.tReduc[i]});
    // The client rows themselves are left out: replaying the operations on a freshly loaded
    // register rebuilds them, and balances changed there in the meantime are not overwritten by
    // old ones.
    r.operations = t.operations;
    return r;
}

// The session's tables become the interrupted one's; its changes to the register are
// replayed on the register just loaded, as the save replays them on the one it finds.
void reprendre(const Reprise& r, const TablesSession& t) {
    // Setting the length to 0 discards the articles just loaded, and the length then serves as the
    // write index. No bound is checked in these loops: the caller hands the capacity to
    // lireReprise first and comes here only when that accepted the text.
    t.tLogArticle = 0;
    for (const ArticleRepris& a : r.articles) {
        t.tRef[t.tLogArticle] = a.ref;
        t.tPoids[t.tLogArticle] = a.poids;
        t.tVol[t.tLogArticle] = a.volume;
        // The increment belongs to the last of the four columns; any earlier, the remaining
        // figures would land in the next article's row.
        t.tPrix[t.tLogArticle++] = a.prix;
    }
    t.tLogReduc = 0;
    for (const ReductionReprise& p : r.reductions) {
        t.tRefReduc[t.tLogReduc] = p.ref;
        t.tReduc[t.tLogReduc++] = p.pourcentage;
    }
    std::vector<int> nonSupprimes;  // told by the save, which checks the visits again
    // The callback answers false for every client, so no deletion is held back for a visit at this
    // stage and the list needs no reporting.
    rejouerOperations(
        r.operations, t.tNumClient, t.tCagnotte, t.tSus, t.tLogClient, t.tPhysique,
        [](int) { return false; }, nonSupprimes);
    // The operations are kept as well as applied. Without this line the resumed client changes
    // would show on the screen, but the save, which works from this list, would miss them.
    t.operations = r.operations;
}

// Gives local time, for instance "05/03/2024 à 09:07". A date that cannot be converted gives "?",
// so the question can still be put to the manager.
std::string dateReprise(std::time_t date) {
    std::tm local{};
    char texte[64];
    if (localtime_r(&date, &local) == nullptr ||
        std::strftime(texte, sizeof texte, "%d/%m/%Y à %H:%M", &local) == 0)
        return "?";
    return texte;
}

// After the login: the work an interrupted session left, taken back or dropped.
void proposerReprise(Depot& depot, const TablesSession& tables) {
    std::string texte;
    // The result is an errno value, 0 when a text was read. ENOENT is the ordinary case of no
    // interrupted session and passes in silence; another error is told, and the session goes on
    // with the tables as loaded.
    if (const int e = depot.chargerReprise(texte)) {
        if (e != ENOENT)
            erreur(
                "Attention : les modifications d'une session interrompue ne peuvent pas être "
                "lues (%s).\n",
                std::strerror(e));
        return;
    }
    Reprise reprise;
    // The text is decoded into a separate Reprise, so a refused one leaves the session's tables
    // untouched. The capacity goes along because reprendre copies the entries into columns of that
    // size.
    if (!lireReprise(texte, reprise, tables.tPhysique)) {
        erreur(
            "Attention : les modifications laissées par une session interrompue sont "
            "illisibles ; elles ne sont pas reprises.\n");
        return;
    }
    std::printf(
        "\t Une session responsable interrompue le %s a laissé des modifications non "
        "enregistrées : les reprendre ?\n ( Oui = 0 / Non = 1 )\n",
        dateReprise(reprise.date).c_str());
    // Refusing drops the kept work at once, so it is not offered again. Accepting leaves it in the
    // store, so that a kill before the next change still finds it there.
    if (demanderOui())
        reprendre(reprise, tables);
    else
        depot.oublierReprise();
}

// Keeps the session's work aside whenever it changed, so that a kill loses none of it.
void garderTravail(Depot& depot, const TablesSession& tables, std::string& gardee, bool& averti) {
    // The comparison uses texts dated 0, because with the real time two identical states would
    // differ and every choice would write. gardee must therefore hold the text dated 0, never the
    // dated one sent to the store.
    const std::string maintenant = texteReprise(repriseDe(tables, 0));
    if (maintenant == gardee) return;
    const int e = depot.garderReprise(texteReprise(repriseDe(tables, std::time(nullptr))));
    if (e == 0) {
        // gardee moves on only after a successful write. If keeping fails after an article is
        // added, the next choice tries again even if it merely lists the clients.
        gardee = maintenant;
    } else if (!averti) {
        // Limits the warning to one per session; the attempts themselves go on.
        averti = true;
        erreur(
            "Attention : les modifications ne peuvent pas être mises de côté (%s) ; elles "
            "seraient perdues si la session était interrompue.\n",
            std::strerror(e));
    }
}

}  // namespace

// Makes a single attempt and returns 0 for the right password, -1 when the file cannot be opened,
// -2 for a wrong password and -3 when the store gave its own reason, already shown here.
int affichageConnexion(Depot& depot) {
    // The text goes through "%s" so that a percent sign in it is printed and not taken as a
    // format.
    if (const std::string avertissement = depot.avertissementMotDePasse(); !avertissement.empty())
        erreur("%s", avertissement.c_str());
    std::string mdp = lireMotSecret("Entrer le mot de passe responsable : ");
    switch (decodageMDP(depot, mdp)) {
        case 0:
            ecrireLignes({"+--------------------------------------------+",
                          "|| Mot de passe correct, bienvenue patron ! ||",
                          "+--------------------------------------------+"});
            return 0;
        case -1:
            // The store's own reason when it has one: no file is involved then.
            if (const Echec echec = depot.echec(); !echec.texte.empty()) {
                signalerEchec(echec);
                return -3;
            }
            std::puts("\t Problème ouverture fichier !");
            return -1;
        // Any result other than 0 and -1 refuses the login, so a new code added to decodageMDP is
        // a refusal until it gets its own case.
        default:
            ecrireLignes({"+--------------------------------------------------+",
                          "|| \tMot de passe incorrect, Au revoir ! \t||",
                          "+--------------------------------------------------+"});
            return -2;
    }
}

// The numbers shown here, the upper bound in menu_resp and the cases in global_resp describe the
// same choices and have to change together.
void affiche_resp() {
    ecrireEnteteMenu();
    ecrireLignes({"|| \t\t - Clients -\t\t\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "||\t1 : Afficher un client\t\t\t\t\t||",
                  "||\t2 : Afficher les clients\t\t\t\t||",
                  "||\t3 : Ajouter un client\t\t\t\t\t||",
                  "||\t4 : Supprimer un client\t\t\t\t\t||",
                  "||\t5 : Modifier le statut du client\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "|| \t\t - Articles -\t\t\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "||\t6 : Afficher un article\t\t\t\t\t||",
                  "||\t7 : Afficher les articles\t\t\t\t||",
                  "||\t8 : Ajouter un article\t\t\t\t\t||",
                  "||\t9 : Supprimer un article\t\t\t\t||",
                  "||\t10 : Modifier un article\t\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "|| \t\t - Réductions -\t\t\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "||\t11 : Ajouter réduction\t\t\t\t\t||",
                  "||\t12 : Supprimer réduction\t\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "|| \t\t - Autres -\t\t\t\t\t||",
                  "||\t\t\t\t\t\t\t\t||",
                  "||\t13 : Modifier le mot de passe\t\t\t\t||",
                  "||\t14 : Quittez.\t\t\t\t\t\t||",
                  BORD_MENU});
}

void menu_resp(int& choix) {
    affiche_resp();
    std::fputs("Vous choisissez: ", stdout);
    // 0 is within the accepted range although the menu does not list it; global_resp answers it in
    // its default case.
    while (!lire(choix) || choix < 0 || choix > 14) {
        // Drops the rest of the refused line, so that a word typed instead of a number is not read
        // again on the next turn.
        ignorerLigne();
        affiche_resp();
        std::fputs("Veuillez entrer un choix valide : ", stdout);
    }
}

void global_resp(Depot& depot) {
    // One capacity sizes all nine columns and is also the limit given to the three functions that
    // add entries and to the resumed work; a column of another size would break those checks.
    const int capacite = depot.capacite();
    const Colonne<int> tRef(capacite);
    const Colonne<float> tPoids(capacite), tVol(capacite), tPrix(capacite);
    const Colonne<int> tNumClient(capacite);
    const Colonne<float> tCagnotte(capacite);
    const Colonne<int> tSus(capacite);
    const Colonne<int> tRefReduc(capacite), tReduc(capacite);
    const auto [articles, clients, reduc] =
        depot.charger({tRef, tPoids, tVol, tPrix, tNumClient, tCagnotte, tSus, tRefReduc, tReduc});
    // Each of these calls turns a load result into the number of entries in use, which is the
    // table's logical length from here on.
    int tLogArticle = signalerArticles(articles);
    int tLogClient = signalerClients(clients);
    int tLogReduc = signalerReduc(reduc);
    const EchecsDepart depart{echecDepart(articles, TableEnCause::articles),
                              echecDepart(clients, TableEnCause::clients),
                              echecDepart(reduc, TableEnCause::reductions)};
    // The register is saved by replaying these on what is on disk then.
    std::vector<OperationClient> operations;
    const TablesSession session{tRef,       tPoids,    tVol,       tPrix,      tLogArticle,
                                tNumClient, tSus,      tCagnotte,  tLogClient, tRefReduc,
                                tReduc,     tLogReduc, operations, capacite};
    // Has to run before gardee is computed: resumed work then counts as already kept, and nothing
    // is written until the manager changes something.
    proposerReprise(depot, session);
    // Kept aside from the first change on; the end of input drops it, as it drops the session.
    std::string gardee = texteReprise(repriseDe(session, 0));
    bool averti = false;
    // Set after proposerReprise, so this action is not yet in place while the question is asked,
    // and input ending there does not make it drop the earlier session's work.
    avantFinEntree([&depot] { depot.oublierReprise(); });

    for (;;) {
        int choix = 0;
        menu_resp(choix);
        // Taken before the dialogue so that noterOperation can compare both states. With clients
        // {4, 7} before and {4} after, the missing 7 is the deletion to note; a changed flag shows
        // in the same way through susAvant.
        const std::vector<int> numerosAvant = colonne(tNumClient, tLogClient),
                               susAvant = colonne(tSus, tLogClient);
        switch (choix) {
            case 1:
                affichUnClient(tNumClient, tCagnotte, tSus, tLogClient);
                break;
            case 2:
                affichClients(tNumClient, tCagnotte, tSus, tLogClient);
                break;
            case 3:
                ajouterClient(tNumClient, tCagnotte, tSus, tLogClient, capacite, affichAjoutClient);
                break;
            case 4:
                suppressionClient(depot, tNumClient, tCagnotte, tSus, tLogClient);
                break;
            case 5:
                affichModifClient(tNumClient, tSus, tLogClient);
                break;
            case 6:
                affichUnArticle(tRef, tPoids, tVol, tPrix, tLogArticle);
                break;
            case 7:
                affichArticles(tRef, tPoids, tVol, tPrix, tLogArticle);
                break;
            case 8: {
                // These four only carry the answers from affichAjoutArticle to ajouterArticle;
                // nothing here reads them afterwards.
                int ref = 0;
                float poids = 0, volume = 0, prix = 0;
                ajouterArticle(tRef, tPoids, tVol, tPrix, tLogArticle, capacite, ref, poids, volume,
                               prix, affichAjoutArticle);
                break;
            }
            case 9:
                // The reduction table goes along because its entries name articles by reference.
                supprimerArticle(tRef, tPoids, tVol, tPrix, tLogArticle, tRefReduc, tReduc,
                                 tLogReduc, affichSupprimerArticle);
                break;
            case 10:
                modifierArticle(tRef, tPoids, tVol, tPrix, tLogArticle, affichModifierArticle);
                break;
            case 11:
                creerReduc(tRefReduc, tReduc, tLogReduc, capacite, tRef, tPrix, tLogArticle);
                break;
            case 12:
                suppressionReduc(tRefReduc, tReduc, tLogReduc, tRef, tPrix, tLogArticle,
                                 affichSuprReduc);
                break;
            case 13:
                // The password is not one of the session's tables: it is changed through depot
                // during the dialogue, without waiting for choice 14, and is not part of the work
                // kept aside.
                affichModifMDP(depot);
                break;
            case 14:
                // No client column is passed, since the register is saved from operations.
                // Articles and reductions go as whole tables, each with the incomplet flag of its
                // load.
                if (enregistrerTables(depot,
                                      {tRef, tPoids, tVol, tPrix, tLogArticle, articles.incomplet,
                                       operations, tRefReduc, tReduc, tLogReduc, reduc.incomplet},
                                      depart)) {
                    // The end-of-input action refers to depot, so it is removed before this
                    // function returns. The kept copy is dropped only now that the save has
                    // succeeded; dropped earlier, it would be missing if the session were killed
                    // after a failed save.
                    avantFinEntree({});
                    depot.oublierReprise();
                    ecrireLignes({"Sauvegarde des articles effectuée.",
                                  "Sauvegarde des clients effectuée.",
                                  "Sauvegarde des réductions effectuée.", "Au revoir !"});
                    return;
                }
                // The loop goes on with the tables and operations still in memory, so the manager
                // can choose 14 again without retyping anything.
                erreur(
                    "Enregistrement impossible : aucune table n'a été modifiée dans %s. "
                    "Corrigez le problème puis choisissez 14 de nouveau.\n",
                    depot.lieux().tables);
                break;
            default:
                std::puts("Veuillez entrer un choix valide ! ");
                break;
        }
        // Must come before garderTravail, whose text includes the operations; in the other order a
        // client change would be kept aside one choice late. It runs after the display choices
        // too, where both states are equal.
        noterOperation(operations, numerosAvant, susAvant, tNumClient, tSus, tLogClient);
        garderTravail(depot, session, gardee, averti);
    }
}

void affichArticles(const int tRef[], const float tPoids[], const float tVol[], const float tPrix[],
                    int tLogique) {
    std::puts("\t Liste des articles\n");
    std::puts(ENTETE_ARTICLES);
    for (int i = 0; i < tLogique; ++i)
        std::printf("\t %d\t  %.2f\t  %.2f\t  %.2f\n\n", tRef[i], tPoids[i], tVol[i], tPrix[i]);
}

void affichUnClient(const int tNumClient[], const float tCagnotte[], const int tSus[],
                    int tLogique) {
    std::puts("\tVeuillez entrer le numéro du client à rechercher");
    const int numero =
        demander<int>(positif, "\t Veuillez entrez un numéro valide !", Style::ligne);
    const int i = trouver_index_client(numero, tNumClient, tLogique);
    if (i < 0) {
        std::puts("\t Client introuvable");
        return;
    }
    std::puts(ENTETE_CLIENTS);
    ecrireClient(tNumClient, tCagnotte, tSus, i);
}

void affichClients(const int tNumClient[], const float tCagnotte[], const int tSus[],
                   int tLogique) {
    std::puts("\t Liste des clients");
    std::puts(ENTETE_CLIENTS);
    for (int i = 0; i < tLogique; ++i) ecrireClient(tNumClient, tCagnotte, tSus, i);
    std::puts("\t Fin de la liste !");
}

// Passed to ajouterClient as its dialogue. It adds nothing itself: the number goes out through
// numC in either case, and true means that no client in the table has it yet.
bool affichAjoutClient(const int tNumClient[], int tLogique, int& numC) {
    std::puts("\t Veuillez entrer le numéro du nouveau client");
    numC = demander<int>(positif, "Entrez un numéro valide !", Style::ligne);
    return trouver_index_client(numC, tNumClient, tLogique) < 0;
}

void suppressionClient(Depot& depot, int tNumClient[], float tCagnotte[], int tSus[],
                       int& tLogique) {
    const int i = demanderClientEnregistre(tNumClient, tLogique);
    if (i < 0) return;
    // Copied because row i no longer stands for this client once the entry is removed, while the
    // last message still needs the number.
    const int numero = tNumClient[i];
    // Its visit's balance would otherwise go to whoever gets the number next.
    if (depot.clientEnVisite(numero)) {
        std::printf(
            "\t Le client %d est en visite sur un autre poste : il ne peut pas être supprimé "
            "maintenant.\n",
            numero);
        return;
    }
    std::puts("\tÊtes-vous sur de vouloir supprimer ce client ? ( Oui = 0 / Non = 1 )");
    if (!demanderOui()) {
        std::printf("\t Le client %d n'a pas été supprimé.\n", numero);
        return;
    }
    // The same row leaves the three columns in one call, which keeps number, balance and flag
    // aligned. The register in the store is not touched until the save, which checks the visits
    // again.
    retirerEntree(i, tLogique, tNumClient, tCagnotte, tSus);
    std::printf("Le client %d a été supprimé.\n", numero);
}

void affichModifClient(const int tNumClient[], int tSus[], int tLogique) {
    const int i = demanderClientEnregistre(tNumClient, tLogique);
    if (i < 0) return;
    // Only the flag changes in this dialogue, the balance stays as it is. The change reaches the
    // save because global_resp compares the flags before and after.
    if (tSus[i] == 0) {
        std::fputs(
            "\t La cagnotte du client n'est pas suspendu, voulez-vous le suspendre ?\n"
            " ( Oui = 0 / Non = 1 )\n ",
            stdout);
        if (!demanderOui()) {
            std::puts(CAGNOTTE_INCHANGEE);
            return;
        }
        tSus[i] = 1;
        std::puts("\t La cagnotte est maintenant suspendu");
    } else {
        std::printf(
            "\t La cagnotte du client %d est suspendue, voulez-vous l'activer à nouveau ?\n"
            " ( Oui = 0 / Non = 1 )\n",
            tNumClient[i]);
        if (!demanderOui()) {
            std::puts(CAGNOTTE_INCHANGEE);
            return;
        }
        tSus[i] = 0;
        std::puts("\t La cagnotte n'est plus suspendu");
    }
}

void affichUnArticle(const int tRef[], const float tPoids[], const float tVol[],
                     const float tPrix[], int tLogique) {
    std::puts("\tQuelle est la référence de l'article à rechercher ?");
    const int ref = demander<int>(positif, "\tEntrez une référence valide", Style::ligne);
    const int i = trouver_index_article(ref, tRef, tLogique);
    if (i < 0) {
        std::puts("\t Article introuvable");
        return;
    }
    std::puts(ENTETE_ARTICLES);
    std::printf("\t %d\t %.2f\t %.2f\t  %.2f\n\n", tRef[i], tPoids[i], tVol[i], tPrix[i]);
}

void affichAjoutArticle(int& ref, float& poids, float& volume, float& prix, const int tRef[],
                        int tLogArticle) {
    std::puts("\t Entrez la ref du nouveau produit");
    ref = demander<int>(positif, "\t Veuillez entrer une référence valide.", Style::ligne);
    // On a known reference the dialogue ends early: ref is set, but the three figures keep the
    // caller's values, 0 when called from choice 8. Nothing is returned, so the caller can tell
    // this case only by finding ref in tRef.
    if (trouver_index_article(ref, tRef, tLogArticle) >= 0) {
        std::puts("\t L'article existe déjà");
        return;
    }
    std::puts("\t Entrez le poids du nouveau produit");
    poids = demander<float>(figureAdmise, "\t Veuillez entrer un poids valide.", Style::ligne);
    std::puts("\t Entrez le volume du nouveau produit");
    volume = demander<float>(figureAdmise, "\t Veuillez entrer un volume valide.", Style::ligne);
    std::puts("\t Entrez le prix du nouveau produit");
    prix = demander<float>(figureAdmise, "\t Veuillez entrer un prix valide.", Style::ligne);
}

// Only asks for the number; whether such an article exists is not checked in this dialogue.
void affichSupprimerArticle(int& ref) {
    std::puts("\t Quelle est la référence de l'article que vous voulez supprimer ?");
    ref = demander<int>(positif, "\t Veuillez entrer une référence valide.", Style::ligne);
}

// Asks for all three figures whatever the reference, which is not looked up here. There is no
// answer for keeping an old figure: an unchanged one has to be typed again.
void affichModifierArticle(int& ref, float& poids, float& volume, float& prix) {
    std::puts("\t Quelle est la référence de l'article que vous voulez modifier ?");
    ref = demander<int>(positif, "\t Veuillez entrer une référence correcte !", Style::ligne);
    std::puts("\t Quel est le nouveau poids à entrer ?");
    poids = demander<float>(figureAdmise, "\t Veuillez entrer un poids correct !", Style::ligne);
    std::puts("\t Quel est le nouveau volume à entrer ?");
    volume = demander<float>(figureAdmise, "\t Veuillez entrer un volume correct !", Style::ligne);
    std::puts("\t Quel est le nouveau prix à entrer ?");
    prix = demander<float>(figureAdmise, "\t Veuillez entrer un prix correct !", Style::ligne);
}

void creerReduc(int tRefReduc[], int tReduc[], int& tLogReduc, int tPhysiqueReduc, const int tRef[],
                float tPrix[], int tLogArticle) {
    // Checked before any question and before the price is touched, so a full table leaves no
    // reduced price without its entry.
    if (tLogReduc == tPhysiqueReduc) {
        erreur("\tTableau pleins !\n");
        return;
    }
    // Without articles no reference could ever be accepted.
    if (tLogArticle == 0) {
        std::puts("\t Aucun article enregistré.");
        return;
    }
    std::puts("\tA quel article voulez-vous ajouter une promotion ?");
    int ref = demanderReferenceReduc();
    int a;
    // The loop leaves only with a valid index in a, which the price change below relies on.
    while ((a = trouver_index_article(ref, tRef, tLogArticle)) < 0) {
        std::puts("\t Entrez une référence existante !");
        ref = demanderReferenceReduc();
    }
    std::puts("\tQuel pourcentage ?");
    const float p = demander<float>(estPourcentage, "\t Entrez un nombre correcte !", Style::ligne);
    // The reduction is worked into the article's price itself, so later displays and the save see
    // the reduced price. The entry added next keeps the reference and the percentage for
    // suppressionReduc, which also receives tPrix.
    tPrix[a] = appliquerReduction(tPrix[a], p);
    tRefReduc[tLogReduc] = ref;
    tReduc[tLogReduc] = static_cast<int>(p);
    std::puts("\n\tModification réussi !\n");
    // Raised last, so the new row counts only once both of its columns are filled.
    ++tLogReduc;
}

// Finds the reduction and removes nothing itself: the row goes out through indexReduc and the
// reference is the return value.
int affichSuprReduc(const int tRefReduc[], int tLogReduc, int& indexReduc) {
    std::puts("\tQuel est la référence de l'article auquel il faut supprimer la réduction ?");
    int ref = 0;
    while (!lire(ref) || ref < 0) {
        erreur("\t Entrez une référence correcte !\n");
        ignorerLigne();
    }
    // The article search works on any column of references, so here it looks through the
    // reductions; an article that exists but has no reduction is asked again.
    while ((indexReduc = trouver_index_article(ref, tRefReduc, tLogReduc)) < 0) {
        std::puts("\t Entrez une référence qui a une réduction !");
        ref = demanderReferenceReduc();
    }
    std::puts("\t Suppression réussi !");
    return ref;
}

void affichModifMDP(Depot& depot) {
    ecrireLignes({"\t /!/ Vous entrez dans le menu de modification du mot de passe /!/",
                  "\t Êtes-vous sur de vouloir changer le mot de passe ?\n"
                  " Si oui, entrez 0 et sinon entrez 1"});
    if (demander<int>(ouiNon, "/!/ Entrez une valeur valide /!/", Style::texte) == 1) {
        std::puts("\t Vous quittez le menu de modification du mot de passe.");
        return;
    }
    std::string mdp = lireMotSecret(
        "Veuillez entrer le nouveau mot de passe.\n\n"
        "\tMAXIXMUM 20 CARACTERES ET SEULEMENT DES LETTRES\n\t");
    // size() counts bytes, not letters: an accented letter in UTF-8 counts for two. The check
    // comes before the confirmation, so a password that is too long is not asked twice.
    if (mdp.size() > LONGUEUR_MAX_MDP) {
        std::puts("\t /!/ Mot de passe trop long /!/ ");
        return;
    }
    const std::string confirmation =
        lireMotSecret("Veuillez entrer à nouveau le mot de passe.\n\t");
    std::puts("\t Veuillez entrer le nouveau décalage");
    const int decalage =
        demander<int>(positifOuNul, "\t Veuillez entrer un nombre valide : ", Style::texte);
    // The two entries are not compared in this dialogue: verifModifMDP receives both with the
    // shift, and any result other than 0 ends in the same error message.
    if (verifModifMDP(depot, mdp, confirmation, decalage) == 0)
        std::puts("\t Mot de passe modifié !");
    else
        std::puts("\t/!/ Erreur lors du changement de mot de passe. /!/");
}

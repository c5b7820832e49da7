/*
 * Runs one client's visit at the till, from the client number to the printed receipt. A visit
 * opens by claiming the number, reading the register again and checking the code; then come the
 * optional budget and the vehicle's limits. The menu loop works on parallel arrays: one index
 * names a cart line in tPanier and tQuantite, another an article, another a client. Cart changes
 * move the client's balance in memory only. Choice 9 totals the cart, offers deductions, and only
 * then hands the sale and the balance to the store, whose recorded line gives the amount due and
 * the receipt.
 */
#include "interface_client.hpp"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client.hpp"
#include "codes.hpp"
#include "console.hpp"
#include "depot.hpp"
#include "interface_resp.hpp"
#include "reglages.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "table.hpp"
#include "ticket.hpp"
#include "ventes.hpp"

namespace {

// No line end closes this text, because Style::invite shows it as the new prompt and the answer is
// typed right after it.
constexpr const char* ERREUR_REFERENCE =
    "ERREUR : Veuillez entrer une référence valide (nombre) : ";
constexpr const char* ERREUR_OUI_NON = "ERREUR : Veuillez entrer 1 pour Oui ou 0 pour Non : ";
// Unlike the prompts above, this text carries its own line end, since it goes to erreur as a
// complete notice before the visit is given up.
constexpr const char* REGISTRE_ILLISIBLE =
    "Le registre des clients ne peut pas être lu : la session ne peut pas s'ouvrir.\n";

// Accepts any integer, so that demander checks only that a number was typed. Whether the reference
// or client number exists is decided afterwards by a table lookup, which has its own message.
bool quelconque(int) {
    return true;
}
// The budget is used in single precision: it must stay a finite number there.
bool budgetValide(double budget) {
    // An input of 1e39 is a valid double but lies past FLT_MAX (about 3.4e38), so it is refused
    // here, before global_client converts the budget to float. Zero is refused too, because a
    // budget that is not positive means "no budget" everywhere else.
    return budget > 0 && budget <= FLT_MAX;
}
// 7 and 8 have no menu entry and are refused. 0 is accepted although the menu does not list it: it
// only brings the menu back.
bool choixClient(int choix) {
    return (choix >= 0 && choix <= 6) || choix == 9;
}

// The client's yes-or-no answer: 1 means yes.
bool demanderOui() {
    // ouiNon lets through only 0 and 1, so comparing with 1 is enough to tell the two answers
    // apart.
    return demander<int>(ouiNon, ERREUR_OUI_NON, Style::invite) == 1;
}

// A quantity of the article at index a whose line stays within the figures' bound.
int demanderQuantite(int a, const float tPoids[], const float tVol[], const float tPrixUnitaire[]) {
    std::fputs("Entrez la quantité : ", stdout);
    // The bound depends on the article: the check takes its weight, volume and price together, so
    // a quantity accepted for a light, cheap article may be refused for another. The index a must
    // already be a valid row of the three arrays.
    const int quantite = demander<int>(
        [&](int q) { return quantiteAdmise(q, tPoids[a], tVol[a], tPrixUnitaire[a]); },
        "ERREUR : Veuillez entrer une quantité valide (nombre) : ", Style::invite);
    // What follows the accepted number on the line is dropped, so that typing "3 4" does not hand
    // 4 to the next question.
    ignorerLigne();
    return quantite;
}

// A reference that is on a line of the cart.
int demanderReferenceDuPanier(const char* invite, const int tPanier[], int tLogPanier) {
    std::fputs(invite, stdout);
    int ref = demander<int>(quelconque, ERREUR_REFERENCE, Style::invite);
    ignorerLigne();
    // The lookup is the one used for articles, but run over the cart, so a reference that is on
    // sale and not in the cart is refused. On an empty cart this loop could never end; the callers
    // return before asking in that case.
    while (trouver_index_article(ref, tPanier, tLogPanier) < 0) {
        std::fputs("Article non trouvé dans le panier. Veuillez entrer une référence valide : ",
                   stdout);
        ref = demander<int>(quelconque, ERREUR_REFERENCE, Style::invite);
    }
    return ref;
}

// An amount to deduct, taken as it prints: what the client sees is what leaves the balance.
float demanderMontant() {
    std::fputs("Entrez le montant à déduire de votre cagnotte : ", stdout);
    const float montant = demander<float>(
        positifOuNul, "ERREUR : Veuillez entrer un montant valide (nombre) : ", Style::invite);
    ignorerLigne();
    // Going through cents and back removes what lies beyond two decimals: 4.567 typed becomes
    // 4.57, the figure the client will see printed. The later comparisons and the subtraction then
    // work on that same amount.
    return depuisCentimes(centimes(montant));
}

// The amount again until it is at least minimum (the part of the total past the budget).
float montantAuMoins(float montant, float minimum) {
    // The comparison is made in cents, so a difference smaller than a cent left by float
    // arithmetic does not make the client type the amount again. Zero is no way out here: with a
    // minimum of 2.00, typing 0 asks again.
    while (centimes(minimum) > centimes(montant)) {
        std::puts(
            "ERREUR : Vous devez déduire suffisamment pour payer l'intégralité du "
            "montant dû.");
        std::printf("Montant minimum à déduire pour payer : %.2f\n", minimum);
        montant = demanderMontant();
    }
    return montant;
}

// Deducts montant; with redemander, an amount the balance refuses is asked again, with the
// same checks, until one is deducted or 0 is typed. Returns what was deducted.
float deduireJusquAccord(int numClient, float montant, float minimum, float resteAPayer,
                         const int tNumClient[], float tCagnotte[], int tLogClient,
                         bool redemander) {
    // Each attempt goes through deduire_cagnotte, which writes its own reason when it refuses and
    // leaves the balance as it was. The loop therefore ends with exactly one deduction, or with
    // none and a return of 0.
    while (!deduire_cagnotte(numClient, montant, resteAPayer, tNumClient, tCagnotte, tLogClient)) {
        // Without the setting, a single refusal closes the offer: 0 tells the caller that nothing
        // left the balance.
        if (!redemander) return 0;
        montant = demanderMontant();
        // Zero must be tested before montantAuMoins, which would refuse it whenever the minimum is
        // positive and leave the client no way to give up.
        if (montant == 0) return 0;
        montant = montantAuMoins(montant, minimum);
    }
    return montant;
}

// The deduction offer: true with the amount when the client wants to deduct.
bool proposerDeduction(float& montant) {
    std::fputs(
        "Voulez-vous déduire de votre cagnotte avant de quitter ? (1 pour Oui, 0 pour Non) : ",
        stdout);
    // On a refusal montant is left untouched, so the caller may read it only when the result is
    // true.
    if (!demanderOui()) return false;
    montant = demanderMontant();
    return true;
}

void ecrireContenuPanier(const int tPanier[], int tLogPanier) {
    std::fputs("Contenu du panier : ", stdout);
    for (int k = 0; k < tLogPanier; ++k) std::printf("%d ", tPanier[k]);
    std::fputc('\n', stdout);
}

void ecrirePrixTotal(float montant) {
    std::printf("Prix total à payer: %.2f euros\n", montant);
}
void ecrireCagnotteTotale(float cagnotte) {
    std::printf("Cagnotte totale : %.2f euros\n", cagnotte);
}
void ecrireVolumeUtilise(float volume) {
    std::printf("Volume utilise : %.2f litres\n", volume);
}
void ecrireChargeActuelle(float poids) {
    std::printf("Charge Actuelle: %.2f kg\n", poids);
}
// The collected messages each end with their own line end, so the format adds none.
void ecrireAttention(const std::string& depassements) {
    std::printf("Attention : %s", depassements.c_str());
}
void ecrireCagnotteRestante(float cagnotte) {
    std::printf("Il vous reste %.2f euros dans votre cagnotte.\n", cagnotte);
}

// A running total past the budget adds one more message.
void noterDepassementBudget(std::string& depassements, float montantTotal, float budget) {
    // A budget of zero or less stands for none, and without that test the initial -1 would report
    // every total as an overrun. Called after each cart line: with a budget of 10 and lines of 8,
    // 5 and 4, the totals 8, 13 and 17 leave two messages, of 3.00 and 7.00.
    if (budget > 0 && montantTotal > budget)
        ajouterFormat(depassements, "Dépassement du budget autorisé de %.2f euros.\n",
                      montantTotal - budget);
}

void ecrireClientSupprime(int numClient) {
    std::printf(
        "Attention : le client %d a été supprimé entre-temps ; sa cagnotte n'est pas "
        "enregistrée.\n",
        numClient);
}

// What the save found that kept the deduction from being applied.
void signalerDeduction(IssueVisite::Deduction deduction, int numClient) {
    switch (deduction) {
        case IssueVisite::Deduction::appliquee:
            return;
        case IssueVisite::Deduction::cagnotteChangee:
            erreur(
                "La cagnotte du client %d a changé sur un autre poste pendant le passage en "
                "caisse : rien n'en a été déduit.\n",
                numClient);
            return;
        case IssueVisite::Deduction::suspendue:
            erreur(
                "La cagnotte du client %d a été suspendue pendant le passage en caisse : rien "
                "n'en a été déduit.\n",
                numClient);
            return;
    }
}

// The visit's save: the client's own balance, merged into the register as it is now on
// disk, so that no other session's update is lost, and the sale. supprimeDeja: the checkout
// has told already that the client was deleted.
IssueVisite enregistrerVisite(Depot& depot, int numClient, float cagnotteChargee,
                              float cagnotteFinale, const Vente& vente, bool supprimeDeja) {
    std::vector<std::string> copies;
    // Both balances go to the store, the one the visit started from and the one it ends with:
    // together they give the change the visit itself made, apart from what the register holds now.
    const IssueVisite issue =
        depot.enregistrerVisite(numClient, cagnotteChargee, cagnotteFinale, vente, copies);
    switch (issue.genre) {
        case IssueVisite::Genre::enregistree:
            signalerCopies(copies);
            signalerDeduction(issue.deduction, numClient);
            return issue;
        case IssueVisite::Genre::supprimee:
            // quitter_application has already written this notice when the deletion was known at
            // checkout; it is written here only when the save is the first to find it.
            if (!supprimeDeja) ecrireClientSupprime(numClient);
            return issue;
        case IssueVisite::Genre::incertaine:
            // The save may well be applied: no failure is claimed.
            erreur("%s", issue.message.c_str());
            return issue;
        case IssueVisite::Genre::echec:
            // The store's or the ledger's own line says why it could not save.
            if (!issue.message.empty()) {
                erreur("%s", issue.message.c_str());
            } else {
                // signalerEchecClients receives no argument: the code reaches it through errno,
                // which has to be set right before the call so that nothing in between overwrites
                // it.
                errno = issue.erreur;
                signalerEchecClients();
            }
            erreur("Enregistrement impossible : la cagnotte n'a pas été mise à jour dans %s.\n",
                   depot.lieux().cagnotte);
            return issue;
    }
    // Reached only by a value outside the listed cases. The switch has no default, so a compiler
    // that checks enumerations can point out a newly added outcome that is not handled.
    return issue;
}

// What is left to collect, in cents: the record's own figure when the sale was recorded;
// the whole total when the save failed, since then nothing was taken from the balance.
long long resteAPayer(const Vente& vente, const IssueVisite& issue, const Enregistrement* relu) {
    // The recorded line has the last word, because the save may have left out a deduction that the
    // checkout had granted.
    if (relu != nullptr) return relu->reste;
    long long total = 0, deduit = 0;
    centimesAffiches(vente.total, total);
    // With a total of 20.00 and 5.00 deducted, 2000 - 500 leaves 1500 cents to collect. After a
    // failed save the deduction is skipped and the full 2000 remain due.
    if (issue.genre != IssueVisite::Genre::echec) centimesAffiches(vente.deduit, deduit);
    return total - deduit;
}

// The recorded sale's receipt on the till's printer; a failure leaves the sale recorded.
// `faute` says why the recorded line did not read; without a line there is no receipt.
void imprimerTicketVente(const char* ticket, const Reglages& reglages, const IssueVisite& issue,
                         const Enregistrement* relu, const char* faute) {
    // A null ticket means that no printer was given, and an empty recorded line means that there
    // is no sale to print. Neither is an error, so nothing is said.
    if (ticket == nullptr || issue.enregistrement.empty()) return;
    // Past the test above a recorded line exists, so a null relu can only mean that it did not
    // read; faute is then set and can be printed.
    if (relu == nullptr) {
        erreur("Ticket non imprimé (%s).\n", faute);
        return;
    }
    // The result is an error number, 0 on success, which is why it can go straight to strerror.
    if (const int e = imprimerTicket(ticket, texteTicket(reglages, *relu, false)))
        erreur("Ticket non imprimé (%s).\n", std::strerror(e));
}

// The sale of the cart as checkout totals it, line by line in cart order.
Vente venteDuPanier(int numClient, const int tPanier[], const int tQuantite[], int tLogPanier,
                    const int tRef[], const float tPrixUnitaire[], int tLogArticle) {
    Vente vente{numClient, {}, 0, 0, 0};
    for (int k = 0; k < tLogPanier; ++k) {
        // The index is used without a test because a reference enters the cart only after being
        // found in this same article table, and the table is not reloaded during a visit.
        const float prix = tPrixUnitaire[trouver_index_article(tPanier[k], tRef, tLogArticle)];
        const float montant = totalLigne(tQuantite[k], prix);
        vente.lignes.push_back({tPanier[k], tQuantite[k], prix, montant});
        // Float sums depend on the order of the additions. Adding the same line amounts in the
        // same order as quitter_application makes the sale's total equal the one the client was
        // shown.
        vente.total += montant;
    }
    return vente;
}

// A limit that is exactly reached is not exceeded: 10 against 10 gives 0, 12 against 10 gives 2.
// Callers can thus take 0 as "within the limit".
float depassement(float valeur, float limite) {
    return valeur > limite ? valeur - limite : 0;
}

// Reads the register as it is now into the given client table: nothing, or the failed load
// (the table then holds part of it and must not be used).
Echec relireClients(Depot& depot, int tNumClient[], float tCagnotte[], int tSus[],
                    int& tLogClient) {
    // The tables are filled in place and the count changes only on success. After a failure the
    // old count no longer matches the contents, so callers must stop using the tables.
    const Chargement relu = depot.chargerClients(tNumClient, tCagnotte, tSus);
    if (chargementEchoue(relu)) return {relu.erreur, TableEnCause::clients, relu.texte};
    tLogClient = relu.nombre;
    return {};
}

// admis means that the number exists and that this till has just taken its claim. enVisite means
// that it exists but the claim was not obtained; illisible covers both a failed claim and a failed
// read.
enum class Identification { admis, inconnu, enVisite, illisible };

// Takes the number's claim first, then reads the register as it is now, so that the
// balance the visit starts from is the one stored once no other till can change it.
Identification identifier(Depot& depot, int numClient, int tNumClient[], float tCagnotte[],
                          int tSus[], int& tLogClient, Echec& echec) {
    const Reservation reservation = depot.reserverClient(numClient);
    if (reservation == Reservation::echec) {
        echec = depot.echec();
        // A claim can fail without the store keeping a reason. A general input/output error is put
        // in its place, so that the caller's report has a system text to show.
        if (!echec) echec.erreur = EIO;
        return Identification::illisible;
    }
    // A claim not obtained does not end the search at once: the register is still read, so that a
    // number nobody has is reported as unknown rather than as in use elsewhere.
    const bool reserve = reservation == Reservation::prise;
    echec = relireClients(depot, tNumClient, tCagnotte, tSus, tLogClient);
    Identification issue;
    if (echec)
        issue = Identification::illisible;
    else if (trouver_index_client(numClient, tNumClient, tLogClient) < 0)
        issue = Identification::inconnu;
    else
        issue = reserve ? Identification::admis : Identification::enVisite;
    // A claim is kept only by the visit it admits.
    if (reserve && issue != Identification::admis) depot.libererClient(numClient);
    return issue;
}

// In configurer_session_client only admis opens the visit. The three other results give the claim
// back and ask for a number again, each with its own message.
enum class Code { admis, refuse, bloque, illisible };

// A client with a code types it, hidden, before the visit opens; without one the number
// suffices, as it always did.
Code verifierCode(Depot& depot, int numClient) {
    std::string reglage;
    // The state is asked before any prompt, so a blocked number is turned away without its code
    // being typed. When there is a code to check, reglage carries the setting its hash must be
    // computed with.
    switch (depot.etatCode(numClient, reglage)) {
        case EtatCode::sans:
            return Code::admis;
        case EtatCode::bloque:
            return Code::bloque;
        case EtatCode::echec:
            return Code::illisible;
        case EtatCode::aVerifier:
            break;
    }
    // The prompt is handed to lireMotSecret instead of being written beforehand, because only then
    // can it be shown again after a Ctrl-Z. Only the hash of the typed word goes on to the store,
    // which decides and may answer that the number is now blocked.
    const std::string hache = hacherSelon(lireMotSecret("Entrez votre code : "), reglage);
    switch (depot.essayerCode(numClient, hache)) {
        case IssueCode::accepte:
            return Code::admis;
        case IssueCode::refuse:
            return Code::refuse;
        case IssueCode::bloque:
            return Code::bloque;
        case IssueCode::echec:
            break;
    }
    return Code::illisible;
}

// What the checkout finds of its client in the register as it is now.
struct EtatClient {
    bool supprime = false;
    int sus = 0;
};

// The client's entry as it is now; when the register cannot be read, the visit's own.
EtatClient relireClient(Depot& depot, int numClient, int susVisite) {
    // The register is read into columns of its own. Reading into the visit's tables would
    // overwrite the balance that already holds this visit's credits, could move the client's row,
    // and on a failure would leave them partly filled.
    const int capacite = depot.capacite();
    const Colonne<int> tNumClient(capacite), tSus(capacite);
    const Colonne<float> tCagnotte(capacite);
    int tLogClient = 0;
    // A failed read does not stop the checkout: the client counts as still registered, with the
    // suspension state known when the visit opened.
    if (relireClients(depot, tNumClient, tCagnotte, tSus, tLogClient)) return {false, susVisite};
    const int i = trouver_index_client(numClient, tNumClient, tLogClient);
    // The suspension value is of no matter for a deleted client, since the deletion alone closes
    // the deduction offers.
    if (i < 0) return {true, 0};
    return {false, tSus[i]};
}

}  // namespace

int global_client(Depot& depot, const Reglages& reglages, const char* ticket) {
    // Stays at -1 when the client sets no budget; the tests "budget > 0" further on rely on it.
    double budget = -1;
    const int capacite = depot.capacite();
    // The cart has as many lines as the store's capacity, and the same number is passed to
    // ajouter_article_au_panier as the limit it must not write past.
    const Colonne<int> tPanier(capacite), tQuantite(capacite);
    int tLogPanier = 0;
    const Colonne<int> tRef(capacite);
    const Colonne<float> tPoids(capacite), tVol(capacite), tPrixUnitaire(capacite);
    const Colonne<int> tNumClient(capacite);
    const Colonne<float> tCagnotte(capacite);
    const Colonne<int> tSus(capacite);
    const auto [articles, clients, reduc] =
        depot.charger({tRef, tPoids, tVol, tPrixUnitaire, tNumClient, tCagnotte, tSus});
    const int tLogArticle = signalerArticles(articles);
    int tLogClient = signalerClients(clients);
    // A store that could not give the register said why: the visit cannot open, and no
    // "no client" text may claim otherwise.
    if (chargementEchoue(clients) && !clients.texte.empty()) {
        erreur("%s", REGISTRE_ILLISIBLE);
        return 1;
    }

    // Stays 0 when the session simply does not open, and is set to 1 by configurer_session_client
    // when the store gave a reason of its own for failing.
    int numClient = 0;
    float volumeCoffre = 0, chargeMaximale = 0;
    int statut = 0;
    if (!configurer_session_client(depot, tNumClient, tCagnotte, tSus, tLogClient, budget,
                                   volumeCoffre, chargeMaximale, numClient, statut))
        return statut;
    // The row is looked up only now because identification reloads the client tables and may
    // change their order. It was found there before the visit was admitted, and nothing reloads
    // these tables afterwards, so c holds until the end.
    const int c = trouver_index_client(numClient, tNumClient, tLogClient);
    // Kept before the first cart change: each article added moves tCagnotte[c], and the save needs
    // the starting balance as well as the final one.
    const float cagnotteChargee = tCagnotte[c];
    const float budgetVisite = static_cast<float>(budget);

    for (;;) {
        int choix = 0;
        menu_client(choix);
        switch (choix) {
            case 1:
                affiche_recap_panier(tPanier, tQuantite, tLogPanier, tRef, tPoids, tVol,
                                     tPrixUnitaire, tLogArticle, numClient, tNumClient, tCagnotte,
                                     tLogClient, volumeCoffre, chargeMaximale, budgetVisite);
                break;
            case 2:
                affichArticles(tRef, tPoids, tVol, tPrixUnitaire, tLogArticle);
                break;
            case 3:
                ajouter_article_au_panier(numClient, tRef, tPoids, tVol, tPrixUnitaire, tLogArticle,
                                          tNumClient, tCagnotte, tLogClient, volumeCoffre,
                                          chargeMaximale, budgetVisite, tPanier, tQuantite,
                                          tLogPanier, capacite);
                break;
            case 4:
                supprimer_article_du_panier(tPanier, tQuantite, tLogPanier, numClient, tNumClient,
                                            tCagnotte, tLogClient, tRef, tPrixUnitaire,
                                            tLogArticle);
                affiche_recap_panier(tPanier, tQuantite, tLogPanier, tRef, tPoids, tVol,
                                     tPrixUnitaire, tLogArticle, numClient, tNumClient, tCagnotte,
                                     tLogClient, volumeCoffre, chargeMaximale, budgetVisite);
                break;
            case 5:
                modifier_quantite_article_panier(tPanier, tQuantite, tLogPanier, numClient,
                                                 tNumClient, tCagnotte, tLogClient, tRef, tPoids,
                                                 tVol, tPrixUnitaire, tLogArticle);
                break;
            case 6:
                reinitialiser_panier(tPanier, tQuantite, tLogPanier, numClient, tNumClient,
                                     tCagnotte, tLogClient, tRef, tPrixUnitaire, tLogArticle);
                std::puts("Le panier a été réinitialisé.");
                break;
            case 9: {
                // Another till may have suspended or deleted the client during the visit, so both
                // are checked again before any deduction is offered. Only the suspension is copied
                // into the visit's table; the balance there stays the visit's own.
                const EtatClient etat = relireClient(depot, numClient, tSus[c]);
                tSus[c] = etat.sus;
                // The sale is drawn up from the cart before the checkout dialogue, which leaves
                // the cart as it is; the deducted amount is filled in once that dialogue has
                // ended.
                Vente vente = venteDuPanier(numClient, tPanier, tQuantite, tLogPanier, tRef,
                                            tPrixUnitaire, tLogArticle);
                vente.deduit = quitter_application(
                    tPanier, tQuantite, tLogPanier, tRef, tPrixUnitaire, tLogArticle, budgetVisite,
                    numClient, tNumClient, tCagnotte, tSus, tLogClient, etat.supprime,
                    reglages.redemanderMontant);
                // By now tCagnotte[c] holds credits and deductions together: 10.00 at the start,
                // 0.50 earned and 4.00 deducted make 6.50 to save.
                const IssueVisite issue = enregistrerVisite(depot, numClient, cagnotteChargee,
                                                            tCagnotte[c], vente, etat.supprime);
                // The recorded line is read once, for the amount due and for the receipt.
                Enregistrement enregistree;
                // A null result means that the line was read into enregistree; otherwise it is the
                // text saying why not.
                const char* faute = issue.enregistrement.empty()
                                        ? nullptr
                                        : lireEnregistrement(issue.enregistrement, enregistree);
                // One null pointer stands for both cases without usable figures, no recorded line
                // and a line that did not read, so the two calls below need a single test.
                const Enregistrement* relu =
                    issue.enregistrement.empty() || faute != nullptr ? nullptr : &enregistree;
                // The amount stays in whole cents until it is printed: 1250 becomes 12.50 here.
                if (reglages.resteAPayer)
                    std::printf("Reste à payer : %.2f euros.\n",
                                static_cast<double>(resteAPayer(vente, issue, relu)) / 100);
                imprimerTicketVente(ticket, reglages, issue, relu, faute);
                std::puts("Au revoir !");
                return 0;
            }
            default:
                break;  // 0 shows the menu again
        }
    }
}

// Returns true once the claim is held, the code accepted and both vehicle limits set. The client
// tables and tLogClient are replaced on the way, so indexes computed before the call no longer
// hold. Budget is left untouched when the client declines one.
bool configurer_session_client(Depot& depot, int tNumClient[], float tCagnotte[], int tSus[],
                               int& tLogClient, double& budget, float& volumeCoffre,
                               float& chargeMaximale, int& numClient, int& statut) {
    // Without clients no number could ever be accepted.
    if (tLogClient == 0) {
        std::puts("Aucun client enregistré : la session ne peut pas s'ouvrir.");
        return false;
    }
    constexpr const char* ERREUR_NUMERO = "ERREUR : Veuillez entrer un numéro de client valide : ";
    std::fputs("Veuillez saisir votre numéro de client : ", stdout);
    numClient = demander<int>(quelconque, ERREUR_NUMERO, Style::invite);
    // One session per client number: a number in a visit elsewhere is refused.
    for (;;) {
        // A fresh Echec for each number, so that no failure is carried from one attempt to the
        // next.
        Echec echec;
        const Identification issue =
            identifier(depot, numClient, tNumClient, tCagnotte, tSus, tLogClient, echec);
        if (issue == Identification::admis) {
            const Code code = verifierCode(depot, numClient);
            if (code == Code::admis) break;
            // identifier kept the claim because the number exists. As the visit does not open, the
            // claim is given back before another number is asked, or this one would stay taken for
            // the other tills.
            depot.libererClient(numClient);
            if (code == Code::refuse)
                std::fputs("\t Code incorrect.\n", stdout);
            else if (code == Code::bloque)
                std::fputs("\t Ce numéro est bloqué pour quelques minutes.\n", stdout);
            else
                erreur(
                    "Les codes des clients ne peuvent pas être lus : ce numéro ne peut pas "
                    "être identifié.\n");
            std::fputs(ERREUR_NUMERO, stdout);
            numClient = demander<int>(quelconque, ERREUR_NUMERO, Style::invite);
            continue;
        }
        // An unreadable register ends the session instead of asking again, since no other number
        // could be checked against it either. identifier has already released any claim it took.
        if (issue == Identification::illisible) {
            signalerEchec(echec);
            erreur("%s", REGISTRE_ILLISIBLE);
            // The store's own reason means the server refused or failed: the run failed.
            if (!echec.texte.empty()) statut = 1;
            return false;
        }
        if (issue == Identification::inconnu)
            std::fputs(ERREUR_NUMERO, stdout);
        else
            signaler(
                "ERREUR : Ce numéro de client est déjà utilisé sur un autre poste. Veuillez "
                "entrer un numéro de client valide : ",
                Style::invite);
        numClient = demander<int>(quelconque, ERREUR_NUMERO, Style::invite);
    }

    std::fputs("Voulez-vous définir un budget à ne pas dépasser ? (1 pour Oui, 0 pour Non) : ",
               stdout);
    if (demanderOui()) {
        std::fputs("Entrez le budget à ne pas dépasser : ", stdout);
        // Read as a double so that budgetValide can compare the typed value with the float limit
        // before it is narrowed.
        budget = demander<double>(
            budgetValide,
            "ERREUR : Veuillez entrer un budget valide (nombre positif) : ", Style::invite);
    }
    std::fputs("Veuillez saisir la taille disponible du véhicule (en litres) : ", stdout);
    volumeCoffre = demander<float>(
        positif,
        "ERREUR : Veuillez entrer une taille de coffre valide (en litres) : ", Style::invite);
    std::fputs("Veuillez saisir la charge maximale autorisée (en kg) : ", stdout);
    chargeMaximale = demander<float>(
        positif, "ERREUR : Veuillez entrer une charge maximale valide (en kg) : ", Style::invite);
    return true;
}

void affiche_client() {
    ecrireEnteteMenu();
    // The tabs align the right border with the texts as they are; a label whose length changes may
    // need another number of tabs.
    ecrireLignes({"||\t1 : Afficher le récapitulatif du panier.\t \t||",
                  "||\t2 : Afficher les articles disponibles.\t\t\t||",
                  "||\t3 : Ajouter un article au panier.   \t\t\t||",
                  "||\t4 : Supprimer un article du panier. \t\t\t||",
                  "||\t5 : Modifier la quantité d'un article du panier. \t||",
                  "||\t6 : Réinitialiser le panier.\t\t\t\t||", "||\t9 : Quitter.\t\t\t\t\t\t||",
                  BORD_MENU});
}

void menu_client(int& choix) {
    affiche_client();
    std::fputs("Vous choisissez: ", stdout);
    choix =
        demander<int>(choixClient, "ERREUR : Veuillez entrer un choix valide : ", Style::invite);
}

void ajouter_article_au_panier(int numClient, const int tRef[], const float tPoids[],
                               const float tVol[], const float tPrixUnitaire[], int tLogArticle,
                               const int tNumClient[], float tCagnotte[], int tLogClient,
                               float volumeCoffre, float chargeMaximale, float budget,
                               int tPanier[], int tQuantite[], int& tLogPanier, int tPhysique) {
    // Checked before anything is asked, because the new line is written at index tLogPanier, which
    // must stay below the arrays' size.
    if (tLogPanier == tPhysique) {
        std::printf("ERREUR : Le panier est plein (%d lignes).\n", tPhysique);
        return;
    }
    // Without articles no reference could ever be accepted.
    if (tLogArticle == 0) {
        std::puts("Aucun article disponible : le panier ne peut pas être rempli.");
        return;
    }
    std::fputs("Entrez la référence de l'article : ", stdout);
    int ref = demander<int>(quelconque, ERREUR_REFERENCE, Style::invite);
    ignorerLigne();
    int a;
    // The loop leaves with a as a valid row of the article table, which all the figures below are
    // read from.
    while ((a = trouver_index_article(ref, tRef, tLogArticle)) < 0) {
        std::fputs("ERREUR : Article non trouvé. Veuillez entrer une référence valide : ", stdout);
        ref = demander<int>(quelconque, ERREUR_REFERENCE, Style::invite);
    }
    const int q = demanderQuantite(a, tPoids, tVol, tPrixUnitaire);

    const float poidsTotal = totalLigne(q, tPoids[a]);
    const float volumeTotal = totalLigne(q, tVol[a]);
    const float montantTotal = totalLigne(q, tPrixUnitaire[a]);
    // These warnings compare the new line alone with the limits; running totals over the whole
    // cart are checked in affiche_recap_panier. They do not block: the article is added even when
    // a limit is exceeded.
    const float depassementCharge = depassement(poidsTotal, chargeMaximale);
    const float depassementVolume = depassement(volumeTotal, volumeCoffre);
    // Without the test on budget, the -1 that stands for none would turn every amount into an
    // overrun.
    const float depassementBudget = budget > 0 ? depassement(montantTotal, budget) : 0;
    if (depassementCharge != 0 || depassementVolume != 0 || depassementBudget != 0) {
        std::puts("Attention : ");
        if (depassementCharge != 0)
            std::printf("\tDépassement de la charge autorisée de %.2f kg \n", depassementCharge);
        if (depassementVolume != 0)
            std::printf("\tDépassement du volume autorisé de %.2f litres \n", depassementVolume);
        if (depassementBudget != 0)
            std::printf("\tDépassement du budget autorisé de %.2f euros \n", depassementBudget);
        std::fputc('\n', stdout);
    }

    // The loyalty credit enters the balance as soon as the article enters the cart, so it can
    // already be deducted at this visit's checkout. It reaches the register only if the visit is
    // saved.
    ajusterCagnotte(numClient, creditFidelite(q, tPrixUnitaire[a]), tNumClient, tCagnotte,
                    tLogClient);
    // Reference and quantity go to the same index, and the count grows only once both are written.
    // A reference already in the cart gets another line; its existing quantity is not increased.
    tPanier[tLogPanier] = ref;
    tQuantite[tLogPanier] = q;
    ++tLogPanier;

    // Read after ajusterCagnotte, so that the balance shown includes the credit just earned.
    const float cagnotte = tCagnotte[trouver_index_client(numClient, tNumClient, tLogClient)];
    ecrireContenuPanier(tPanier, tLogPanier);
    std::printf("Référence : %d\nQuantité : %d\n", ref, q);
    std::puts("Récap :");
    std::puts("Réf   Qté   Poids   Vol     PrixU   PoidsTot   VolTot   PrixTot   Cagnotte");
    std::printf(
        "%d   %d     %.2f        %.2f      %.2f     %.2f           %.2f      %.2f      %.2f\n", ref,
        q, tPoids[a], tVol[a], tPrixUnitaire[a], poidsTotal, volumeTotal, montantTotal, cagnotte);
    ecrirePrixTotal(montantTotal);
    ecrireCagnotteTotale(cagnotte);
    ecrireVolumeUtilise(volumeTotal);
    // Becomes negative when the limit is exceeded: 50 litres available and 60 taken show -10.00.
    std::printf("Volume restant : %.2f litres\n", volumeCoffre - volumeTotal);
    ecrireChargeActuelle(poidsTotal);
    std::printf("Charge restante: %.2f kg\n", chargeMaximale - poidsTotal);
}

void affiche_recap_panier(const int tPanier[], const int tQuantite[], int tLogPanier,
                          const int tRef[], const float tPoids[], const float tVol[],
                          const float tPrixUnitaire[], int tLogArticle, int numClient,
                          const int tNumClient[], const float tCagnotte[], int tLogClient,
                          float volumeCoffre, float chargeMaximale, float budget) {
    ecrireContenuPanier(tPanier, tLogPanier);
    std::puts("Récap :");
    std::puts("Réf   Qté   Poids   Vol     PrixU   PoidsTot   VolTot   PrixTot");
    float poidsTotal = 0, volumeTotal = 0, montantTotal = 0;
    // Messages are gathered while the lines are printed and written after the totals, so that they
    // do not break up the table.
    std::string depassements;
    for (int k = 0; k < tLogPanier; ++k) {
        const int a = trouver_index_article(tPanier[k], tRef, tLogArticle);
        const int q = tQuantite[k];
        const float poids = totalLigne(q, tPoids[a]), volume = totalLigne(q, tVol[a]),
                    montant = totalLigne(q, tPrixUnitaire[a]);
        std::printf("%d\t %d\t %.2f\t %.2f\t %.2f\t %.2f\t %.2f\t %.2f\n", tPanier[k], tQuantite[k],
                    tPoids[a], tVol[a], tPrixUnitaire[a], poids, volume, montant);
        poidsTotal += poids;
        volumeTotal += volume;
        montantTotal += montant;
        // The running total is tested after each line, so every line from the first overrun on
        // adds a message; the last one gives the excess of the whole cart.
        if (poidsTotal > chargeMaximale)
            ajouterFormat(depassements, "Dépassement de la charge autorisée de %.2f kg.\n",
                          poidsTotal - chargeMaximale);
        if (volumeTotal > volumeCoffre)
            ajouterFormat(depassements, "Dépassement du volume autorisé de %.2f litres.\n",
                          volumeTotal - volumeCoffre);
        noterDepassementBudget(depassements, montantTotal, budget);
    }
    ecrirePrixTotal(montantTotal);
    ecrireCagnotteTotale(tCagnotte[trouver_index_client(numClient, tNumClient, tLogClient)]);
    ecrireVolumeUtilise(volumeTotal);
    ecrireChargeActuelle(poidsTotal);
    if (!depassements.empty()) ecrireAttention(depassements);
}

void supprimer_article_du_panier(int tPanier[], int tQuantite[], int& tLogPanier, int numClient,
                                 const int tNumClient[], float tCagnotte[], int tLogClient,
                                 const int tRef[], const float tPrixUnitaire[], int tLogArticle) {
    // Needed before the question: on an empty cart demanderReferenceDuPanier would refuse every
    // reference and never return.
    if (tLogPanier == 0) {
        std::puts("Le panier est vide.");
        return;
    }
    const int ref = demanderReferenceDuPanier(
        "Entrez la référence de l'article à supprimer : ", tPanier, tLogPanier);
    supprimer_article(tPanier, tQuantite, tLogPanier, ref, numClient, tNumClient, tLogClient, tRef,
                      tPrixUnitaire, tLogArticle, tCagnotte);
    std::puts("Article supprimé du panier avec succès.");
}

void modifier_quantite_article_panier(int tPanier[], int tQuantite[], int tLogPanier, int numClient,
                                      const int tNumClient[], float tCagnotte[], int tLogClient,
                                      const int tRef[], const float tPoids[], const float tVol[],
                                      const float tPrixUnitaire[], int tLogArticle) {
    if (tLogPanier == 0) {
        std::puts("Le panier est vide.");
        return;
    }
    const int ref =
        demanderReferenceDuPanier("Entrez la référence de l'article : ", tPanier, tLogPanier);
    // Two indexes are needed for one reference: a is its row in the article table, for weight,
    // volume and price; k below is its line in the cart, for the quantity.
    const int a = trouver_index_article(ref, tRef, tLogArticle);
    const int nouvelle = demanderQuantite(a, tPoids, tVol, tPrixUnitaire);
    const int k = trouver_index_article(ref, tPanier, tLogPanier);
    // The credit's change is worked out from the old and the new quantity, so it must come before
    // tQuantite[k] is overwritten.
    ajusterCagnotte(numClient, variationCreditQuantite(tQuantite[k], nouvelle, tPrixUnitaire[a]),
                    tNumClient, tCagnotte, tLogClient);
    tQuantite[k] = nouvelle;
    std::puts("Quantité modifiée avec succès.");
}

void reinitialiser_panier(int tPanier[], int tQuantite[], int& tLogPanier, int numClient,
                          const int tNumClient[], float tCagnotte[], int tLogClient,
                          const int tRef[], const float tPrixUnitaire[], int tLogArticle) {
    // Lines are removed one at a time through supprimer_article, which is also given the balance,
    // rather than by setting the count to 0. The loop ends because each removal lowers tLogPanier.
    while (tLogPanier > 0)
        supprimer_article(tPanier, tQuantite, tLogPanier, tPanier[0], numClient, tNumClient,
                          tLogClient, tRef, tPrixUnitaire, tLogArticle, tCagnotte);
}

// Carries out the checkout dialogue and returns the sum of what was deducted, 0 if nothing was.
// Apart from the client's balance in tCagnotte it changes nothing: the cart is read only, and
// saving is left to global_client.
float quitter_application(const int tPanier[], const int tQuantite[], int tLogPanier,
                          const int tRef[], const float tPrixUnitaire[], int tLogArticle,
                          float budget, int numClient, const int tNumClient[], float tCagnotte[],
                          const int tSus[], int tLogClient, bool clientSupprime, bool redemander) {
    float montantTotal = 0;
    std::string depassements;
    for (int k = 0; k < tLogPanier; ++k) {
        const int a = trouver_index_article(tPanier[k], tRef, tLogArticle);
        montantTotal += totalLigne(tQuantite[k], tPrixUnitaire[a]);
        noterDepassementBudget(depassements, montantTotal, budget);
    }
    const int c = trouver_index_client(numClient, tNumClient, tLogClient);
    // global_client has just refreshed this value from the register, so a suspension decided
    // during the visit already counts.
    const bool suspendu = tSus[c] == 1;
    if (clientSupprime)
        ecrireClientSupprime(numClient);
    else if (suspendu)
        std::puts("Vous ne pourrez pas utiliser votre cagnotte car votre carte est suspendu.");
    // Both deduction offers below depend on this; the totals and the budget warnings are written
    // either way.
    const bool deductionPossible = !suspendu && !clientSupprime;
    ecrirePrixTotal(montantTotal);
    if (budget > 0) std::printf("Budget : %.2f euros\n", budget);

    const bool budgetDepasse = budget > 0 && montantTotal > budget;
    // Has a meaning only when budgetDepasse is true: without a budget, a total of 50 and the -1
    // would give 51. Each use below is behind that test.
    const float minimum = montantTotal - budget;
    // With a total of 60, a budget of 40 and a balance of 15, the 20 past the budget cannot be
    // covered. The dialogue goes on all the same, and the offer at the end is still made.
    if (budgetDepasse && minimum > tCagnotte[c]) {
        ecrireAttention(depassements);
        std::puts(
            "Vous ne pourrez pas payer. De plus vous n'avez pas assez dans votre cagnotte pour "
            "la déduire et payer");
        std::printf("Montant de votre cagnotte %.2f\n", tCagnotte[c]);
    }
    float montant = 0, deduit = 0;
    // With the same total and budget but a balance of 25, 25 + 40 exceeds 60, so a deduction can
    // bring the payment back within the budget.
    if (budgetDepasse && tCagnotte[c] + budget > montantTotal) {
        ecrireAttention(depassements);
        std::puts(
            "Vous ne pourrez pas payer, mais vous avez suffisamment dans votre cagnotte "
            "pour payer.");
        std::printf("Montant de votre cagnotte %.2f\n", tCagnotte[c]);
        // The order of the test matters: a suspended or deleted client is not even asked the
        // question.
        if (deductionPossible && proposerDeduction(montant)) {
            // This first offer exists to bring the total down to the budget, so an amount below
            // the overrun (20 in the example) is asked again before anything is deducted.
            montant = montantAuMoins(montant, minimum);
            deduit += deduireJusquAccord(numClient, montant, minimum, montantTotal - deduit,
                                         tNumClient, tCagnotte, tLogClient, redemander);
            ecrireCagnotteRestante(tCagnotte[c]);
        }
    }
    // This offer is open with or without an overrun, and also after a first deduction. Its minimum
    // is 0, and what is left to pay takes account of the earlier one: 60 with 20 already deducted
    // leaves at most 40.
    if (deductionPossible && proposerDeduction(montant)) {
        deduit += deduireJusquAccord(numClient, montant, 0, montantTotal - deduit, tNumClient,
                                     tCagnotte, tLogClient, redemander);
        ecrireCagnotteRestante(tCagnotte[c]);
    }
    return deduit;
}

// All the checks come before the only write, so a refusal leaves the balance as it was; the reason
// is written here and the caller needs only the result.
bool deduire_cagnotte(int numClient, float montant, float resteAPayer, const int tNumClient[],
                      float tCagnotte[], int tLogClient) {
    const int i = trouver_index_client(numClient, tNumClient, tLogClient);
    if (i < 0) {
        std::puts("Client non trouvé. Impossible de déduire la cagnotte.");
        return false;
    }
    // Compared in cents, so that a client can take out the whole balance as displayed, even if its
    // float value falls slightly short of the typed one.
    if (centimes(montant) > centimes(tCagnotte[i])) {
        std::puts("Cagnotte insuffisante. Impossible de déduire la cagnotte.");
        return false;
    }
    // Bounds the amount by what is left to pay, not by the whole total, so that two successive
    // deductions cannot together exceed the purchase.
    if (!deductionAdmise(montant, resteAPayer)) {
        std::puts("Montant supérieur au reste à payer. Impossible de déduire la cagnotte.");
        return false;
    }
    // Subtracting in cents keeps the balance at two decimals: 12.30 less 5.00 is 1230 - 500 = 730,
    // stored as 7.30, and no float remainder builds up over several deductions.
    tCagnotte[i] = depuisCentimes(centimes(tCagnotte[i]) - centimes(montant));
    std::puts("Montant déduit de la cagnotte avec succès.");
    return true;
}

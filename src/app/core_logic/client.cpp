/*
 * Keeps the client register in parallel arrays, where one index is one client's number, balance
 * and suspension flag. Loading fills the arrays from the file or from bytes already read; saving
 * turns them back into text and hands it to a transaction that the caller commits. A session's
 * changes are noted one by one, then replayed by client number on a register that may have changed
 * meanwhile. A visit's balance is merged in the same spirit, as a difference applied to the
 * balance found, with the comparisons made in whole cents. The lookups at the end also serve the
 * articles and the cart.
 */
#include "client.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "chargement.hpp"
#include "donnees.hpp"
#include "sortie.hpp"
#include "table.hpp"

// Rounds through the printed text, so that the cents are those the file would show: 4.999 prints
// as "5.00" and gives 500. The final round removes the error of the multiplication by 100. An
// infinity or a NaN passes through, so callers must still test for it.
double centimes(float montant) {
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", static_cast<double>(montant));
    return std::round(std::strtod(texte, nullptr) * 100);
}

float depuisCentimes(double centimes) {
    // As a file's next load reads the figure back: its decimal text, read in float.
    if (!std::isfinite(centimes)) return static_cast<float>(centimes);
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", centimes / 100);
    return std::strtof(texte, nullptr);
}

// The two lambdas share the locals above them: lireUn fills them from one record, then stocker
// copies them to index i. With registre set, its bytes are parsed and the file is not opened.
Chargement lireClients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique,
                       const std::string* registre) {
    int numero = 0;
    float cagnotte = 0;
    int suspendu = 0;
    const auto lireUn = [&](Lecteur& l) {
        return lireEnregistrement(l, numero, cagnotte, suspendu);
    };
    const auto stocker = [&](int i) {
        tNumClient[i] = numero;
        tCagnotte[i] = cagnotte;
        tSus[i] = suspendu;
    };
    if (registre != nullptr) return chargerOctets(*registre, tPhysique, true, lireUn, stocker);
    return chargerEnregistrements(FICHIER_CLIENTS, tPhysique, true, lireUn, stocker);
}

int charger_clients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique,
                    bool& incomplet) {
    const Chargement chargement = lireClients(tNumClient, tCagnotte, tSus, tPhysique);
    incomplet = chargement.incomplet;
    return signalerClients(chargement);
}

// Returns 0 on any error, even if some records were read. errno is set by hand because
// erreurSysteme is given only the name of the call.
int signalerClients(const Chargement& chargement) {
    signalerChargement(FICHIER_CLIENTS, chargement);
    if (chargement.erreur == 0) return chargement.nombre;
    errno = chargement.erreur;
    if (chargement.texte.empty()) erreurSysteme("fopen");
    return 0;
}

void signalerEchecClients() {
    erreurSysteme("fopen");
}

// Appends to contenu. After EINVAL it still holds the rows before the bad one, so the caller must
// drop it.
int texteClients(const int tNumClient[], const float tCagnotte[], const int tSus[], int tLogClient,
                 std::string& contenu) {
    for (int i = 0; i < tLogClient; ++i) {
        // A balance that the next load could not read back is never written.
        if (!std::isfinite(tCagnotte[i])) return EINVAL;
        ajouterFormat(contenu, "%d %.2f %d\n", tNumClient[i], tCagnotte[i], tSus[i]);
    }
    return 0;
}

// The whole text is built first, so a balance that is not finite leaves the transaction untouched.
int preparerClients(const int tNumClient[], const float tCagnotte[], const int tSus[],
                    int tLogClient, bool conserverAncien, Preparation& transaction,
                    const std::string* actuel) {
    std::string contenu;
    if (const int e = texteClients(tNumClient, tCagnotte, tSus, tLogClient, contenu)) return e;
    return transaction.preparer(FICHIER_CLIENTS, contenu, conserverAncien, Droits::conserves,
                                TableEnCause::clients, actuel);
}

bool sauvegarde_clients(const int tNumClient[], const float tCagnotte[], const int tSus[],
                        int tLogClient, bool conserverAncien, Preparation& transaction) {
    const int erreur =
        preparerClients(tNumClient, tCagnotte, tSus, tLogClient, conserverAncien, transaction);
    if (erreur == 0) return true;
    errno = erreur;
    signalerEchecClients();
    return false;
}

// Deduces the operation from the table's size before and after, so it must run after each single
// change: a difference of two or more entries notes nothing. An inscription is expected at the end
// of the table.
void noterOperation(std::vector<OperationClient>& operations, const std::vector<int>& numerosAvant,
                    const std::vector<int>& susAvant, const int tNumClient[], const int tSus[],
                    int tLogClient) {
    using Genre = OperationClient::Genre;
    const int avant = static_cast<int>(numerosAvant.size());
    if (tLogClient == avant + 1) {
        operations.push_back({Genre::inscription, tNumClient[avant]});
    } else if (tLogClient == avant - 1) {
        // The first mismatch is the deleted entry: with 5, 7, 9 before and 5, 9 after, i stops at
        // 1 and 7 is noted. If the last entry went, i ends on its old position.
        int i = 0;
        while (i < tLogClient && tNumClient[i] == numerosAvant[static_cast<std::size_t>(i)]) ++i;
        operations.push_back({Genre::suppression, numerosAvant[static_cast<std::size_t>(i)]});
    } else if (tLogClient == avant) {
        for (int i = 0; i < tLogClient; ++i)
            if (tSus[i] != susAvant[static_cast<std::size_t>(i)])
                operations.push_back(
                    {tSus[i] != 0 ? Genre::suspension : Genre::reactivation, tNumClient[i]});
    }
}

// Each operation looks its client up again by number, since positions may differ from those of the
// session and shift with each deletion.
void rejouerOperations(const std::vector<OperationClient>& operations, int tNumClient[],
                       float tCagnotte[], int tSus[], int& tLogClient, int tPhysique,
                       const std::function<bool(int)>& enVisite, std::vector<int>& nonSupprimes) {
    using Genre = OperationClient::Genre;
    for (const OperationClient& operation : operations) {
        const int i = trouver_index_client(operation.numClient, tNumClient, tLogClient);
        switch (operation.genre) {
            case Genre::inscription:
                // A number already registered keeps its balance and flag.
                if (i >= 0 || tLogClient == tPhysique) break;
                tNumClient[tLogClient] = operation.numClient;
                tCagnotte[tLogClient] = 0;
                tSus[tLogClient] = 0;
                ++tLogClient;
                break;
            case Genre::suppression:
                if (i < 0) break;
                // A visit's balance must go to the account it loaded, not to a new one.
                if (enVisite(operation.numClient))
                    nonSupprimes.push_back(operation.numClient);
                else
                    retirerEntree(i, tLogClient, tNumClient, tCagnotte, tSus);
                break;
            case Genre::suspension:
            case Genre::reactivation:
                if (i >= 0) tSus[i] = operation.genre == Genre::suspension ? 1 : 0;
                break;
        }
    }
}

IssueDeduction fusionnerVisite(float chargee, float finale, float deduit, int sus,
                               float& cagnotte) {
    using Deduction = IssueDeduction;
    const double trouvee = centimes(cagnotte), retire = centimes(deduit);
    const double credit = centimes(finale) + retire - centimes(chargee);
    Deduction deduction = Deduction::appliquee;
    // Suspension matters only when something was deducted; otherwise the credit is merged as
    // usual.
    if (retire != 0 && sus == 1)
        deduction = Deduction::suspendue;
    else if (retire > 0 && retire > trouvee + credit)
        deduction = Deduction::cagnotteChangee;
    // Not applied, the deduction is given back: the credit alone is merged.
    const float visee =
        deduction == Deduction::appliquee ? finale : depuisCentimes(centimes(finale) + retire);
    // The visit's change, applied to the balance found (another till may have changed it).
    const float fusion = cagnotte == chargee ? visee : cagnotte + (visee - chargee);
    // A negative result becomes 0, but a NaN goes through std::max unchanged and is left for
    // texteClients to refuse.
    cagnotte = depuisCentimes(std::max(centimes(fusion), 0.0));
    return deduction;
}

bool deductionAdmise(float montant, float reste) {
    return centimes(montant) <= centimes(reste);
}

int trouver_index_article(int reference, const int tRef[], int tLogArticle) {
    for (int i = 0; i < tLogArticle; ++i)
        if (tRef[i] == reference) return i;
    return -1;
}

int trouver_index_client(int numClient, const int tNumClient[], int tLogClient) {
    return trouver_index_article(numClient, tNumClient, tLogClient);
}

// A total that is NaN fails its comparison, so the quantity is refused.
bool quantiteAdmise(int quantite, float poids, float volume, float prix) {
    return quantite > 0 && totalLigne(quantite, poids) <= FIGURE_MAX &&
           totalLigne(quantite, volume) <= FIGURE_MAX && totalLigne(quantite, prix) <= FIGURE_MAX;
}

void ajusterCagnotte(int numClient, double variation, const int tNumClient[], float tCagnotte[],
                     int tLogClient) {
    const int i = trouver_index_client(numClient, tNumClient, tLogClient);
    if (i >= 0) tCagnotte[i] = static_cast<float>(tCagnotte[i] + variation);
}

void supprimer_article(int tPanier[], int tQuantite[], int& tLogPanier, int reference,
                       int numClient, const int tNumClient[], int tLogClient, const int tRef[],
                       const float tPrixUnitaire[], int tLogArticle, float tCagnotte[]) {
    const int a = trouver_index_article(reference, tRef, tLogArticle);
    const int k = trouver_index_article(reference, tPanier, tLogPanier);
    if (k < 0) return;
    // Read before retirerEntree, which removes this entry from the cart; the quantity is needed
    // below to take back the credit it earned. An article no longer in the table leaves the
    // balance alone.
    const int quantite = tQuantite[k];
    retirerEntree(k, tLogPanier, tPanier, tQuantite);
    if (a >= 0)
        ajusterCagnotte(numClient, -creditFidelite(quantite, tPrixUnitaire[a]), tNumClient,
                        tCagnotte, tLogClient);
}

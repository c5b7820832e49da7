#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "chargement.hpp"
#include "donnees.hpp"

/// Share of a cart line's amount credited to the client's balance.
inline constexpr double TAUX_FIDELITE = 0.1;

/// Loads donnee/client.txt; see chargerEnregistrements for incomplet. 0 when unreadable.
int charger_clients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique,
                    bool& incomplet);
/// Tells on the error stream what loading donnee/client.txt gave, as charger_clients does;
/// returns the count to keep (0 when the load failed).
int signalerClients(const Chargement& chargement);
/// Reads donnee/client.txt as charger_clients does, without a word; from registre, its bytes
/// as just read, when given.
Chargement lireClients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique,
                       const std::string* registre = nullptr);
/// True when a load failed by an open or read error (a missing file is an empty table).
inline bool chargementEchoue(const Chargement& chargement) {
    return chargement.erreur != 0 && chargement.erreur != ENOENT;
}
/// Stages the first tLogClient clients as donnee/client.txt in transaction; false after
/// telling why on the error stream.
bool sauvegarde_clients(const int tNumClient[], const float tCagnotte[], const int tSus[],
                        int tLogClient, bool conserverAncien, Preparation& transaction);
/// Appends the first tLogClient clients to contenu as client.txt holds them: 0, or EINVAL for
/// a balance that a load could not read back.
int texteClients(const int tNumClient[], const float tCagnotte[], const int tSus[], int tLogClient,
                 std::string& contenu);
/// Stages them as sauvegarde_clients does, without a word (actuel: the register's bytes as
/// just read, if at hand): 0, or the errno of the failure.
int preparerClients(const int tNumClient[], const float tCagnotte[], const int tSus[],
                    int tLogClient, bool conserverAncien, Preparation& transaction,
                    const std::string* actuel = nullptr);
/// The client saver's failure message, for errno.
void signalerEchecClients();

/// A change the manager made to the client register, replayed at save time on the register
/// as it is then, so that balances credited meanwhile at the kiosks are kept.
struct OperationClient {
    enum class Genre { inscription, suppression, suspension, reactivation } genre;
    int numClient;
};
/// Notes the change that one dialogue made to the client table, given its numbers and flags
/// before (a dialogue registers, deletes or changes the flag of one client at most).
void noterOperation(std::vector<OperationClient>& operations, const std::vector<int>& numerosAvant,
                    const std::vector<int>& susAvant, const int tNumClient[], const int tSus[],
                    int tLogClient);
/// Replays operations in order: a registration of a number already there, or past the
/// capacity tPhysique, is skipped; a deletion or flag change of an absent number changes nothing; a
/// deletion of a number for which enVisite is true is not applied, and that number is
/// appended to nonSupprimes.
void rejouerOperations(const std::vector<OperationClient>& operations, int tNumClient[],
                       float tCagnotte[], int tSus[], int& tLogClient, int tPhysique,
                       const std::function<bool(int)>& enVisite, std::vector<int>& nonSupprimes);
/// An amount as it prints with %.2f, in whole cents (exact below 10^13 euros).
double centimes(float montant);
/// A whole number of cents as an amount, which prints back with %.2f as those cents.
float depuisCentimes(double centimes);

/// What became of a checkout's deduction at its save.
enum class IssueDeduction { appliquee, cagnotteChangee, suspendue };

/// A checkout's balance merged into the one found in the register at its save. The
/// deduction deduit (whole cents) is not applied when the card is suspended now (sus 1) or
/// when it is larger than the balance found plus the visit's credit (finale + deduit -
/// chargee, in cents): the credit alone is merged then. The merge is the visit's change laid
/// on the balance found (that balance itself when no other till changed it), never below 0,
/// and as a file's next load reads it back. cagnotte holds the balance found, then the one to
/// store. The base's checkout applies the same rule on the server (ventes_sql.hpp).
IssueDeduction fusionnerVisite(float chargee, float finale, float deduit, int sus, float& cagnotte);

/// True when a deduction of montant leaves nothing owed beyond reste, both taken as they
/// print with two decimals (so that a total shown can always be paid in full).
bool deductionAdmise(float montant, float reste);

/// Index of the first of the first tLogArticle entries equal to reference, or -1.
int trouver_index_article(int reference, const int tRef[], int tLogArticle);
/// Index of the first of the first tLogClient numbers equal to numClient, or -1.
int trouver_index_client(int numClient, const int tNumClient[], int tLogClient);

/// A cart line's total of one unit figure (weight, volume or price): the quantity converted
/// to single precision, times the figure, in single precision.
inline float totalLigne(int quantite, float unitaire) {
    return static_cast<float>(quantite) * unitaire;
}
/// True when a cart line of quantite units of that article may be added: quantite above 0
/// and the line's weight, volume and amount each at most FIGURE_MAX.
bool quantiteAdmise(int quantite, float poids, float volume, float prix);
/// The loyalty credit of quantite units at prix: the amount in single precision, the
/// credit in double.
inline double creditFidelite(int quantite, float prix) {
    return TAUX_FIDELITE * totalLigne(quantite, prix);
}
/// What changing a line at prix from ancienne to nouvelle units adds to the balance: minus
/// the credit of ancienne - nouvelle units.
inline double variationCreditQuantite(int ancienne, int nouvelle, float prix) {
    return -creditFidelite(ancienne - nouvelle, prix);
}
/// Adds variation to the balance of numClient, computed in double and stored in single
/// precision; an unknown client is left alone.
void ajusterCagnotte(int numClient, double variation, const int tNumClient[], float tCagnotte[],
                     int tLogClient);

/// Removes the first cart line of reference and takes back its loyalty credit.
void supprimer_article(int tPanier[], int tQuantite[], int& tLogPanier, int reference,
                       int numClient, const int tNumClient[], int tLogClient, const int tRef[],
                       const float tPrixUnitaire[], int tLogArticle, float tCagnotte[]);

#pragma once

class Depot;
struct Reglages;

/// The client interface: identification, limits, the cart menu, checkout and save, as the
/// shop's settings ask; each recorded sale's receipt is appended to ticket (nullptr: none).
/// Returns the exit status: 1 when the store failed so that the visit could not open, else 0.
int global_client(Depot& depot, const Reglages& reglages, const char* ticket);

/// Identifies the client and asks the limits of the visit; false when no client is
/// registered or the register cannot be read, so that no visit can open (statut 1 when the
/// store gave its own reason). Each number typed is checked on the register as it is then,
/// which refreshes the client table.
bool configurer_session_client(Depot& depot, int tNumClient[], float tCagnotte[], int tSus[],
                               int& tLogClient, double& budget, float& volumeCoffre,
                               float& chargeMaximale, int& numClient, int& statut);
/// Shows the menu and delivers a choice from 0 to 6, or 9.
void menu_client(int& choix);
void affiche_client();

/// Adds a line to the cart, warns about the line's overruns and credits the balance; a cart
/// of tPhysique lines takes no more.
void ajouter_article_au_panier(int numClient, const int tRef[], const float tPoids[],
                               const float tVol[], const float tPrixUnitaire[], int tLogArticle,
                               const int tNumClient[], float tCagnotte[], int tLogClient,
                               float volumeCoffre, float chargeMaximale, float budget,
                               int tPanier[], int tQuantite[], int& tLogPanier, int tPhysique);
/// Lists the cart with running totals and every point where they pass a limit.
void affiche_recap_panier(const int tPanier[], const int tQuantite[], int tLogPanier,
                          const int tRef[], const float tPoids[], const float tVol[],
                          const float tPrixUnitaire[], int tLogArticle, int numClient,
                          const int tNumClient[], const float tCagnotte[], int tLogClient,
                          float volumeCoffre, float chargeMaximale, float budget);
void supprimer_article_du_panier(int tPanier[], int tQuantite[], int& tLogPanier, int numClient,
                                 const int tNumClient[], float tCagnotte[], int tLogClient,
                                 const int tRef[], const float tPrixUnitaire[], int tLogArticle);
/// Changes the quantity of a cart line; the new line stays within the figures' bound.
void modifier_quantite_article_panier(int tPanier[], int tQuantite[], int tLogPanier, int numClient,
                                      const int tNumClient[], float tCagnotte[], int tLogClient,
                                      const int tRef[], const float tPoids[], const float tVol[],
                                      const float tPrixUnitaire[], int tLogArticle);
/// Removes every line, from the first to the last, taking back each line's credit.
void reinitialiser_panier(int tPanier[], int tQuantite[], int& tLogPanier, int numClient,
                          const int tNumClient[], float tCagnotte[], int tLogClient,
                          const int tRef[], const float tPrixUnitaire[], int tLogArticle);

/// Totals the cart, reports the budget situation and offers to pay from the balance (no
/// offer for a client suspended, or deleted meanwhile: clientSupprime). With redemander, an
/// amount the balance refuses is asked again until one is deducted or 0 is typed. Returns
/// the sum of the deductions made.
float quitter_application(const int tPanier[], const int tQuantite[], int tLogPanier,
                          const int tRef[], const float tPrixUnitaire[], int tLogArticle,
                          float budget, int numClient, const int tNumClient[], float tCagnotte[],
                          const int tSus[], int tLogClient, bool clientSupprime,
                          bool redemander = false);
/// Lowers the client's balance by montant when the balance covers it and montant is not
/// above resteAPayer; true when it did.
bool deduire_cagnotte(int numClient, float montant, float resteAPayer, const int tNumClient[],
                      float tCagnotte[], int tLogClient);

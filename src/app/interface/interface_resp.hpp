#pragma once

class Depot;

/// Asks for the manager password once: 0 correct, -1 no password file, -2 wrong, -3 the
/// store failed to give it (its reason written).
int affichageConnexion(Depot& depot);

/// The manager interface: loads the three tables, runs the menu until choice 14, saves.
void global_resp(Depot& depot);
/// Shows the menu and delivers a choice from 0 to 14.
void menu_resp(int& choix);
void affiche_resp();

/// The catalogue listing, shared by both interfaces.
void affichArticles(const int tRef[], const float tPoids[], const float tVol[], const float tPrix[],
                    int tLogique);

void affichUnClient(const int tNumClient[], const float tCagnotte[], const int tSus[],
                    int tLogique);
void affichClients(const int tNumClient[], const float tCagnotte[], const int tSus[], int tLogique);
/// Asks for a new client number, delivered through numC; true when it is not registered.
bool affichAjoutClient(const int tNumClient[], int tLogique, int& numC);
void suppressionClient(Depot& depot, int tNumClient[], float tCagnotte[], int tSus[],
                       int& tLogique);
/// Suspends or reactivates a client's balance.
void affichModifClient(const int tNumClient[], int tSus[], int tLogique);

void affichUnArticle(const int tRef[], const float tPoids[], const float tVol[],
                     const float tPrix[], int tLogique);
/// Asks for a new article; for a reference already in the table only the reference is asked.
void affichAjoutArticle(int& ref, float& poids, float& volume, float& prix, const int tRef[],
                        int tLogArticle);
void affichSupprimerArticle(int& ref);
void affichModifierArticle(int& ref, float& poids, float& volume, float& prix);

/// Grants a reduction: lowers the article's price and records the percentage.
void creerReduc(int tRefReduc[], int tReduc[], int& tLogReduc, int tPhysiqueReduc, const int tRef[],
                float tPrix[], int tLogArticle);
/// Asks for a reference that has a reduction; returns it, with the index of its first
/// reduction through indexReduc. The reduction table must not be empty.
int affichSuprReduc(const int tRefReduc[], int tLogReduc, int& indexReduc);

/// The password change, stored at once.
void affichModifMDP(Depot& depot);

#pragma once

#include <functional>
#include <string>

#include "chargement.hpp"
#include "donnees.hpp"

/// The longest password the manager may set, in bytes.
inline constexpr std::size_t LONGUEUR_MAX_MDP = 20;

/// Loads donnee/articles.txt; see chargerEnregistrements for incomplet. 0 when unreadable.
int chargementArticles(int tRef[], float tPoids[], float tVol[], float tPrix[], int tPhysique,
                       bool& incomplet);
/// Reads donnee/articles.txt as chargementArticles does, without a word.
Chargement lireArticles(int tRef[], float tPoids[], float tVol[], float tPrix[], int tPhysique);
/// Tells on the error stream what loading donnee/articles.txt gave; returns the count to keep.
int signalerArticles(const Chargement& chargement);
/// Stages the first tLogique articles as donnee/articles.txt in transaction; false after
/// telling why on the error stream.
bool sauvegardArticles(const int tRef[], const float tPoids[], const float tVol[],
                       const float tPrix[], int tLogique, bool conserverAncien,
                       Preparation& transaction);
/// Appends the first tLogique articles to contenu as articles.txt holds them: 0, or EINVAL
/// for a figure that a load could not read back.
int texteArticles(const int tRef[], const float tPoids[], const float tVol[], const float tPrix[],
                  int tLogique, std::string& contenu);
/// Stages them as sauvegardArticles does, without a word: 0, or the errno of the failure.
int preparerArticles(const int tRef[], const float tPoids[], const float tVol[],
                     const float tPrix[], int tLogique, bool conserverAncien,
                     Preparation& transaction);
/// Delivers the index of ref through index, or -1 after telling on the error stream.
void rechercheRefArticle(const int tRef[], int ref, int& index, int tLogique);

// The operations below get their input from a dialogue passed by the caller, so that this
// layer never calls the interface.

/// Fills ref, and for a reference not among tRef also poids, volume and prix.
using DialogueAjoutArticle = std::function<void(int& ref, float& poids, float& volume, float& prix,
                                                const int tRef[], int tLogArticle)>;
/// Fills the reference of the article to delete.
using DialogueSupprimerArticle = std::function<void(int& ref)>;
/// Fills the reference of the article to modify and its three new values.
using DialogueModifierArticle =
    std::function<void(int& ref, float& poids, float& volume, float& prix)>;
/// Fills numC; true when it is not among the first tLogique numbers.
using DialogueAjoutClient = std::function<bool(const int tNumClient[], int tLogique, int& numC)>;
/// Returns a reference among the first tLogReduc, with its first index through indexReduc.
using DialogueSuprReduc = std::function<int(const int tRefReduc[], int tLogReduc, int& indexReduc)>;

/// Asks for a new article and appends it: 0 added, -1 duplicate reference, -2 table full.
int ajouterArticle(int tRef[], float tPoids[], float tVol[], float tPrix[], int& tLogique,
                   int tPhysique, int& ref, float& poids, float& volume, float& prix,
                   const DialogueAjoutArticle& dialogue);
/// Asks for a reference and removes that article with every reduction of that reference
/// (the other reductions keep their order).
void supprimerArticle(int tRef[], float tPoids[], float tVol[], float tPrix[], int& tLogique,
                      int tRefReduc[], int tReduc[], int& tLogReduc,
                      const DialogueSupprimerArticle& dialogue);
/// Asks for a reference and three new values, then replaces that article's values.
void modifierArticle(const int tRef[], float tPoids[], float tVol[], float tPrix[], int tLogique,
                     const DialogueModifierArticle& dialogue);

/// Asks for a new client number and registers it with balance 0, not suspended, unless the
/// table holds tPhysique clients already.
void ajouterClient(int tNumClient[], float tCagnotte[], int tSus[], int& tLogique, int tPhysique,
                   const DialogueAjoutClient& dialogue);

/// Loads donnee/promotion.txt; see chargerEnregistrements for incomplet. 0 when unreadable.
int chargementReduc(int tRefProm[], int tReduc[], int tPhysique, bool& incomplet);
/// Reads donnee/promotion.txt as chargementReduc does, without a word.
Chargement lireReduc(int tRefProm[], int tReduc[], int tPhysique);
/// Tells on the error stream what loading donnee/promotion.txt gave; returns the count to keep.
int signalerReduc(const Chargement& chargement);
/// The reduction saver's failure message.
void signalerEchecReduc();
/// The article saver's failure message.
void signalerEchecArticles();
/// Stages the first tLogReduc reductions as donnee/promotion.txt in transaction; false after
/// telling why on the error stream.
bool sauvegardeReduc(const int tRefReduc[], const int tReduc[], int tLogReduc, bool conserverAncien,
                     Preparation& transaction);
/// The first tLogReduc reductions as promotion.txt holds them.
std::string texteReduc(const int tRefReduc[], const int tReduc[], int tLogReduc);
/// Stages them as sauvegardeReduc does, without a word: 0, or the errno of the failure.
int preparerReduc(const int tRefReduc[], const int tReduc[], int tLogReduc, bool conserverAncien,
                  Preparation& transaction);
/// Asks for a reference with a reduction, removes its first reduction and restores the
/// article's price when it still exists.
void suppressionReduc(int tRefReduc[], int tReduc[], int& tLogReduc, const int tRef[],
                      float tPrix[], int tLogArticle, const DialogueSuprReduc& dialogue);
/// The price after a reduction of pourcentage percent, in single precision.
float appliquerReduction(float prix, float pourcentage);
/// The price before a reduction of reduction percent, given the reduced price; not finite
/// when none can be told (after 100 %, or past single precision).
float retrouvePrix(float prixReduit, int reduction);
/// True for a weight, volume or price that an article may be given: above 0, at most
/// FIGURE_MAX.
bool figureAdmise(float valeur);

/// The content of mdp.txt for a password enciphered with decalage.
std::string texteMotDePasse(const std::string& chiffre, int decalage);
/// Shifts every letter of mdp by decalage places within its case, in place.
void chiffrementCesar(std::string& mdp, int decalage);
/// The same forward shift as chiffrementCesar, applied to an entered password.
void dechiffrerCesar(std::string& texte, int decalage);
/// 0 when mdpEnter (enciphered in place) is the password that depot holds, -1 when it
/// holds none that can be had, -2 otherwise.
int decodageMDP(CoffreMotDePasse& depot, std::string& mdpEnter);
/// Enciphers mdp in place and stores it in depot: 0 stored, -1 on failure (told on the
/// error stream).
int enregistrerMotDePasse(CoffreMotDePasse& depot, std::string& mdp, int decalage);
/// Stores mdp in depot when confirmMDP equals it: 0 stored, -1 otherwise (told on the error
/// stream).
int verifModifMDP(CoffreMotDePasse& depot, std::string& mdp, const std::string& confirmMDP,
                  int decalage);

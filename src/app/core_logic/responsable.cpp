/*
 * Holds the manager's operations on articles, reductions, new clients and the password. Each table
 * is a set of parallel arrays in which one index is one entry and tLogique counts those in use, so
 * an addition or removal must touch every array of the set. The dialogues passed in collect the
 * input, and the functions here apply it to the arrays in memory. Saving is separate: the text is
 * built first, then handed to a Preparation. The password is compared and stored in its shifted
 * form.
 */
#include "responsable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "chargement.hpp"
#include "client.hpp"
#include "donnees.hpp"
#include "sortie.hpp"
#include "table.hpp"

Chargement lireArticles(int tRef[], float tPoids[], float tVol[], float tPrix[], int tPhysique) {
    int ref = 0;
    float poids = 0, volume = 0, prix = 0;
    // The two lambdas share the locals above: the first reads a record into them, the second
    // copies them to index i of all four arrays.
    return chargerEnregistrements(
        FICHIER_ARTICLES, tPhysique, true,
        [&](Lecteur& l) { return lireEnregistrement(l, ref, poids, volume, prix); },
        [&](int i) {
            tRef[i] = ref;
            tPoids[i] = poids;
            tVol[i] = volume;
            tPrix[i] = prix;
        });
}

// Returns 0 entries on an error, whatever was read before it. errno is restored from the loading
// for erreurSysteme, which is called only if the error carries no text of its own.
int signalerArticles(const Chargement& chargement) {
    signalerChargement(FICHIER_ARTICLES, chargement);
    if (chargement.erreur == 0) return chargement.nombre;
    errno = chargement.erreur;
    if (chargement.texte.empty()) erreurSysteme("fopen");
    return 0;
}

int chargementArticles(int tRef[], float tPoids[], float tVol[], float tPrix[], int tPhysique,
                       bool& incomplet) {
    const Chargement chargement = lireArticles(tRef, tPoids, tVol, tPrix, tPhysique);
    incomplet = chargement.incomplet;
    return signalerArticles(chargement);
}

void signalerEchecArticles() {
    erreur("\n Problème ouverture ficher\n");
}

void signalerEchecReduc() {
    erreur("Problème ouverture fichier.\n");
}

// Appends to contenu; on EINVAL it holds the entries before the bad one and must not be used.
// Figures are written with two decimals, so a price of 9.999 is saved as 10.00.
int texteArticles(const int tRef[], const float tPoids[], const float tVol[], const float tPrix[],
                  int tLogique, std::string& contenu) {
    for (int i = 0; i < tLogique; ++i) {
        // A figure that the next load could not read back is never written.
        if (!std::isfinite(tPoids[i]) || !std::isfinite(tVol[i]) || !std::isfinite(tPrix[i]))
            return EINVAL;
        ajouterFormat(contenu, "\t %d\t  %.2f\t %.2f\t %.2f\n", tRef[i], tPoids[i], tVol[i],
                      tPrix[i]);
    }
    return 0;
}

int preparerArticles(const int tRef[], const float tPoids[], const float tVol[],
                     const float tPrix[], int tLogique, bool conserverAncien,
                     Preparation& transaction) {
    std::string contenu;
    // A refused figure returns before preparer is called, so the transaction receives nothing for
    // the articles.
    if (const int e = texteArticles(tRef, tPoids, tVol, tPrix, tLogique, contenu)) return e;
    return transaction.preparer(FICHIER_ARTICLES, contenu, conserverAncien, Droits::conserves,
                                TableEnCause::articles);
}

bool sauvegardArticles(const int tRef[], const float tPoids[], const float tVol[],
                       const float tPrix[], int tLogique, bool conserverAncien,
                       Preparation& transaction) {
    // This local hides the function erreur, which is why the message has to go through
    // signalerEchecArticles.
    const int erreur =
        preparerArticles(tRef, tPoids, tVol, tPrix, tLogique, conserverAncien, transaction);
    if (erreur == 0) return true;
    errno = erreur;
    signalerEchecArticles();
    return false;
}

// Prints the message itself, so callers only have to return when index is negative.
void rechercheRefArticle(const int tRef[], int ref, int& index, int tLogique) {
    index = trouver_index_article(ref, tRef, tLogique);
    if (index < 0) erreur("\t Article non trouvé.\n");
}

// The answers come back through ref, poids, volume and prix even when the article is refused.
// Fullness is tested first: a duplicate typed into a full table gives -2, not -1.
int ajouterArticle(int tRef[], float tPoids[], float tVol[], float tPrix[], int& tLogique,
                   int tPhysique, int& ref, float& poids, float& volume, float& prix,
                   const DialogueAjoutArticle& dialogue) {
    dialogue(ref, poids, volume, prix, tRef, tLogique);
    if (tLogique == tPhysique) {
        erreur("Tableau plein !");
        return -2;
    }
    if (trouver_index_article(ref, tRef, tLogique) >= 0) {
        erreur("\t /!/ Article déjà existant. /!/ \n");
        return -1;
    }
    tRef[tLogique] = ref;
    tPoids[tLogique] = poids;
    tVol[tLogique] = volume;
    tPrix[tLogique] = prix;
    ++tLogique;
    return 0;
}

namespace {

// A reduction left behind would later "restore" the price of a new article of that reference.
void retirerReducsDe(int ref, int tRefReduc[], int tReduc[], int& tLogReduc) {
    int gardees = 0;
    for (int i = 0; i < tLogReduc; ++i) {
        if (tRefReduc[i] == ref) continue;
        tRefReduc[gardees] = tRefReduc[i];
        tReduc[gardees] = tReduc[i];
        ++gardees;
    }
    tLogReduc = gardees;
}

}  // namespace

void supprimerArticle(int tRef[], float tPoids[], float tVol[], float tPrix[], int& tLogique,
                      int tRefReduc[], int tReduc[], int& tLogReduc,
                      const DialogueSupprimerArticle& dialogue) {
    int ref = 0, index = -1;
    dialogue(ref);
    rechercheRefArticle(tRef, ref, index, tLogique);
    // An unknown reference leaves the reductions alone as well.
    if (index < 0) return;
    retirerEntree(index, tLogique, tRef, tPoids, tVol, tPrix);
    retirerReducsDe(ref, tRefReduc, tReduc, tLogReduc);
}

// All the figures are asked for before the reference is looked up, so they are dropped if it is
// unknown. The reference itself cannot be changed here.
void modifierArticle(const int tRef[], float tPoids[], float tVol[], float tPrix[], int tLogique,
                     const DialogueModifierArticle& dialogue) {
    int ref = 0, index = -1;
    float poids = 0, volume = 0, prix = 0;
    dialogue(ref, poids, volume, prix);
    rechercheRefArticle(tRef, ref, index, tLogique);
    if (index < 0) return;
    tPoids[index] = poids;
    tVol[index] = volume;
    tPrix[index] = prix;
}

void ajouterClient(int tNumClient[], float tCagnotte[], int tSus[], int& tLogique, int tPhysique,
                   const DialogueAjoutClient& dialogue) {
    int numC = 0;
    // The dialogue itself looks for the number among the existing clients; false is taken to mean
    // that it is already used.
    if (!dialogue(tNumClient, tLogique, numC)) {
        erreur("\t /!/ Client déjà existant. /!/\n");
        return;
    }
    if (tLogique == tPhysique) {
        erreur("Tableau plein !\n");
        return;
    }
    // A new client starts with an empty cagnotte and a zero in tSus; the count goes up last, once
    // all three arrays hold the entry.
    tNumClient[tLogique] = numC;
    tCagnotte[tLogique] = 0;
    tSus[tLogique] = 0;
    ++tLogique;
}

Chargement lireReduc(int tRefProm[], int tReduc[], int tPhysique) {
    int ref = 0, reduction = 0;
    return chargerEnregistrements(
        FICHIER_REDUC, tPhysique, false,
        [&](Lecteur& l) { return lireEnregistrement(l, ref, reduction); },
        [&](int i) {
            tRefProm[i] = ref;
            tReduc[i] = reduction;
        });
}

// Unlike signalerArticles, this leaves errno alone, and its fallback message gives no system
// reason.
int signalerReduc(const Chargement& chargement) {
    signalerChargement(FICHIER_REDUC, chargement);
    if (chargement.erreur == 0) return chargement.nombre;
    if (chargement.texte.empty()) erreur("Problème ouverture fichier");
    return 0;
}

int chargementReduc(int tRefProm[], int tReduc[], int tPhysique, bool& incomplet) {
    const Chargement chargement = lireReduc(tRefProm, tReduc, tPhysique);
    incomplet = chargement.incomplet;
    return signalerReduc(chargement);
}

int preparerReduc(const int tRefReduc[], const int tReduc[], int tLogReduc, bool conserverAncien,
                  Preparation& transaction) {
    return transaction.preparer(FICHIER_REDUC, texteReduc(tRefReduc, tReduc, tLogReduc),
                                conserverAncien, Droits::conserves, TableEnCause::reductions);
}

std::string texteReduc(const int tRefReduc[], const int tReduc[], int tLogReduc) {
    std::string contenu;
    for (int i = 0; i < tLogReduc; ++i) ajouterFormat(contenu, "%d\t%d\n", tRefReduc[i], tReduc[i]);
    return contenu;
}

// The error code of preparerReduc is dropped: the caller learns only that it failed.
bool sauvegardeReduc(const int tRefReduc[], const int tReduc[], int tLogReduc, bool conserverAncien,
                     Preparation& transaction) {
    if (preparerReduc(tRefReduc, tReduc, tLogReduc, conserverAncien, transaction) == 0) return true;
    signalerEchecReduc();
    return false;
}

void suppressionReduc(int tRefReduc[], int tReduc[], int& tLogReduc, const int tRef[],
                      float tPrix[], int tLogArticle, const DialogueSuprReduc& dialogue) {
    if (tLogReduc == 0) {
        std::puts("\t Aucune réduction à supprimer.");
        return;
    }
    int indexReduc = -1;
    // The dialogue must set indexReduc to an entry in use, as it serves as an index just below
    // without a test.
    const int ref = dialogue(tRefReduc, tLogReduc, indexReduc);
    // Read before retirerEntree, which takes this entry out of the table.
    const int reduction = tReduc[indexReduc];
    retirerEntree(indexReduc, tLogReduc, tRefReduc, tReduc);
    const int a = trouver_index_article(ref, tRef, tLogArticle);
    // The reduction is already gone at this point, and it stays removed when its article no longer
    // exists or its price cannot be restored.
    if (a < 0) return;
    // After 100 %, or from a hand-edited price, no finite price can be restored.
    const float prix = retrouvePrix(tPrix[a], reduction);
    if (!std::isfinite(prix)) {
        std::puts("\t Prix d'origine introuvable : modifiez le prix de l'article (choix 10).");
        return;
    }
    tPrix[a] = prix;
}

// A reduction of 20 on a price of 50 gives 0.8 * 50 = 40; retrouvePrix goes back with 40 / 0.8 =
// 50.
float appliquerReduction(float prix, float pourcentage) {
    return (1 - pourcentage / 100) * prix;
}

// NaN fails both comparisons and is refused, as are 0 and infinity; FIGURE_MAX itself is accepted.
bool figureAdmise(float valeur) {
    return valeur > 0 && valeur <= FIGURE_MAX;
}

float retrouvePrix(float prixReduit, int reduction) {
    // Computed in double to keep rounding low before the division. 100 / 100.0 is exactly 1, so
    // the test against 0 is reliable.
    const double reste = 1 - reduction / 100.0;
    // A 100 % reduction left a price of 0: nothing tells the former price.
    if (reste == 0) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(prixReduit / reste);
}

// Shifts letters in place and keeps their case; digits, accents and signs are left as they are. In
// C++ the remainder of a negative number is negative, hence the added 26: a shift of -3 becomes 23
// and turns 'a' into 'x', while 29 becomes 3.
void chiffrementCesar(std::string& mdp, int decalage) {
    const int pas =
        ((decalage % 26) + 26) % 26;  // any shift, even negative, maps letters to letters
    for (char& c : mdp) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>('a' + (c - 'a' + pas) % 26);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>('A' + (c - 'A' + pas) % 26);
    }
}

// Shifts forward, exactly as chiffrementCesar does, and does not undo it. decodageMDP depends on
// this: it shifts the typed word and compares it with the stored one, which was shifted the same
// way.
void dechiffrerCesar(std::string& texte, int decalage) {
    chiffrementCesar(texte, decalage);
}

// mdpEnter is left in its shifted form. A non-zero code from the store is passed on as it is,
// before any comparison; -2 means that the words differ.
int decodageMDP(CoffreMotDePasse& depot, std::string& mdpEnter) {
    std::string stocke;
    int decalage = 0;
    if (const int lu = depot.lireMotDePasse(stocke, decalage)) return lu;
    dechiffrerCesar(mdpEnter, decalage);
    return mdpEnter == stocke ? 0 : -2;
}

// The shift is the last word of the text: "abc" with 3 gives "abc 3".
std::string texteMotDePasse(const std::string& chiffre, int decalage) {
    // "%s %d", with the word appended whole: %s would stop at a NUL byte typed in it.
    std::string contenu = chiffre;
    ajouterFormat(contenu, " %d", decalage);
    return contenu;
}

// mdp is shifted in place and stays so even when storing fails: calling again with the same string
// would shift it twice.
int enregistrerMotDePasse(CoffreMotDePasse& depot, std::string& mdp, int decalage) {
    chiffrementCesar(mdp, decalage);
    if (depot.enregistrerMotDePasse(mdp, decalage) == 0) return 0;
    // The store's own line (a base's reason, a refused link) comes before the failure text.
    if (const Echec echec = depot.echec(); !echec.texte.empty()) erreur("%s", echec.texte.c_str());
    erreur("Erreur lors de l'ouverture du fichier.\n");
    return -1;
}

// A mismatch returns before mdp is altered. Both failures give -1, so only the printed message
// tells them apart.
int verifModifMDP(CoffreMotDePasse& depot, std::string& mdp, const std::string& confirmMDP,
                  int decalage) {
    if (mdp != confirmMDP) {
        erreur("\tLes mot de passe ne sont pas identiques !\n");
        return -1;
    }
    return enregistrerMotDePasse(depot, mdp, decalage);
}

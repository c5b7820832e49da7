#include "client.hpp"

#include "fichier.hpp"
#include "sortie.hpp"
#include "table.hpp"

int charger_clients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique,
                    bool& incomplet) {
    int numero = 0;
    float cagnotte = 0;
    int suspendu = 0;
    const int n = chargerEnregistrements(
        FICHIER_CLIENTS, tPhysique, true, incomplet,
        [&](Lecteur& l) { return lireEnregistrement(l, numero, cagnotte, suspendu); },
        [&](int i) {
            tNumClient[i] = numero;
            tCagnotte[i] = cagnotte;
            tSus[i] = suspendu;
        });
    if (n >= 0) return n;
    erreurSysteme("fopen");
    return 0;
}

void sauvegarde_clients(const int tNumClient[], const float tCagnotte[], const int tSus[],
                        int tLogClient, bool conserverAncien) {
    std::string contenu;
    for (int i = 0; i < tLogClient; ++i)
        ajouterFormat(contenu, "%d %.2f %d\n", tNumClient[i], tCagnotte[i], tSus[i]);
    if (!enregistrerTable(FICHIER_CLIENTS, contenu, conserverAncien)) erreurSysteme("fopen");
}

int trouver_index_article(int reference, const int tRef[], int tLogArticle) {
    for (int i = 0; i < tLogArticle; ++i)
        if (tRef[i] == reference) return i;
    return -1;
}

int trouver_index_client(int numClient, const int tNumClient[], int tLogClient) {
    return trouver_index_article(numClient, tNumClient, tLogClient);
}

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
    const int quantite = tQuantite[k];
    retirerEntree(k, tLogPanier, tPanier, tQuantite);
    if (a >= 0)
        ajusterCagnotte(numClient, -creditFidelite(quantite, tPrixUnitaire[a]), tNumClient,
                        tCagnotte, tLogClient);
}

#include "client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dossier_temporaire.hpp"

TEST(Recherche, PremierIndexParmiLesNPremiers) {
    const int tRef[] = {5, 7, 5, 9};
    struct Cas {
        int cherche, n, attendu;
    };
    const Cas cas[] = {
        {5, 4, 0},                            // the first of two equal entries
        {7, 4, 1},   {9, 4, 3},  {9, 3, -1},  // only the first n entries count
        {42, 4, -1}, {5, 0, -1},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.cherche) + " among " + std::to_string(c.n));
        EXPECT_EQ(trouver_index_article(c.cherche, tRef, c.n), c.attendu);
        EXPECT_EQ(trouver_index_client(c.cherche, tRef, c.n), c.attendu);
    }
}

namespace {

// One client (number 31) and a catalogue of two articles.
struct Boutique {
    int tNumClient[2] = {12, 31};
    float tCagnotte[2] = {100.0f, 0.0f};
    int tRef[2] = {4, 7};
    float tPrix[2] = {15.00f, 10.00f};
    std::string cagnotte() const { return enEuros(tCagnotte[1]); }
    void crediter(int quantite, float prix) {
        ajusterCagnotte(31, creditFidelite(quantite, prix), tNumClient, tCagnotte, 2);
    }
    void changerQuantite(int ancienne, int nouvelle, float prix) {
        ajusterCagnotte(31, variationCreditQuantite(ancienne, nouvelle, prix), tNumClient,
                        tCagnotte, 2);
    }
};

}  // namespace

TEST(Ligne, TotalEnSimplePrecisionCreditEnDouble) {
    struct Cas {
        int quantite;
        float unitaire;
        std::string total, credit;
    };
    const Cas cas[] = {
        {2, 15.00f, "30.00", "3.00"},
        {0, 15.00f, "0.00", "0.00"},
        {-2, 15.00f, "-30.00", "-3.00"},
        {16777217, 1.00f, "16777216.00", "1677721.60"},  // the quantity becomes single first
        {3, 5592405.5f, "16777216.00", "1677721.60"},    // the product is rounded to single
        {1, 16777216.0f, "16777216.00", "1677721.60"},   // 0.1 in single would give ...62
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.quantite) + " x " + enEuros(c.unitaire));
        EXPECT_EQ(enEuros(totalLigne(c.quantite, c.unitaire)), c.total);
        EXPECT_EQ(enEuros(creditFidelite(c.quantite, c.unitaire)), c.credit);
    }
    // A quantity change moves the balance by the credit of the difference, so that undoing
    // it restores the balance.
    EXPECT_EQ(enEuros(variationCreditQuantite(2, 5, 15.00f)), "4.50");
    EXPECT_EQ(enEuros(variationCreditQuantite(5, 1, 15.00f)), "-6.00");
    EXPECT_EQ(enEuros(variationCreditQuantite(1, 16777218, 1.00f)), "1677721.60");
}

TEST(Ligne, QuantitesAdmises) {
    struct Cas {
        int quantite;
        float poids, volume, prix;
        bool admise;
    };
    const Cas cas[] = {
        {1, 1.00f, 1.00f, 1.00f, true},
        {0, 1.00f, 1.00f, 1.00f, false},
        {-3, 1.00f, 1.00f, 1.00f, false},
        {1000, 1000.00f, 1.00f, 1.00f, true},   // the weight at the bound
        {1001, 1000.00f, 1.00f, 1.00f, false},  // past it
        {4001, 1.00f, 250.00f, 1.00f, false},   // the volume past it
        {1001, 1.00f, 1.00f, 1000.00f, false},  // the amount past it
        // 3030303 x 0.33 is 1000000.03, but 1000000 in single precision.
        {3030303, 0.01f, 0.01f, 0.33f, true},
        {3030304, 0.01f, 0.01f, 0.33f, false},
        {2147483647, 0.01f, 0.01f, 0.01f, false},
        {1, 3e38f, 1.00f, 1.00f, false},  // a hand-edited article: no quantity fits
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.quantite) + " x " + std::to_string(c.poids) + " kg, " +
                     std::to_string(c.volume) + " l, " + std::to_string(c.prix) + " euros");
        EXPECT_EQ(quantiteAdmise(c.quantite, c.poids, c.volume, c.prix), c.admise);
    }
}

TEST(Cagnotte, CreditEtAjustementDesLignes) {
    Boutique b;
    b.crediter(2, 15.00f);  // a line of 2 x 15.00
    EXPECT_EQ(b.cagnotte(), "3.00");
    b.changerQuantite(2, 5, 15.00f);
    EXPECT_EQ(b.cagnotte(), "7.50");
    b.changerQuantite(5, 1, 15.00f);
    EXPECT_EQ(b.cagnotte(), "1.50");
    EXPECT_EQ(enEuros(b.tCagnotte[0]), "100.00");  // the other client is untouched

    ajusterCagnotte(99, 5.0, b.tNumClient, b.tCagnotte, 2);  // unknown client
    ajusterCagnotte(31, 5.0, b.tNumClient, b.tCagnotte, 1);  // beyond the live count
    EXPECT_EQ(b.cagnotte(), "1.50");
    EXPECT_EQ(enEuros(b.tCagnotte[0]), "100.00");
}

TEST(Cagnotte, RetirerUneLigneReprendSonCredit) {
    Boutique b;
    b.tCagnotte[1] = 10.25f;
    int tPanier[3] = {7, 4, 4}, tQuantite[3] = {1, 2, 3}, tLogPanier = 3;
    b.crediter(1, 10.00f);
    b.crediter(2, 15.00f);
    b.crediter(3, 15.00f);
    EXPECT_EQ(b.cagnotte(), "18.75");

    supprimer_article(tPanier, tQuantite, tLogPanier, 4, 31, b.tNumClient, 2, b.tRef, b.tPrix, 2,
                      b.tCagnotte);
    // The first line of article 4 went, the others moved up in order.
    ASSERT_EQ(tLogPanier, 2);
    EXPECT_EQ(std::vector<int>(tPanier, tPanier + 2), (std::vector<int>{7, 4}));
    EXPECT_EQ(std::vector<int>(tQuantite, tQuantite + 2), (std::vector<int>{1, 3}));
    EXPECT_EQ(b.cagnotte(), "15.75");

    // An article that is not in the cart changes nothing.
    b.tRef[1] = 8;
    supprimer_article(tPanier, tQuantite, tLogPanier, 8, 31, b.tNumClient, 2, b.tRef, b.tPrix, 2,
                      b.tCagnotte);
    EXPECT_EQ(tLogPanier, 2);
    EXPECT_EQ(b.cagnotte(), "15.75");
    b.tRef[1] = 7;

    supprimer_article(tPanier, tQuantite, tLogPanier, 7, 31, b.tNumClient, 2, b.tRef, b.tPrix, 2,
                      b.tCagnotte);
    supprimer_article(tPanier, tQuantite, tLogPanier, 4, 31, b.tNumClient, 2, b.tRef, b.tPrix, 2,
                      b.tCagnotte);
    EXPECT_EQ(tLogPanier, 0);
    EXPECT_EQ(b.cagnotte(), "10.25");  // back where it was before the lines were added
    EXPECT_EQ(enEuros(b.tCagnotte[0]), "100.00");
}

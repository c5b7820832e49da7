#include "client.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "dossier_temporaire.hpp"
#include "table.hpp"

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

namespace {

using Genre = OperationClient::Genre;

// A register as three columns, compared as "number balance flag" lines.
struct Registre {
    int num[CAPACITE];
    float cagnotte[CAPACITE];
    int sus[CAPACITE];
    int n = 0;
    explicit Registre(std::initializer_list<std::tuple<int, float, int>> clients) {
        for (const auto& [numero, solde, suspendu] : clients) {
            num[n] = numero;
            cagnotte[n] = solde;
            sus[n++] = suspendu;
        }
    }
    std::string texte() const {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += std::to_string(num[i]) + " " + enEuros(cagnotte[i]) + " " +
                 std::to_string(sus[i]) + "\n";
        return t;
    }
};

}  // namespace

// What the manager's dialogues did is noted from the table before and after each of them.
TEST(Registre, LesOperationsDuResponsableSontNotees) {
    Registre r{{1, 5, 0}, {2, 0, 0}, {3, 7, 1}};
    std::vector<OperationClient> operations;
    const auto dialogue = [&](auto changer) {
        const std::vector<int> numeros(r.num, r.num + r.n), sus(r.sus, r.sus + r.n);
        changer();
        noterOperation(operations, numeros, sus, r.num, r.sus, r.n);
    };
    dialogue([&] { r.num[r.n] = 9, r.cagnotte[r.n] = 0, r.sus[r.n++] = 0; });
    dialogue([&] { retirerEntree(1, r.n, r.num, r.cagnotte, r.sus); });
    dialogue([&] { r.sus[0] = 1; });
    dialogue([&] { r.sus[1] = 0; });
    dialogue([] {});  // looked only
    ASSERT_EQ(operations.size(), 4u);
    const std::pair<Genre, int> attendu[] = {{Genre::inscription, 9},
                                             {Genre::suppression, 2},
                                             {Genre::suspension, 1},
                                             {Genre::reactivation, 3}};
    for (std::size_t i = 0; i < operations.size(); ++i) {
        EXPECT_EQ(operations[i].genre, attendu[i].first);
        EXPECT_EQ(operations[i].numClient, attendu[i].second);
    }
}

// Replayed on the register as it is at save time, the manager's changes keep what kiosks
// credited meanwhile; on the register as loaded they give the manager's own table.
TEST(Registre, LesOperationsSontRejoueesSurLeRegistreActuel) {
    const std::vector<OperationClient> operations = {
        {Genre::inscription, 9},  {Genre::suppression, 2}, {Genre::suspension, 1},
        {Genre::reactivation, 3}, {Genre::inscription, 4},  // 4 was registered meanwhile
        {Genre::suppression, 42}, {Genre::suspension, 43},  // absent: nothing happens
    };
    const auto personne = [](int) { return false; };
    std::vector<int> nonSupprimes;
    Registre actuel{{1, 8.5f, 0}, {2, 1, 0}, {3, 7, 1}, {4, 2.25f, 0}};
    rejouerOperations(operations, actuel.num, actuel.cagnotte, actuel.sus, actuel.n, CAPACITE,
                      personne, nonSupprimes);
    EXPECT_EQ(actuel.texte(), "1 8.50 1\n3 7.00 0\n4 2.25 0\n9 0.00 0\n");
    EXPECT_TRUE(nonSupprimes.empty());

    Registre plein{};
    for (int i = 0; i < CAPACITE; ++i)
        plein.num[i] = i + 100, plein.cagnotte[i] = 0, plein.sus[i] = 0;
    plein.n = CAPACITE;
    rejouerOperations({{Genre::inscription, 9}}, plein.num, plein.cagnotte, plein.sus, plein.n,
                      CAPACITE, personne, nonSupprimes);
    EXPECT_EQ(plein.n, CAPACITE);

    // The capacity is the table's, not a constant: 3 entries hold a third client, not a fourth.
    for (const auto& [tPhysique, attendu] :
         {std::pair{3, "1 0.00 0\n2 0.00 0\n9 0.00 0\n"}, {2, "1 0.00 0\n2 0.00 0\n"}}) {
        Registre petit{{1, 0, 0}, {2, 0, 0}};
        rejouerOperations({{Genre::inscription, 9}, {Genre::inscription, 10}}, petit.num,
                          petit.cagnotte, petit.sus, petit.n, tPhysique, personne, nonSupprimes);
        EXPECT_EQ(petit.texte(), attendu) << tPhysique;
    }
}

// A number in a visit is not deleted, so that its balance never lands on a new account of
// that number: registering it again is then a duplicate.
TEST(Registre, UnClientEnVisiteNEstPasSupprime) {
    Registre r{{1, 3, 0}, {5, 10, 0}, {6, 1, 0}};
    std::vector<int> nonSupprimes;
    rejouerOperations(
        {{Genre::suppression, 5},
         {Genre::inscription, 5},
         {Genre::suppression, 6},
         {Genre::suppression, 7}},
        r.num, r.cagnotte, r.sus, r.n, CAPACITE,
        [](int numero) { return numero == 5 || numero == 7; }, nonSupprimes);
    EXPECT_EQ(r.texte(), "1 3.00 0\n5 10.00 0\n");
    EXPECT_EQ(nonSupprimes, std::vector<int>{5});  // 7 is not registered: nothing to say
}

// A deduction may go up to what is still due as it prints, whatever the third decimals.
TEST(Cagnotte, LaDeductionNeDepassePasLeResteAPayer) {
    struct Cas {
        float montant, reste;
        bool admise;
    };
    const Cas cas[] = {
        {0, 0, true},           {0.01f, 0, false},       {12.5f, 0, false},
        {2.3f, 2.3f, true},     {12, 2.3f, false},       {2.31f, 2.3f, false},
        {2.3f, 2.304f, true},   {2.305f, 2.304f, false},  // 2.31 against 2.30
        {2.304f, 2.296f, true},                           // both print 2.30
        {2.3f, 2.296f, true},   {50, 49.999f, true},     {0, -0.001f, true},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(deductionAdmise(c.montant, c.reste), c.admise) << c.montant << " / " << c.reste;
}

// A checkout's save moves the balance found by the visit's credit, in whole cents, and
// applies the deduction only where the card is active and the balance found covers it.
TEST(Registre, LaCagnotteDUnPassageEnCaisseEstFusionnee) {
    using D = IssueDeduction;
    struct Cas {
        const char* nom;
        float trouvee, chargee, finale, deduit;
        int sus;
        const char* attendu;
        D deduction;
    };
    const Cas cas[] = {
        {"unchanged meanwhile", 12.5f, 12.5f, 15.39f, 0, 0, "15.39", D::appliquee},
        {"credited meanwhile: +3.00 on it", 20, 12.5f, 15.5f, 0, 0, "23.00", D::appliquee},
        {"paid 10.00 from what is stored", 10, 12.5f, 2.5f, 10, 0, "0.00", D::appliquee},
        // 48.30 + 3.99 credited, 2.04 deducted: the balance loses exactly 2.04
        {"cents of the deduction", 48.3f, 48.3f, 50.25f, 2.04f, 0, "50.25", D::appliquee},
        {"a third decimal never counts", 48.3f, 48.3f, 52.285f, 0, 0, "52.28", D::appliquee},
        // spent at another till meanwhile: only the credit is applied
        {"spent meanwhile", 5, 48.3f, 3.99f, 48.3f, 0, "8.99", D::cagnotteChangee},
        {"exactly what is left", 44.31f, 48.3f, 3.99f, 48.3f, 0, "0.00", D::appliquee},
        {"a cent short", 44.3f, 48.3f, 3.99f, 48.3f, 0, "48.29", D::cagnotteChangee},
        {"suspended meanwhile", 48.3f, 48.3f, 11.99f, 40, 1, "51.99", D::suspendue},
        {"suspended, nothing deducted", 48.3f, 48.3f, 51.99f, 0, 1, "51.99", D::appliquee},
        {"a flag other than 1 is no suspension", 48.3f, 48.3f, 8.3f, 40, 2, "8.30", D::appliquee},
        {"never below 0", -2, 3, 2, 0, 0, "0.00", D::appliquee},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        float cagnotte = c.trouvee;
        EXPECT_EQ(fusionnerVisite(c.chargee, c.finale, c.deduit, c.sus, cagnotte), c.deduction);
        EXPECT_EQ(enEuros(cagnotte), c.attendu);
    }
}

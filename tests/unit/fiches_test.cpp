/*
 * Checks the two tab-separated tables keyed by article reference, one of rates and one of labels,
 * and how a sale's lines are completed from them. Each reader fills a map from a text and returns
 * a fault, which tests false when the whole text was read and otherwise carries a line number and
 * a reason. Rates are held as integers in hundredths of a percent, so 5.5 is 550. Everything runs
 * on strings in memory, so these tests need no working folder.
 */
#include "fiches.hpp"

#include <gtest/gtest.h>

#include "comptes.hpp"
#include "reglages.hpp"

namespace {

struct CasFaute {
    const char* texte;
    int ligne;
    const char* raison;
};

TEST(Fiches, TableDesTaux_FauteDiteAvecSaLigne) {
    const CasFaute cas[] = {
        {"1001\t20\n1002 5.5\n", 2, "« référence<tabulation>taux » attendu"},
        {"\n0\t20\n", 2, "référence « 0 » : un nombre entier positif attendu"},
        {"-3\t20\n", 1, "référence « -3 » : un nombre entier positif attendu"},
        {"+3\t20\n", 1, "référence « +3 » : un nombre entier positif attendu"},
        {"1x\t20\n", 1, "référence « 1x » : un nombre entier positif attendu"},
        {"99999999999\t20\n", 1, "référence « 99999999999 » : un nombre entier positif attendu"},
        {"1001\t5,5\n", 1,
         "taux « 5,5 » refusé : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
        {"1001\t100\n", 1,
         "taux « 100 » refusé : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
        {"1001\t\n", 1,
         "taux manquant : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
        {"1001\t20\r\n1003\t5.5\n1001\t10\n", 3, "référence 1001 déjà donnée ligne 1"},
    };
    for (const CasFaute& c : cas) {
        std::map<int, int> taux;
        const FauteFiche faute = lireTableTaux(c.texte, taux);
        EXPECT_EQ(faute.ligne, c.ligne) << c.texte;
        EXPECT_EQ(faute.raison, c.raison) << c.texte;
    }
}

TEST(Fiches, TableDesLibelles_FauteDiteAvecSaLigne) {
    std::map<int, std::string> libelles;
    FauteFiche faute = lireTableLibelles("1001\tVis\n1002\n", libelles);
    EXPECT_EQ(faute.ligne, 2);
    EXPECT_EQ(faute.raison, "« référence<tabulation>libellé » attendu");
    const std::string trop(41, 'x');
    // In turn: 41 characters, a second tab inside the label, the first byte of a two-byte UTF-8
    // character without its second, and an empty label.
    for (const std::string& refuse :
         {std::string("1001\t") + trop + "\n", std::string("1001\tA\tB\n"),
          std::string("1001\t\xc3\n"), std::string("1001\t\n")}) {
        libelles.clear();
        faute = lireTableLibelles("7\tClou\n" + refuse, libelles);
        EXPECT_EQ(faute.ligne, 2) << refuse;
        // Cuts the label out by dropping the five characters of "1001\t" and the final newline:
        // "1001\tA\tB\n" has 9 characters, so 3 are kept, "A\tB".
        EXPECT_EQ(faute.raison, fauteLibelle(refuse.substr(5, refuse.size() - 6))) << refuse;
    }
    libelles.clear();
    faute = lireTableLibelles("7\tClou\n8\tVis\n7\tPointe\n", libelles);
    EXPECT_EQ(faute.ligne, 3);
    EXPECT_EQ(faute.raison, "référence 7 déjà donnée ligne 1");
}

// A hand-edited file (CRLF, blank lines, any order) reads, and is written back by reference
// in the rates' canonical form; what is written reads back the same.
TEST(Fiches, Tables_LuesPuisReecrites) {
    std::map<int, int> taux;
    // Spaces around a rate are ignored, and the last line counts even without a newline.
    ASSERT_FALSE(lireTableTaux("1003\t5.50\r\n\n  \n1001\t 20 \n1002\t0\n1004\t2.1", taux));
    EXPECT_EQ(taux, (std::map<int, int>{{1001, 2000}, {1002, 0}, {1003, 550}, {1004, 210}}));
    const std::string texte = texteTableTaux(taux);
    EXPECT_EQ(texte, "1001\t20\n1002\t0\n1003\t5.5\n1004\t2.1\n");
    std::map<int, int> relus;
    ASSERT_FALSE(lireTableTaux(texte, relus));
    EXPECT_EQ(relus, taux);

    std::map<int, std::string> libelles;
    ASSERT_FALSE(lireTableLibelles("12\tÉcrou « papillon » : 8 mm, zingué\r\n3\tVis\n", libelles));
    EXPECT_EQ(libelles[12], "Écrou « papillon » : 8 mm, zingué");
    EXPECT_EQ(texteTableLibelles(libelles), "3\tVis\n12\tÉcrou « papillon » : 8 mm, zingué\n");

    // An editor's byte order mark before the first line is no part of its reference.
    taux.clear();
    // The literal is split because a hex escape takes every hex digit that follows: joined, \xBF
    // would swallow the 1001.
    ASSERT_FALSE(
        lireTableTaux("\xEF\xBB\xBF"
                      "1001\t5.5\r\n1002\t20\r\n",
                      taux));
    EXPECT_EQ(taux, (std::map<int, int>{{1001, 550}, {1002, 2000}}));
    libelles.clear();
    ASSERT_FALSE(
        lireTableLibelles("\xEF\xBB\xBF"
                          "7\tClou\n",
                          libelles));
    EXPECT_EQ(libelles, (std::map<int, std::string>{{7, "Clou"}}));
}

TEST(Fiches, Completer_TauxDuMagasinEtLibelles) {
    Fiches fiches;
    fiches.tauxParDefaut = 1000;
    fiches.taux = {{1002, 550}};
    fiches.libelles = {{1001, "Vis inox"}};
    // 1001 has only a label, 1002 only a rate and 1003 neither: a missing rate falls back to the
    // default, a missing label stays empty.
    Vente vente{3, {{1001, 2, 1.5f, 3.0f}, {1002, 1, 2.0f, 2.0f}, {1003, 1, 1.0f, 1.0f}}, 6, 0, 0};
    fiches.completer(vente);
    EXPECT_EQ(vente.lignes[0].taux, 1000);
    EXPECT_EQ(vente.lignes[0].libelle, "Vis inox");
    EXPECT_EQ(vente.lignes[1].taux, 550);
    EXPECT_EQ(vente.lignes[1].libelle, "");
    EXPECT_EQ(vente.lignes[2].taux, 1000);
}

// The settings' tva= and the articles' table take the same rates: one rule, two readers
// on either side of the ledger's layer.
TEST(Fiches, Taux_ReglagesEtTableDAccord) {
    for (const char* texte :
         {"20",  "5.5", "5.50", "2.1",   "0",  "0.0", "8.25", "99.99", "07",  "100",
          "5,5", "5.",  ".5",   "5.555", "-1", "+5",  "20 %", "",      "1e1", "٢"}) {
        int parReglage = -1, parTable = -1;
        const bool reglage = lireTauxTexte(texte, parReglage);
        // Only agreement is required here, not which texts are accepted; the values are compared
        // only when both readers accept.
        EXPECT_EQ(reglage, lireTaux(texte, parTable)) << texte;
        if (reglage) {
            EXPECT_EQ(parReglage, parTable) << texte;
        }
    }
}

}  // namespace

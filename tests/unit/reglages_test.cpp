/*
 * Checks how text made of name=value lines becomes settings, and which message and line number a
 * bad text brings back. The usual path has two steps: lirePaires fills a vector of pairs and
 * returns a fault that tests as false when the text is accepted, then reglagesDe turns the pairs
 * into typed values, supplying defaults for absent names. Reading must have succeeded before the
 * values mean anything, so the tests that look at them check the fault first.
 */
#include "reglages.hpp"

#include <gtest/gtest.h>

namespace {

struct CasFaute {
    const char* texte;
    int ligne;
    const char* raison;
};

TEST(Reglages, FauteDite_AvecSaLigne) {
    // 99 and 1000001 sit just outside the accepted capacities, and 99999999999 does not fit a
    // 32-bit int yet gets the same message. The last two byte texts are not UTF-8: \xe9 followed
    // by a plain t, and \xc3 with no continuation byte.
    const CasFaute cas[] = {
        {"reste_a_payer=oui\ncouleur=bleu\n", 2, "réglage inconnu « couleur »"},
        {"# commentaire\n\nreste_a_payer\n", 3, "« nom=valeur » attendu"},
        {"reste_a_payer=Oui\n", 1, "reste_a_payer : « oui » ou « non » attendu"},
        {"redemander_montant=\n", 1, "redemander_montant : « oui » ou « non » attendu"},
        {"capacite=99\n", 1, "capacite : un nombre entier de 100 à 1000000 attendu"},
        {"capacite=100x\n", 1, "capacite : un nombre entier de 100 à 1000000 attendu"},
        {"capacite=1000001\n", 1, "capacite : un nombre entier de 100 à 1000000 attendu"},
        {"capacite=99999999999\n", 1, "capacite : un nombre entier de 100 à 1000000 attendu"},
        {"enseigne=A\tB\n", 1, "enseigne : du texte UTF-8 sans caractère de contrôle attendu"},
        {"enseigne=\x1b@\n", 1, "enseigne : du texte UTF-8 sans caractère de contrôle attendu"},
        {"siret=\xe9t\xe9\n", 1, "siret : du texte UTF-8 sans caractère de contrôle attendu"},
        {"adresse=\xc3\n", 1, "adresse : du texte UTF-8 sans caractère de contrôle attendu"},
        {"reste_a_payer=oui\n#\nreste_a_payer=non\n", 3, "reste_a_payer déjà réglé ligne 1"},
        {"tva=5,5\n", 1, "tva : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
        {"\ntva=100\n", 2, "tva : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
        {"tva=\n", 1, "tva : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
        {"tva=20 %\n", 1, "tva : un taux de 0 à 99.99 attendu, deux décimales au plus (20, 5.5)"},
    };
    for (const CasFaute& c : cas) {
        std::vector<Reglage> paires;
        const FauteReglages faute = lirePaires(c.texte, paires);
        EXPECT_EQ(faute.ligne, c.ligne) << c.texte;
        EXPECT_EQ(faute.raison, c.raison) << c.texte;
    }
}

TEST(Reglages, SansFichier_ToutParDefaut) {
    std::vector<Reglage> paires;
    EXPECT_FALSE(lirePaires("", paires));
    const Reglages r = reglagesDe(paires);
    EXPECT_FALSE(r.resteAPayer);
    EXPECT_FALSE(r.redemanderMontant);
    EXPECT_EQ(r.capacite, 100);
    // The joined text is empty only if each of the three is.
    EXPECT_EQ(r.enseigne + r.adresse + r.siret, "");
}

// The rate is kept as an integer number of hundredths of a percent: 5.5 gives 550 and 8.25 gives
// 825. With no tva line the rate is 2000, that is 20 %.
TEST(Reglages, Tva_EnCentiemesDePourcent) {
    // The first item spells out std::pair so that the list has a type to which the plain braces
    // after it convert.
    for (const auto& [texte, tva] : {std::pair{"", 2000},
                                     {"tva=5.5\n", 550},
                                     {"tva = 0\n", 0},
                                     {"tva=8.25\r\n", 825},
                                     {"tva=10\n", 1000}}) {
        std::vector<Reglage> paires;
        ASSERT_FALSE(lirePaires(texte, paires)) << texte;
        EXPECT_EQ(reglagesDe(paires).tva, tva) << texte;
    }
}

// Both bounds are themselves accepted; the neighbours 99 and 1000001 are refused in
// FauteDite_AvecSaLigne.
TEST(Reglages, Capacite_DeCentAUnMillion) {
    for (const auto& [texte, capacite] : {std::pair{"capacite=100\n", 100},
                                          {"capacite = 1000\n", 1000},
                                          {"capacite=1000000\n", 1000000}}) {
        std::vector<Reglage> paires;
        ASSERT_FALSE(lirePaires(texte, paires)) << texte;
        EXPECT_EQ(reglagesDe(paires).capacite, capacite) << texte;
    }
}

// In the address, the file holds a backslash followed by n, which becomes a real line break in the
// setting. The last line has no line end and must still be read.
TEST(Reglages, Valeurs_BlancsFinsDeLigneWindowsEtSautsDAdresse) {
    std::vector<Reglage> paires;
    ASSERT_FALSE(
        lirePaires("  reste_a_payer = oui \r\n\t# adresse=x\r\nredemander_montant=non\n"
                   "enseigne=Épicerie « Chez Zoé »\nadresse=1 rue A\\n75000 Paris",
                   paires));
    const Reglages r = reglagesDe(paires);
    EXPECT_TRUE(r.resteAPayer);
    EXPECT_FALSE(r.redemanderMontant);
    EXPECT_EQ(r.enseigne, "Épicerie « Chez Zoé »");
    EXPECT_EQ(r.adresse, "1 rue A\n75000 Paris");
    // What a base keeps and gives back reads the same.
    std::vector<Reglage> relues;
    // textePaires has to keep the address on one line: written with a real break, "75000 Paris"
    // would stand alone without an equals sign and be refused.
    ASSERT_FALSE(lirePaires(textePaires(paires), relues));
    EXPECT_EQ(textePaires(relues), textePaires(paires));
}

// The three leading bytes must be skipped, or they would become part of the first name and tva
// would be unknown.
TEST(Reglages, MarqueDOrdreDesOctets_AvantLaPremiereLigne) {
    std::vector<Reglage> paires;
    ASSERT_FALSE(
        lirePaires("\xEF\xBB\xBF"
                   "tva=5.5\r\nenseigne=Zoé\r\n",
                   paires));
    EXPECT_EQ(reglagesDe(paires).tva, 550);
    EXPECT_EQ(reglagesDe(paires).enseigne, "Zoé");
}

TEST(Reglages, NouveauMagasin_LesDeuxReglagesDeLaCaisse) {
    std::vector<Reglage> paires;
    ASSERT_FALSE(lirePaires(texteReglagesInitial(), paires));
    const Reglages r = reglagesDe(paires);
    EXPECT_TRUE(r.resteAPayer);
    EXPECT_TRUE(r.redemanderMontant);
    EXPECT_EQ(paires.size(), 2u);
    // Each commented-out example is a setting the file accepts once uncommented.
    std::string decommente = texteReglagesInitial();
    for (const char* nom : {"enseigne", "adresse", "siret", "capacite", "tva"}) {
        // Searching from the preceding line break finds the # only at the start of a line; p + 1
        // then steps over that break so that just the # is erased.
        const std::size_t p = decommente.find(std::string("\n#") + nom + "=");
        ASSERT_NE(p, std::string::npos) << nom;
        decommente.erase(p + 1, 1);
    }
    // The vector still holds the two pairs of the first reading.
    paires.clear();
    EXPECT_FALSE(lirePaires(decommente, paires)) << decommente;
    // Two active settings plus the five just uncommented.
    EXPECT_EQ(paires.size(), 7u);
    // The example rate equals the default, so uncommenting it leaves the rate unchanged.
    EXPECT_EQ(reglagesDe(paires).tva, 2000);
}

}  // namespace

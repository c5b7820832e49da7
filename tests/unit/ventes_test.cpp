#include "ventes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <string>

#include "donnees.hpp"
#include "dossier_temporaire.hpp"

namespace {

constexpr const char* DATE = "2026-12-24T17:32:05+01:00";

std::string texteDe(const Vente& vente, long long numero = 7, long long cumulAvant = 1000) {
    std::string texte;
    long long cumul = 0;
    EXPECT_TRUE(texteVente(vente, numero, DATE, "caisse-1", cumulAvant, texte, cumul));
    return texte;
}

TEST(TexteVente, FiguresAsTheClientSawThem) {
    const struct {
        Vente vente;
        const char* attendu;
    } cas[] = {
        {{3, {{1001, 3, 8.9f, 26.7f}}, 26.7f, 5.0f, 1.225f},
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t3\t26.70\t5.00\t21.70\t1.23\t36.70\t"
         "1001:3:8.90:26.70"},
        // An empty cart; a balance printed "-0.00" is recorded as 0.00.
        {{4, {}, 0.0f, 0.0f, -0.001f},
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t4\t0.00\t0.00\t0.00\t0.00\t10.00\t-"},
        {{-2, {{5, 1, 0.1f, 0.1f}, {-6, 2, 1.005f, 2.01f}}, 2.11f, 3.0f, 0.0f},
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t-2\t2.11\t3.00\t-0.89\t0.00\t12.11\t"
         "5:1:0.10:0.10,-6:2:1.00:2.01"},
        // The sale of a client whose account was gone: no balance to record.
        {{5, {{1001, 1, 8.9f, 8.9f}}, 8.9f, 0, 12.5f, true},
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t5\t8.90\t0.00\t8.90\t-\t18.90\t"
         "1001:1:8.90:8.90"},
    };
    for (const auto& c : cas) {
        const std::string texte = texteDe(c.vente);
        EXPECT_EQ(texte, c.attendu);
        Enregistrement e;
        const std::string ligne = texte + "\t" + std::string(64, 'a');
        ASSERT_EQ(lireEnregistrement(ligne, e), nullptr) << ligne;
        EXPECT_EQ(e.numero, 7);
        EXPECT_EQ(e.client, c.vente.numClient);
        EXPECT_EQ(e.lignes.size(), c.vente.lignes.size());
        EXPECT_EQ(e.reste, e.total - e.deduit);
        EXPECT_EQ(e.sansCompte, c.vente.sansCompte);
        EXPECT_EQ(verifierSommes(e), nullptr);
        EXPECT_EQ(texteSigne(ligne), texte);
    }
}

TEST(TexteVente, RefusesWhatNoSumCouldHold) {
    std::string texte;
    long long cumul = 0;
    for (float figure :
         {1e14f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(texteVente({1, {}, figure, 0, 0}, 1, DATE, "p", 0, texte, cumul));
    EXPECT_FALSE(texteVente({1, {{1, 1, 1, 1e14f}}, 1, 0, 0}, 1, DATE, "p", 0, texte, cumul));
    EXPECT_FALSE(texteVente({1, {}, 1, 0, 0}, 1, DATE, "p", LLONG_MAX, texte, cumul));
    // Each figure fits, but what is left to pay, or the grand total, would not read back.
    EXPECT_FALSE(texteVente({1, {}, 9e12f, -9e12f, 0}, 1, DATE, "p", 0, texte, cumul));
    EXPECT_FALSE(texteVente({1, {}, 9e12f, 0, 0}, 1, DATE, "p", 9e14, texte, cumul));
    EXPECT_TRUE(texteVente({1, {}, 9e12f, 0, 0}, 1, DATE, "p", 0, texte, cumul));
}

TEST(LireEnregistrement, RefusesEveryMalformedField) {
    const std::string bon =
        texteDe({3, {{1001, 3, 8.9f, 26.7f}}, 26.7f, 5.0f, 1.0f}) + "\t" + std::string(64, 'f');
    Enregistrement e;
    ASSERT_EQ(lireEnregistrement(bon, e), nullptr);
    const auto remplacer = [&](const std::string& avant, const std::string& apres) {
        std::string ligne = bon;
        ligne.replace(ligne.find(avant), avant.size(), apres);
        return ligne;
    };
    const std::string cas[] = {
        "",
        bon + "\tx",                                    // a field too many
        bon.substr(0, bon.rfind('\t')),                 // no fingerprint
        remplacer("7\t", "+7\t"),                       // numero
        remplacer("7\t", "7a\t"),                       //
        remplacer("+01:00", "+0100"),                   // date
        remplacer("17:32", "17h32"),                    //
        remplacer("caisse-1", "caisse 1"),              // poste
        remplacer("caisse-1", ""),                      //
        remplacer("\t3\t", "\t3.0\t"),                  // client
        remplacer("26.70\t5.00", "26.7\t5.00"),         // figures: exactly two decimals
        remplacer("\t5.00", "\t5,00"),                  //
        remplacer("\t5.00", "\t.00"),                   //
        remplacer("\t5.00", "\t12345678901234.00"),     //
        remplacer("\t5.00", "\t-"),                     // no account: the cagnotte alone
        remplacer("\t1.00\t", "\t--\t"),                //
        remplacer("1001:3:8.90:26.70", "1001:3:8.90"),  // cart lines
        remplacer("1001:3:8.90:26.70", "1001:3:8.90:26.70:1"),
        remplacer("1001:3:8.90:26.70", "1001:3:8.90:26.70,"),
        remplacer("1001:3:8.90:26.70", ""),
        remplacer(std::string(64, 'f'), std::string(64, 'F')),  // fingerprint
        remplacer(std::string(64, 'f'), std::string(63, 'f')),
    };
    for (const auto& ligne : cas) EXPECT_NE(lireEnregistrement(ligne, e), nullptr) << ligne;
}

TEST(VerifierSommes, TotalWithinTheTillsRoundingAndResteExact) {
    Enregistrement e;
    e.lignes = {{1, 1, 10, 10}, {2, 1, 20, 20}};
    const struct {
        long long total, deduit, reste;
        bool bon;
    } cas[] = {{30, 0, 30, true},  {33, 0, 33, true}, {29, 0, 29, true},  {34, 0, 34, false},
               {26, 0, 26, false}, {30, 5, 25, true}, {30, 5, 26, false}, {30, 40, -10, true}};
    for (const auto& c : cas) {
        e.total = c.total;
        e.deduit = c.deduit;
        e.reste = c.reste;
        EXPECT_EQ(verifierSommes(e) == nullptr, c.bon) << c.total << " " << c.reste;
    }
}

TEST(Empreinte, HmacSha256OfThePreviousThenTheText) {
    // A published HMAC-SHA-256 test vector, the key "Jefe"; the context is reused.
    Empreinte mac("Jefe");
    ASSERT_TRUE(mac.valide());
    char hex[TAILLE_EMPREINTE];
    for (int fois = 0; fois < 2; ++fois) {
        ASSERT_TRUE(mac.calculer("what do ya ", "want for nothing?", hex));
        EXPECT_EQ(std::string(hex, sizeof hex),
                  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    }
}

TEST(DateLocale, IsoWithTheOffset) {
    setenv("TZ", "<-0330>3:30", 1);
    tzset();
    EXPECT_EQ(dateLocale(0), "1969-12-31T20:30:00-03:30");
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(dateLocale(86399), "1970-01-01T23:59:59+00:00");
    unsetenv("TZ");
    tzset();
}

class PreparerVente : public DossierTemporaire {
   protected:
    // The append and the key as a commit puts them in place.
    static void appliquer(const AjoutVente& ajout) {
        if (!ajout.cleNouvelle.empty()) ecrireFichier(FICHIER_CLE_VENTES, ajout.cleNouvelle);
        std::string contenu = contenuDe(FICHIER_VENTES);
        ASSERT_EQ(static_cast<off_t>(contenu.size()), ajout.tailleAvant);
        ecrireFichier(FICHIER_VENTES, contenu + ajout.octets);
    }
};

TEST_F(PreparerVente, ChainsFromTheTailWhateverTheRecordsLength) {
    AjoutVente ajout;
    std::string message;
    Vente longue{1, {}, 0, 0, 0};
    // A cart far longer than the tail first read, so that the read has to grow.
    for (int i = 0; i < 2000; ++i) longue.lignes.push_back({i, 1, 1.0f, 1.0f});
    longue.total = 2000;
    const Vente ventes[] = {{1, {}, 0, 0, 0}, longue, longue, {2, {{1, 2, 1.5f, 3.0f}}, 3, 1, 0}};
    for (std::size_t i = 0; i < std::size(ventes); ++i) {
        ASSERT_EQ(preparerVente(ventes[i], ajout, message), 0) << message;
        EXPECT_EQ(message, "");
        EXPECT_EQ(ajout.cleNouvelle.size(), i == 0 ? TAILLE_CLE : 0);
        EXPECT_EQ(ajout.octets.starts_with(ENTETE_VENTES), i == 0);
        EXPECT_TRUE(ajout.octets.find(i == 0 ? "\n1\t" : "\n") != std::string::npos);
        appliquer(ajout);
    }
    std::string cle;
    ASSERT_EQ(lireCle(cle), 0);
    const int fd = open(FICHIER_VENTES, O_RDONLY);
    Bilan bilan;
    ASSERT_EQ(verifierJournal(fd, lseek(fd, 0, SEEK_END), cle, bilan), 0);
    close(fd);
    EXPECT_TRUE(bilan) << bilan.ligne << " " << bilan.raison;
    EXPECT_EQ(bilan.ventes, 4);
    EXPECT_EQ(bilan.cumul, 400300);
}

}  // namespace

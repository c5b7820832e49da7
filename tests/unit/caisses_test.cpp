#include "caisses.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dossier_temporaire.hpp"
#include "table.hpp"

namespace {

using Caisses = DossierTemporaire;

std::string registre(int premier, int dernier) {
    std::string texte;
    for (int n = premier; n <= dernier; ++n) texte += std::to_string(n) + " 1.00 0\n";
    return texte;
}

// A visit of one line of 2.50, nothing deducted.
IssueVisite enregistrer(int numClient, float chargee, float finale,
                        std::vector<LigneVente> lignes = {{9, 1, 2.5f, 2.5f}}) {
    std::vector<std::string> copies;
    const float total = lignes.empty() ? 0 : 2.5f;
    const IssueVisite issue =
        enregistrerCagnotte(numClient, chargee, finale,
                            Vente{numClient, std::move(lignes), total, 0, 0}, CAPACITE, copies);
    EXPECT_TRUE(copies.empty());
    return issue;
}

}  // namespace

// A register the checkout cannot read to its end keeps every byte but its client's line:
// no client past the table's capacity or past a line it cannot read is dropped.
TEST_F(Caisses, UnRegistreLuEnPartieNeChangeQueLaLigneDuClient) {
    struct Cas {
        std::string avant, apres;
        int numClient;
    };
    const std::string illisible = "une ligne écrite à la main\n";
    const Cas cas[] = {
        {registre(1, 120), registre(1, 4) + "5 3.50 0\n" + registre(6, 120), 5},
        {registre(1, 99) + "100 1.00 1\n" + registre(101, 120),
         registre(1, 99) + "100 3.50 1\n" + registre(101, 120), 100},
        {"1 1.00 0\n\n  2   1 1\n" + illisible + registre(3, 4),
         "1 1.00 0\n\n2 3.50 1\n" + illisible + registre(3, 4), 2},
    };
    for (const Cas& c : cas) {
        ecrireFichier("donnee/client.txt", c.avant);
        EXPECT_EQ(enregistrer(c.numClient, 1, 3.5f, {}).genre, IssueVisite::Genre::enregistree);
        EXPECT_EQ(contenuDe("donnee/client.txt"), c.apres);
        // Nothing besides the register: an empty visit records no sale.
        EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"client.txt"}));
    }
    // Past the part read, the client is not found: no balance is written.
    ecrireFichier("donnee/client.txt", registre(1, 2) + illisible + registre(3, 4));
    EXPECT_EQ(enregistrer(3, 1, 3.5f).genre, IssueVisite::Genre::supprimee);
    EXPECT_EQ(contenuDe("donnee/client.txt"), registre(1, 2) + illisible + registre(3, 4));
}

// The sale leaves the shop whatever became of the account: recorded without one, and what
// is recorded is the ledger's last line; an empty visit is no sale.
TEST_F(Caisses, ChaquePassageAvecUneVenteEstEnregistre) {
    ecrireFichier("donnee/client.txt", "1 1.00 0\n");
    const IssueVisite vide = enregistrer(1, 1, 1, {});
    EXPECT_EQ(vide.genre, IssueVisite::Genre::enregistree);
    EXPECT_EQ(vide.enregistrement, "");
    EXPECT_EQ(nomsDans("donnee"), std::set<std::string>{"client.txt"});

    const IssueVisite sansCompte = enregistrer(2, 0, 0.25f);
    EXPECT_EQ(sansCompte.genre, IssueVisite::Genre::supprimee);
    EXPECT_EQ(contenuDe("donnee/client.txt"), "1 1.00 0\n");
    const std::string journal = contenuDe("donnee/ventes.txt");
    EXPECT_EQ(journal.substr(journal.find('\n') + 1), sansCompte.enregistrement + "\n");
    Enregistrement e;
    ASSERT_EQ(lireEnregistrement(sansCompte.enregistrement, e), nullptr);
    EXPECT_TRUE(e.sansCompte);
    EXPECT_EQ(e.client, 2);
    EXPECT_EQ(std::make_tuple(e.total, e.deduit, e.reste), std::make_tuple(250, 0, 250));
    EXPECT_NE(sansCompte.enregistrement.find(
                  "\t2.50\t0.00\t2.50\t0.00\t-\t2.50\t-\t9:1:2.50:2.50:20:9\t"),
              std::string::npos);
}

// The record's credit is what the visit gave the balance, whatever the save did with its
// deduction: 10 % of 2.50 here, 0.50 typed as deduction.
TEST_F(Caisses, LeCreditDeLaVisiteEstEnregistre) {
    struct Cas {
        const char* registre;
        int numClient;
        long long deduit, credit;
    };
    const Cas cas[] = {
        {"1 1.00 0\n", 1, 50, 25},  // applied: 1.00 + 0.25 - 0.50
        {"1 1.00 1\n", 1, 0, 25},   // suspended meanwhile: not applied, the credit merged
        {"1 9.00 0\n", 1, 50, 25},  // changed on another till: merged into what it holds
        {"1 1.00 0\n", 2, 0, 0},    // the account is gone: no credit
    };
    for (const Cas& c : cas) {
        ecrireFichier("donnee/client.txt", c.registre);
        unlink("donnee/ventes.txt");
        std::vector<std::string> copies;
        const IssueVisite issue = enregistrerCagnotte(
            c.numClient, 1.00f, 0.75f, Vente{c.numClient, {{9, 1, 2.5f, 2.5f}}, 2.5f, 0.5f, 0},
            CAPACITE, copies);
        Enregistrement e;
        ASSERT_EQ(lireEnregistrement(issue.enregistrement, e), nullptr) << c.registre;
        EXPECT_EQ(std::make_pair(e.deduit, e.credit), std::make_pair(c.deduit, c.credit))
            << c.registre << c.numClient;
    }
}

// A register read whole is written as the savers write it.
TEST_F(Caisses, UnRegistreLuEnEntierEstReecrit) {
    ecrireFichier("donnee/client.txt", "1 1 0\n2   2.5 1\n");
    EXPECT_EQ(enregistrer(2, 2.5f, 4).genre, IssueVisite::Genre::enregistree);
    EXPECT_EQ(contenuDe("donnee/client.txt"), "1 1.00 0\n2 4.00 1\n");
}

// The save's rule for a deduction: applied unless the client is suspended now or it is more
// than the balance found plus the visit's credit, in cents; the credit alone merged then; never
// below 0.
TEST(FusionnerVisite, LaDeductionSelonLaCagnotteTrouvee) {
    using D = IssueDeduction;
    struct Cas {
        float trouvee;
        int suspendu;
        float chargee, finale, deduit;
        D deduction;
        float cagnotte;
    };
    const Cas cas[] = {
        {48.30f, 0, 48.30f, 9.70f, 40, D::appliquee, 9.70f},   // as the visit saw it
        {20, 0, 10, 12.5f, 0, D::appliquee, 22.5f},            // a credit elsewhere kept
        {9, 0, 10, 1, 10, D::appliquee, 0},                    // up to the limit exactly
        {8.99f, 0, 10, 1, 10, D::cagnotteChangee, 9.99f},      // a cent past it
        {5, 0, 48.30f, 9.70f, 40, D::cagnotteChangee, 6.40f},  // spent elsewhere
        {48.30f, 1, 48.30f, 9.70f, 40, D::suspendue, 49.70f},  // suspended meanwhile
        {48.30f, 1, 48.30f, 49.70f, 0, D::appliquee, 49.70f},  // suspended, no deduction
        {1, 0, 10, 0, 0, D::appliquee, 0},                     // never below 0
        {0.125f, 0, 0.125f, 0.125f, 0, D::appliquee, 0.12f},   // %.2f's tie to even
    };
    for (const Cas& c : cas) {
        float cagnotte = c.trouvee;
        const D deduction = fusionnerVisite(c.chargee, c.finale, c.deduit, c.suspendu, cagnotte);
        EXPECT_EQ(static_cast<int>(deduction), static_cast<int>(c.deduction)) << c.trouvee;
        EXPECT_EQ(cagnotte, c.cagnotte) << c.trouvee;
    }
    float illisible = std::nanf("");
    fusionnerVisite(1, 2, 0, 0, illisible);
    EXPECT_FALSE(std::isfinite(illisible));
}

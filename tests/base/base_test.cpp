// The PostgreSQL store against a private server that test_base.py starts (MAGASIN_BASE_ESSAI
// holds its connection string); skipped without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../unit/dossier_temporaire.hpp"
#include "base_pg.hpp"
#include "depot_base.hpp"
#include "table.hpp"
#include "ventes.hpp"

namespace {

const char* conninfoServeur() {
    return std::getenv("MAGASIN_BASE_ESSAI");
}

// Each test in a schema of its own, emptied first, and in a scratch working folder.
class BaseTest : public DossierTemporaire {
   protected:
    void SetUp() override {
        DossierTemporaire::SetUp();
        if (conninfoServeur() == nullptr) GTEST_SKIP() << "MAGASIN_BASE_ESSAI is not set";
        conninfo_ = std::string(conninfoServeur()) + " options=-csearch_path=essai";
        Base admin;
        ASSERT_TRUE(admin.connecter(conninfoServeur())) << admin.erreur();
        ASSERT_EQ(admin.executer("DROP SCHEMA IF EXISTS essai CASCADE; CREATE SCHEMA essai"), 0)
            << admin.erreur();
    }
    void connecter(Base& base) { ASSERT_TRUE(base.connecter(conninfo_)) << base.erreur(); }
    void boutique(Base& base) {
        connecter(base);
        ASSERT_EQ(base.initialiser("Lfmmf", 4), 0) << base.erreur();
    }
    std::string conninfo_;
};

// numClient's first entry in the register as the base holds it now: 1 found, 0 not
// registered, -1 when the register cannot be loaded.
int lireClient(Base& base, int numClient, float& cagnotte, int& suspendu) {
    int tNum[CAPACITE], tSus[CAPACITE];
    float tCag[CAPACITE];
    const Chargement clients = base.chargerClients(tNum, tCag, tSus, CAPACITE);
    if (clients.erreur != 0) return -1;
    for (int i = 0; i < clients.nombre; ++i)
        if (tNum[i] == numClient) return cagnotte = tCag[i], suspendu = tSus[i], 1;
    return 0;
}

// The file store's formats, the order of the lines and every byte of the ledger, the key and
// the password (a NUL byte included) go through the base unchanged.
TEST_F(BaseTest, ImportPuisExportRendentLeDossier) {
    const std::vector<std::pair<std::string, std::string>> fichiers = {
        {"articles.txt", "\t 7\t  1.50\t 2.00\t 3.25\n\t 3\t  0.10\t 0.20\t 9.99\n"},
        {"client.txt", "5 12.30 0\n2 -0.00 1\n5 1.00 0\n"},
        {"promotion.txt", "7\t10\n3\t50\n7\t5\n"},
        {"mdp.txt", std::string("Lf\0mmf 4", 8)},
        {"ventes.txt", std::string(ENTETE_VENTES) + "1\tx\n2\ty\n"},
        {"cle-ventes", std::string(32, '\x01')}};
    std::filesystem::create_directory("source");
    for (const auto& [nom, contenu] : fichiers) ecrireFichier("source/" + nom, contenu);
    Base base;
    connecter(base);
    const Import import = importerDossier(base, "source");
    ASSERT_EQ(import.erreur, 0) << import.fichier << " " << base.erreur();
    EXPECT_EQ(base.verifierBoutique(), 0);
    EXPECT_EQ(importerDossier(base, "source").erreur, EEXIST);

    ASSERT_EQ(exporterDossier(base, "copie"), 0) << base.erreur();
    for (const auto& [nom, contenu] : fichiers)
        EXPECT_EQ(contenuDe("copie/donnee/" + nom), contenu) << nom;
    EXPECT_EQ(droitsDe("copie/donnee/mdp.txt"), 0600u);
    EXPECT_EQ(droitsDe("copie/donnee/cle-ventes"), 0600u);
    EXPECT_EQ(exporterDossier(base, "copie"), EEXIST);
}

// A shop is never imported in part: what a file holds beyond what the loaders read would be
// lost.
TEST_F(BaseTest, ImportRefuseUnDossierQuiNeSeLitPasEnEntier) {
    struct Cas {
        const char* fichier;
        std::string contenu;
        int erreur;
    };
    std::string trop;
    for (int i = 0; i <= CAPACITE; ++i) trop += std::to_string(i + 1) + " 0.00 0\n";
    const std::vector<Cas> cas = {
        {"articles.txt", "\t 7\t  1.50\t 2.00\n\t x\n", EILSEQ},
        {"client.txt", trop, EILSEQ},
        {"mdp.txt", "", EILSEQ},
        {"ventes.txt", std::string(ENTETE_VENTES) + "2\tx\n", EILSEQ},
        {"ventes.txt", std::string(ENTETE_VENTES) + "1\tx", EILSEQ},
    };
    Base base;
    connecter(base);
    for (const Cas& c : cas) {
        std::filesystem::remove_all("source");
        std::filesystem::create_directory("source");
        ecrireFichier(std::string("source/") + c.fichier, c.contenu);
        const Import import = importerDossier(base, "source");
        EXPECT_EQ(import.erreur, c.erreur) << c.fichier;
        EXPECT_EQ(import.fichier, std::string("donnee/") + c.fichier);
        EXPECT_EQ(base.verifierBoutique(), ENOENT) << c.fichier;
    }
    EXPECT_EQ(importerDossier(base, "absent").erreur, ENOENT);
}

TEST_F(BaseTest, ConnexionImpossibleDiteEnUneLigne) {
    Base base;
    EXPECT_FALSE(base.connecter("host=127.0.0.1 port=1 connect_timeout=2"));
    EXPECT_FALSE(base.erreur().empty());
    EXPECT_EQ(base.erreur().find('\n'), std::string::npos) << base.erreur();
    EXPECT_TRUE(base.perdue());
    DepotBase depot("host=127.0.0.1 port=1 connect_timeout=2");
    const Ouverture o = depot.connecter();
    EXPECT_EQ(o.statut, 2);
    EXPECT_EQ(o.texte.rfind("magasin : base inaccessible (", 0), 0u) << o.texte;
}

TEST_F(BaseTest, InitialiserUneSeuleFois) {
    Base base;
    connecter(base);
    EXPECT_EQ(base.verifierBoutique(), ENOENT);
    ASSERT_EQ(base.initialiser("Lfmmf", 4), 0) << base.erreur();
    EXPECT_EQ(base.initialiser("Autre", 1), EEXIST);
    std::string chiffre;
    int decalage = 0;
    ASSERT_EQ(base.lireMotDePasse(chiffre, decalage), 0);
    EXPECT_EQ(chiffre, "Lfmmf");
    EXPECT_EQ(decalage, 4);
    ASSERT_EQ(base.enregistrerMotDePasse("Nouveau", 7), 0);
    ASSERT_EQ(base.lireMotDePasse(chiffre, decalage), 0);
    EXPECT_EQ(chiffre + std::to_string(decalage), "Nouveau7");
}

// The manager's save replays the manager's changes on the register as it is at the save:
// a balance credited meanwhile at a kiosk stays, a deletion of a number in a visit elsewhere
// is skipped, and the table's order is that of the files (a deletion shifts what follows).
TEST_F(BaseTest, SauvegardeDuResponsableSurLeRegistreDuMoment) {
    Base responsable, kiosque, visite;
    boutique(responsable);
    connecter(kiosque);
    connecter(visite);
    using G = OperationClient::Genre;
    std::vector<int> nonSupprimes;
    long long generation = 0;
    const int ref[] = {9, 4};
    // A figure with more than two decimals is stored as a file save leaves it.
    const float poids[] = {1.005f, 2}, vol[] = {1, 2}, prix[] = {2.675f, 3};
    const int refReduc[] = {4}, reduc[] = {20};
    ASSERT_EQ(responsable.enregistrerTables(
                  ref, poids, vol, prix, 2,
                  {{G::inscription, 1}, {G::inscription, 2}, {G::inscription, 3}}, refReduc, reduc,
                  1, CAPACITE, generation, nonSupprimes),
              0)
        << responsable.erreur();

    bool supprime = true;
    float enregistree = 0;
    std::string raison, ligne;
    IssueDeduction deduction{};
    ASSERT_EQ(kiosque.enregistrerVisite(3, 0, 4.5f, Vente{}, supprime, deduction, enregistree,
                                        ligne, raison),
              0);
    EXPECT_FALSE(supprime);
    ASSERT_EQ(visite.reserverClient(2), Reservation::prise);
    ASSERT_EQ(responsable.enregistrerTables(
                  ref, poids, vol, prix, 2,
                  {{G::suppression, 1}, {G::suppression, 2}, {G::inscription, 7}}, refReduc, reduc,
                  0, CAPACITE, generation, nonSupprimes),
              0)
        << responsable.erreur();
    EXPECT_EQ(nonSupprimes, std::vector<int>{2});

    int tNum[CAPACITE], tSus[CAPACITE];
    float tCag[CAPACITE];
    const Chargement clients = kiosque.chargerClients(tNum, tCag, tSus, CAPACITE);
    ASSERT_EQ(clients.erreur, 0);
    ASSERT_EQ(clients.nombre, 3);
    EXPECT_EQ(std::vector<int>(tNum, tNum + 3), (std::vector<int>{2, 3, 7}));
    EXPECT_EQ(tCag[1], 4.5f);
    int tRef[CAPACITE], tRefReduc[CAPACITE], tReduc[CAPACITE];
    float tPoids[CAPACITE], tVol[CAPACITE], tPrix[CAPACITE];
    ASSERT_EQ(kiosque.chargerArticles(tRef, tPoids, tVol, tPrix, CAPACITE).nombre, 2);
    EXPECT_EQ(tRef[0], 9);
    EXPECT_EQ(tPoids[0], std::strtof(enEuros(1.005f).c_str(), nullptr));
    EXPECT_EQ(tPrix[0], std::strtof(enEuros(2.675f).c_str(), nullptr));
    EXPECT_EQ(kiosque.chargerReduc(tRefReduc, tReduc, CAPACITE).nombre, 0);
}

// The checkout's balance follows fusionnerVisite: the visit's credit moved onto what
// another till saved meanwhile; a client deleted meanwhile gets nothing.
TEST_F(BaseTest, CagnotteFusionneeAvecCeQuiAChangeEntreTemps) {
    Base base;
    boutique(base);
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0), (1, 6, 1, 0)"), 0);
    float cagnotte = 0;
    int suspendu = -1;
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 10.0f);
    EXPECT_EQ(suspendu, 0);
    EXPECT_EQ(lireClient(base, 5, cagnotte, suspendu), 0);

    bool supprime = true;
    float enregistree = 0;
    std::string raison, ligne;
    IssueDeduction deduction{};
    ASSERT_EQ(
        base.enregistrerVisite(4, 10, 15, Vente{}, supprime, deduction, enregistree, ligne, raison),
        0);
    EXPECT_EQ(enregistree, 15.0f);
    // This visit loaded 10 too and ends at 12: +2 on the 15 stored meanwhile.
    ASSERT_EQ(
        base.enregistrerVisite(4, 10, 12, Vente{}, supprime, deduction, enregistree, ligne, raison),
        0);
    EXPECT_FALSE(supprime);
    EXPECT_EQ(enregistree, 17.0f);
    ASSERT_EQ(
        base.enregistrerVisite(5, 0, 3, Vente{}, supprime, deduction, enregistree, ligne, raison),
        0);
    EXPECT_TRUE(supprime);
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 17.0f);
}

// The claim that reserver answers, asked again for up to 5 seconds until it is taken.
template <typename Reserver>
Reservation bientot(Reserver reserver) {
    Reservation r = reserver();
    for (int i = 0; i < 100 && r == Reservation::tenue; ++i) {
        usleep(50000);
        r = reserver();
    }
    return r;
}

// A claim held by one connection is refused to another and seen in pg_locks; it ends with
// its connection, also when the process is killed.
TEST_F(BaseTest, ReservationsFiniesAvecLaConnexion) {
    Base autre;
    boutique(autre);
    {
        Base une;
        connecter(une);
        EXPECT_EQ(une.reserverResponsable(), Reservation::prise);
        EXPECT_EQ(autre.reserverResponsable(), Reservation::tenue);
        EXPECT_EQ(une.reserverClient(8), Reservation::prise);
        EXPECT_EQ(autre.reserverClient(8), Reservation::tenue);
        EXPECT_EQ(autre.reserverClient(-8), Reservation::prise);
        EXPECT_TRUE(autre.clientEnVisite(8));
        EXPECT_FALSE(une.clientEnVisite(8));
        EXPECT_FALSE(autre.clientEnVisite(9));
        une.libererClient(8);
        EXPECT_FALSE(autre.clientEnVisite(8));
    }
    // The server ends a closed connection's backend, and its locks, a moment later.
    EXPECT_EQ(bientot([&] { return autre.reserverResponsable(); }), Reservation::prise);

    Base tiers;
    connecter(tiers);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Base fils;
        if (!fils.connecter(conninfo_) || fils.reserverClient(11) != Reservation::prise) _exit(1);
        raise(SIGKILL);
    }
    int statut = 0;
    ASSERT_EQ(waitpid(pid, &statut, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(statut)) << "the child could not claim";
    EXPECT_EQ(bientot([&] { return tiers.reserverClient(11); }), Reservation::prise);
}

// A save that waits on a lock gives up after a few seconds, and nothing of it is kept.
TEST_F(BaseTest, UnVerrouTenuNeFaitPasAttendreIndefiniment) {
    Base base, bloqueur;
    boutique(base);
    connecter(bloqueur);
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0)"), 0);
    ASSERT_EQ(bloqueur.executer("BEGIN; SELECT * FROM clients FOR UPDATE"), 0);
    const auto debut = std::chrono::steady_clock::now();
    bool supprime = false;
    float enregistree = 0;
    std::string raison, ligne;
    IssueDeduction deduction{};
    EXPECT_EQ(
        base.enregistrerVisite(4, 10, 20, Vente{}, supprime, deduction, enregistree, ligne, raison),
        EIO);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(10));
    EXPECT_NE(base.erreur().find("lock"), std::string::npos) << base.erreur();
    ASSERT_EQ(bloqueur.executer("ROLLBACK"), 0);
    float cagnotte = 0;
    int suspendu = 0;
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 10.0f);
}

Vente vente(int numClient, float cagnotteApres) {
    return {numClient, {{1001, 2, 8.90f, 17.80f}}, 17.80f, 0, cagnotteApres};
}

// Kiosks checking out at the same moment: every sale recorded once, numbered without a gap,
// in one chain that the ledger's own check finds whole.
TEST_F(BaseTest, VentesSimultaneesEnUneChaineSansTrou) {
    constexpr int kiosques = 6, passages = 5;
    {
        Base base;
        boutique(base);
        ASSERT_EQ(base.executer("INSERT INTO clients SELECT g, g, 0, 0 FROM generate_series(0, "
                                "9) AS g"),
                  0);
    }
    std::vector<pid_t> fils;
    for (int k = 0; k < kiosques; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            DepotBase depot(conninfo_);
            if (!depot.connecter() || !depot.ouvrir()) _exit(2);
            for (int p = 0; p < passages; ++p) {
                std::vector<std::string> copies;
                const IssueVisite issue = depot.enregistrerVisite(k, 0, 1, vente(k, 1), copies);
                if (issue.genre != IssueVisite::Genre::enregistree) _exit(3);
            }
            _exit(0);
        }
        fils.push_back(pid);
    }
    for (const pid_t pid : fils) {
        int statut = 0;
        ASSERT_EQ(waitpid(pid, &statut, 0), pid);
        EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << statut;
    }
    DepotBase depot(conninfo_);
    ASSERT_TRUE(depot.connecter());
    Journal journal;
    std::string message;
    ASSERT_EQ(depot.ouvrirJournal(journal, message), 0) << message;
    ASSERT_GE(journal.fd, 0);
    Bilan bilan;
    ASSERT_EQ(verifierJournal(journal.fd, journal.taille, journal.cle, bilan), 0);
    EXPECT_TRUE(bilan) << bilan.ligne << ": " << bilan.raison;
    EXPECT_EQ(bilan.ventes, kiosques * passages);
    EXPECT_EQ(bilan.cumul, 1780LL * kiosques * passages);
    int tNum[CAPACITE], tSus[CAPACITE];
    float tCag[CAPACITE];
    depot.chargerClients(tNum, tCag, tSus);
    for (int k = 0; k < kiosques; ++k) EXPECT_EQ(tCag[k], static_cast<float>(passages)) << k;
}

}  // namespace

namespace {

// The roles of the README: the kiosks' role runs a checkout and records its sale, and can
// neither read the password nor change the catalogue, the register's numbers or a sale.
TEST_F(BaseTest, LeRoleDesCaissesNeFaitQueCeQuiLuiRevient) {
    {
        Base admin;
        connecter(admin);
        ASSERT_EQ(admin.executer("DO $$ BEGIN CREATE ROLE responsable_essai LOGIN; "
                                 "CREATE ROLE caisse_essai LOGIN; "
                                 "EXCEPTION WHEN duplicate_object THEN NULL; END $$; "
                                 "ALTER SCHEMA essai OWNER TO responsable_essai; "
                                 "GRANT USAGE ON SCHEMA essai TO caisse_essai"),
                  0)
            << admin.erreur();
    }
    Base responsable;
    ASSERT_TRUE(responsable.connecter(conninfo_ + " user=responsable_essai"))
        << responsable.erreur();
    ASSERT_EQ(responsable.initialiser("Lfmmf", 4), 0) << responsable.erreur();
    ASSERT_EQ(responsable.executer(
                  "GRANT SELECT ON magasin_version, articles, reductions, clients, ventes, "
                  "cle_ventes TO caisse_essai; "
                  "GRANT UPDATE (cagnotte) ON clients TO caisse_essai; "
                  "GRANT INSERT ON ventes, cle_ventes TO caisse_essai"),
              0)
        << responsable.erreur();
    const int ref[] = {1001}, reduc[] = {0};
    const float figure[] = {8.90f};
    std::vector<int> nonSupprimes;
    long long generation = 0;
    ASSERT_EQ(responsable.enregistrerTables(ref, figure, figure, figure, 1,
                                            {{OperationClient::Genre::inscription, 4}}, ref, reduc,
                                            0, CAPACITE, generation, nonSupprimes),
              0)
        << responsable.erreur();

    DepotBase caisse(conninfo_ + " user=caisse_essai");
    ASSERT_TRUE(caisse.connecter());
    ASSERT_TRUE(caisse.ouvrir());
    int tRef[CAPACITE], tNum[CAPACITE], tSus[CAPACITE], tRefReduc[CAPACITE], tReduc[CAPACITE];
    float tPoids[CAPACITE], tVol[CAPACITE], tPrix[CAPACITE], tCag[CAPACITE];
    const Chargements c =
        caisse.charger({tRef, tPoids, tVol, tPrix, tNum, tCag, tSus, tRefReduc, tReduc});
    EXPECT_EQ(c.articles.erreur + c.clients.erreur + c.reduc.erreur, 0);
    EXPECT_EQ(caisse.reserverClient(4), Reservation::prise);
    std::vector<std::string> copies;
    const IssueVisite issue = caisse.enregistrerVisite(4, 0, 1.78f, vente(4, 1.78f), copies);
    EXPECT_EQ(issue.genre, IssueVisite::Genre::enregistree) << issue.erreur << issue.message;
    std::vector<std::string> lignes;  // what the save says it recorded is the ledger's last row
    std::string cle;
    ASSERT_EQ(responsable.lireVentes(lignes, cle), 0);
    EXPECT_EQ(lignes.back(), issue.enregistrement);

    std::string chiffre;
    int decalage = 0;
    EXPECT_EQ(caisse.lireMotDePasse(chiffre, decalage), -1);
    // The manager's claim is the manager's role's alone: a kiosk cannot keep the manager out.
    EXPECT_EQ(caisse.reserverResponsable(), Reservation::echec);
    EXPECT_NE(caisse.echec().texte.find("permission denied"), std::string::npos)
        << caisse.echec().texte;
    for (const char* interdit :
         {"UPDATE articles SET prix = 0", "DELETE FROM articles",
          "INSERT INTO reductions "
          "VALUES (1, 1001, 90)",
          "UPDATE clients SET numero = 9", "DELETE FROM clients", "UPDATE ventes SET ligne = ''",
          "DELETE FROM ventes", "UPDATE cle_ventes SET cle = ''", "SELECT * FROM mot_de_passe"})
        EXPECT_EQ(caisse.base().executer(interdit), EIO) << interdit;
}

}  // namespace

namespace {

// A kiosk whose connection was cut during the visit saves on a new one, with its client's
// claim taken again; a claim taken meanwhile elsewhere does not stop the save, which merges
// into the balance as it finds it then.
TEST_F(BaseTest, ConnexionCoupeePendantLaVisite) {
    Base admin;
    boutique(admin);
    ASSERT_EQ(admin.executer("INSERT INTO clients VALUES (0, 4, 10, 0)"), 0);
    DepotBase kiosque(conninfo_ + " application_name=kiosque_essai");
    ASSERT_TRUE(kiosque.connecter());
    ASSERT_EQ(kiosque.reserverClient(4), Reservation::prise);
    const auto couper = [&] {
        ASSERT_EQ(admin.executer("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
                                 "WHERE application_name = 'kiosque_essai'"),
                  0)
            << admin.erreur();
    };
    std::vector<std::string> copies;
    couper();
    IssueVisite issue = kiosque.enregistrerVisite(4, 10, 12, vente(4, 12), copies);
    EXPECT_EQ(issue.genre, IssueVisite::Genre::enregistree) << issue.erreur;
    EXPECT_TRUE(admin.clientEnVisite(4));

    couper();
    Base autre;
    connecter(autre);
    ASSERT_EQ(autre.reserverClient(4), Reservation::prise);
    ASSERT_EQ(admin.executer("UPDATE clients SET cagnotte = 15 WHERE numero = 4"), 0);
    issue = kiosque.enregistrerVisite(4, 12, 20, vente(4, 20), copies);
    EXPECT_EQ(issue.genre, IssueVisite::Genre::enregistree) << issue.erreur;
    float cagnotte = 0;
    int suspendu = 0;
    ASSERT_EQ(lireClient(admin, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 23.0f);
}

}  // namespace

namespace {

// A checkout that waits for a manager's save finds its client in the register that save
// wrote (rows replaced, at another position), not deleted.
TEST_F(BaseTest, PassageEnCaisseApresLaSauvegardeQuIlAttendait) {
    Base responsable, kiosque;
    boutique(responsable);
    connecter(kiosque);
    ASSERT_EQ(responsable.executer("INSERT INTO clients VALUES (0, 3, 0, 0), (1, 4, 10, 0)"), 0);
    ASSERT_EQ(responsable.executer("BEGIN; LOCK TABLE clients IN EXCLUSIVE MODE; DELETE FROM "
                                   "clients; INSERT INTO clients VALUES (0, 4, 10, 0)"),
              0);
    bool supprime = true;
    float enregistree = 0;
    std::string raison, ligne;
    IssueDeduction deduction{};
    int issue = -1;
    std::thread caisse([&] {
        issue = kiosque.enregistrerVisite(4, 10, 12, Vente{}, supprime, deduction, enregistree,
                                          ligne, raison);
    });
    usleep(300000);
    ASSERT_EQ(responsable.executer("COMMIT"), 0);
    caisse.join();
    EXPECT_EQ(issue, 0) << kiosque.erreur();
    EXPECT_FALSE(supprime);
    EXPECT_EQ(enregistree, 12.0f);
}

}  // namespace

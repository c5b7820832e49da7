// The PostgreSQL store against a private server that test_base.py starts (MAGASIN_BASE_ESSAI
// holds its connection string); skipped without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../unit/dossier_temporaire.hpp"
#include "base_pg.hpp"
#include "comptes.hpp"
#include "depot_base.hpp"
#include "fiches.hpp"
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

// A token of its own for each checkout of a test.
std::string jeton() {
    static unsigned n = 0;
    char texte[40];
    std::snprintf(texte, sizeof texte, "%016x%016x", static_cast<unsigned>(getpid()), ++n);
    return texte;
}

// A checkout's save through the base's function; by default an empty cart with nothing
// deducted (no sale recorded).
int passer(Base& base, int numClient, float chargee, float finale, PassageBase& passage,
           const Vente& vente = {0, {}, 0, 0, 0}, std::string* raison = nullptr) {
    std::string r;
    const int e = base.passerEnCaisse(jeton(), numClient, chargee, finale, vente,
                                      "2026-12-24T17:32:05+01:00", "poste-1", passage, r);
    if (raison != nullptr) *raison = r;
    return e;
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
        {"cle-ventes", std::string(32, '\x01')},
        {"tva.txt", "3\t5.5\n7\t0\n"},
        {"libelles.txt", "3\tCafé \"moulu\" \\ 250 g\n7\tSel, fin: 1 kg\n"}};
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
        {"tva.txt", "3\t5.5\n7\t100\n", EILSEQ},
        {"libelles.txt", "3\tCafé\n3\tThé\n", EILSEQ},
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
    // Records without their key: nothing could check them or chain a sale to them.
    std::filesystem::remove_all("source");
    std::filesystem::create_directory("source");
    ecrireFichier("source/ventes.txt", std::string(ENTETE_VENTES) + "1\tx\n");
    const Import sansCle = importerDossier(base, "source");
    EXPECT_EQ(sansCle.erreur, ENOENT);
    EXPECT_EQ(sansCle.fichier, std::string("donnee/cle-ventes"));
    EXPECT_EQ(base.verifierBoutique(), ENOENT);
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

    PassageBase passage;
    ASSERT_EQ(passer(kiosque, 3, 0, 4.5f, passage), 0) << kiosque.erreur();
    EXPECT_EQ(passage.issue, "enregistree");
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

    PassageBase passage;
    ASSERT_EQ(passer(base, 4, 10, 15, passage), 0) << base.erreur();
    EXPECT_EQ(passage.solde, 15.0f);
    // This visit loaded 10 too and ends at 12: +2 on the 15 stored meanwhile.
    ASSERT_EQ(passer(base, 4, 10, 12, passage), 0);
    EXPECT_EQ(passage.issue, "enregistree");
    EXPECT_EQ(passage.solde, 17.0f);
    ASSERT_EQ(passer(base, 5, 0, 3, passage), 0);
    EXPECT_EQ(passage.issue, "supprimee");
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
    PassageBase passage;
    EXPECT_EQ(passer(base, 4, 10, 20, passage), EIO);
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
    constexpr int kiosques = 10, passages = 5;
    {
        Base base;
        boutique(base);
        ASSERT_EQ(base.executer("INSERT INTO clients SELECT g, g, 0, 0 FROM generate_series(0, "
                                "9) AS g"),
                  0);
    }
    // Connected first, then all let go at once on the empty ledger: the first checkouts
    // race for its key.
    int depart[2];
    ASSERT_EQ(pipe(depart), 0);
    std::vector<pid_t> fils;
    for (int k = 0; k < kiosques; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(depart[1]);
            DepotBase depot(conninfo_);
            if (!depot.connecter() || !depot.ouvrir()) _exit(2);
            char c;
            if (read(depart[0], &c, 1) != 0) _exit(4);
            for (int p = 0; p < passages; ++p) {
                std::vector<std::string> copies;
                const IssueVisite issue = depot.enregistrerVisite(k, 0, 1, vente(k, 1), copies);
                if (issue.genre != IssueVisite::Genre::enregistree) _exit(3);
            }
            _exit(0);
        }
        fils.push_back(pid);
    }
    usleep(300000);
    close(depart[1]);
    close(depart[0]);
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
    ASSERT_TRUE(journal.present());
    Bilan bilan;
    ASSERT_EQ(verifierJournal(journal, bilan), 0);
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

// The roles of the README: the kiosks' role runs a checkout, whose sale the base records,
// and can neither read the password or the ledger's key, nor change the catalogue, the
// register, a balance or a sale by itself.
TEST_F(BaseTest, LeRoleDesCaissesNeFaitQueCeQuiLuiRevient) {
    {
        Base admin;
        connecter(admin);
        ASSERT_EQ(admin.executer("DO $$ BEGIN CREATE ROLE responsable_essai LOGIN; "
                                 "CREATE ROLE caisse_essai LOGIN; "
                                 "EXCEPTION WHEN duplicate_object THEN NULL; END $$; "
                                 "CREATE EXTENSION IF NOT EXISTS pgcrypto SCHEMA essai; "
                                 "ALTER SCHEMA essai OWNER TO responsable_essai; "
                                 "GRANT USAGE ON SCHEMA essai TO caisse_essai"),
                  0)
            << admin.erreur();
    }
    Base responsable;
    ASSERT_TRUE(responsable.connecter(conninfo_ + " user=responsable_essai"))
        << responsable.erreur();
    ASSERT_EQ(responsable.initialiser("Lfmmf", 4), 0) << responsable.erreur();
    // The README's GRANTs.
    ASSERT_EQ(responsable.executer(
                  "GRANT SELECT ON magasin_version, articles, reductions, clients, "
                  "reglages TO caisse_essai; GRANT EXECUTE ON FUNCTION magasin_passer_en_caisse, "
                  "magasin_issue_passage, magasin_preparer_caisse TO caisse_essai"),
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
    for (int passage = 0; passage < 2; ++passage) {
        const IssueVisite issue = caisse.enregistrerVisite(
            4, 1.78f * passage, 1.78f * (passage + 1), vente(4, 1.78f * (passage + 1)), copies);
        EXPECT_EQ(issue.genre, IssueVisite::Genre::enregistree) << issue.erreur << issue.message;
        EXPECT_EQ(issue.enregistrement.substr(0, 2), std::to_string(passage + 1) + "\t");
    }

    std::string chiffre;
    int decalage = 0;
    EXPECT_EQ(caisse.lireMotDePasse(chiffre, decalage), -1);
    // The manager's claim is the manager's role's alone: a kiosk cannot keep the manager out.
    EXPECT_EQ(caisse.reserverResponsable(), Reservation::echec);
    EXPECT_NE(caisse.echec().texte.find("permission denied"), std::string::npos)
        << caisse.echec().texte;
    for (const char* interdit :
         {"UPDATE articles SET prix = 0", "DELETE FROM articles",
          "INSERT INTO reductions VALUES (1, 1001, 90)", "UPDATE clients SET numero = 9",
          "UPDATE clients SET cagnotte = 99999", "UPDATE clients SET cagnotte = 'NaN'",
          "DELETE FROM clients", "SELECT * FROM cle_ventes", "SELECT * FROM ventes",
          "INSERT INTO ventes VALUES (3, 'x')", "UPDATE ventes SET ligne = ''",
          "DELETE FROM ventes", "UPDATE cle_ventes SET cle = ''", "SELECT * FROM mot_de_passe",
          "SELECT * FROM passages", "DELETE FROM passages",
          "SELECT magasin_verifier_suite('', 2, 1, 0, '', NULL, ''::bytea)",
          "INSERT INTO tva VALUES (1001, 0)", "DELETE FROM libelles"})
        EXPECT_EQ(caisse.base().executer(interdit), EIO) << interdit;
    // Nor a credit note, a closure or a rate: the ledger's lock and the tables are not its.
    EXPECT_EQ(caisse.enregistrerAvoir(1).statut, 1);
    EXPECT_EQ(caisse.enregistrerCloture("2026-12-23").statut, 1);
    EXPECT_TRUE(caisse.enregistrerTaux(1001, 550));
    EXPECT_TRUE(caisse.enregistrerLibelle(1001, "Café"));
    // What the base holds is what the two checkouts made, and the ledger is whole.
    DepotBase gerant(conninfo_ + " user=responsable_essai");
    ASSERT_TRUE(gerant.connecter());
    ASSERT_TRUE(gerant.ouvrir());
    ASSERT_EQ(gerant.chargerClients(tNum, tCag, tSus).nombre, 1);
    EXPECT_EQ(tCag[0], 3.56f);
    Journal journal;
    std::string message;
    ASSERT_EQ(gerant.ouvrirJournal(journal, message), 0) << message;
    Bilan bilan;
    ASSERT_EQ(verifierJournal(journal, bilan), 0);
    EXPECT_TRUE(bilan) << bilan.raison;
    EXPECT_EQ(bilan.ventes, 2);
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
    PassageBase passage;
    int issue = -1;
    std::thread caisse([&] { issue = passer(kiosque, 4, 10, 12, passage); });
    usleep(300000);
    ASSERT_EQ(responsable.executer("COMMIT"), 0);
    caisse.join();
    EXPECT_EQ(issue, 0) << kiosque.erreur();
    EXPECT_EQ(passage.issue, "enregistree");
    EXPECT_EQ(passage.solde, 12.0f);
}

}  // namespace

namespace {

// One checkout of the byte-for-byte table below.
struct CasCaisse {
    const char* nom;
    int client;  ///< 99: not in the register
    float trouvee;
    int suspendu;
    float chargee, finale, deduit;
    std::vector<LigneVente> lignes;
    float total;
    IssueVisite::Deduction deduction;
    float solde;  ///< the balance saved
};

// Runs c through the base's checkout and checks its record against the one the ledger
// module builds on files from the same sale, its lines given their rates and labels by
// fiches as the file store's checkout gives them, chained to suite.
void passerCommeLesFichiers(Base& base, const CasCaisse& c, const Fiches& fiches,
                            SuiteJournal& suite, std::string& cle) {
    using D = IssueVisite::Deduction;
    SCOPED_TRACE(c.nom);
    // The entry the case finds, its float exactly (nine digits).
    char sql[200];
    std::snprintf(sql, sizeof sql,
                  "DELETE FROM clients WHERE numero = %d; INSERT INTO clients VALUES (%d, %d, "
                  "'%.9g', %d)",
                  c.client, c.client, c.client, static_cast<double>(c.trouvee), c.suspendu);
    if (c.client != 99) {
        ASSERT_EQ(base.executer(sql), 0) << base.erreur();
    }
    Vente v{c.client, c.lignes, c.total, c.deduit, c.finale};
    PassageBase passage;
    std::string raison;
    ASSERT_EQ(passer(base, c.client, c.chargee, c.finale, passage, v, &raison), 0)
        << base.erreur() << raison;
    std::vector<std::string> lignes;
    ASSERT_EQ(base.lireVentes(lignes, cle), 0);
    // The file store's rule, which the base's function must give to the cent.
    float regle = c.trouvee;
    const D deduction = fusionnerVisite(c.chargee, c.finale, c.deduit, c.suspendu, regle);
    Vente attendue = v;
    fiches.completer(attendue);
    if (c.client == 99) {
        EXPECT_EQ(passage.issue, "supprimee");
        attendue.sansCompte = true;
        attendue.deduit = 0;
    } else {
        EXPECT_EQ(passage.issue, "enregistree");
        EXPECT_EQ(static_cast<int>(deduction), static_cast<int>(c.deduction));
        EXPECT_EQ(passage.deduction, deduction == D::appliquee         ? "appliquee"
                                     : deduction == D::cagnotteChangee ? "cagnotteChangee"
                                                                       : "suspendue");
        EXPECT_EQ(regle, c.solde);
        EXPECT_EQ(passage.solde, regle);
        long long finale = 0, deduit = 0, chargee = 0;
        centimesAffiches(c.finale, finale);
        centimesAffiches(c.deduit, deduit);
        centimesAffiches(c.chargee, chargee);
        attendue.credit = finale + deduit - chargee;
        if (deduction != D::appliquee) attendue.deduit = 0;
        attendue.cagnotteApres = regle;
    }
    if (c.lignes.empty() && attendue.deduit == 0) {
        EXPECT_EQ(passage.enregistrement, "");
        return;
    }
    std::string ligne;
    ASSERT_EQ(
        composerEnregistrement(attendue, "2026-12-24T17:32:05+01:00", "poste-1", cle, suite, ligne),
        0);
    EXPECT_EQ(passage.enregistrement, ligne);
    EXPECT_EQ(lignes.back(), ligne);
    const std::string_view entete = suite.format == 1 ? ENTETE_VENTES_1 : ENTETE_VENTES;
    EXPECT_EQ(lignes.front(), entete.substr(0, entete.size() - 1));
}

// The base's checkout builds, byte for byte, the records and fingerprints that the ledger
// module builds on files, and applies the same rule to the deduction and the balance: each
// line with its article's rate, else the shop's, and its label escaped, else its reference;
// a ledger of the first format goes on in it.
TEST_F(BaseTest, LaCaisseDeLaBaseEcritLesMemesEnregistrementsQueLesFichiers) {
    using D = IssueVisite::Deduction;
    const std::vector<CasCaisse> cas = {
        {"a first record, one line, the shop's rate and no label",
         1,
         10,
         0,
         10,
         11.78f,
         0,
         {{1001, 2, 8.90f, 17.80f}},
         17.80f,
         D::appliquee,
         11.78f},
        {"cents at a tie go to even, as %.2f prints; two rates",
         1,
         11.78f,
         0,
         11.78f,
         12.125f,
         0,
         {{7, 3, 0.125f, 0.375f}, {8, 1, 2.675f, 2.675f}},
         3.05f,
         D::appliquee,
         12.12f},
        {"several lines, labels to escape, a deduction applied",
         2,
         48.30f,
         0,
         48.30f,
         9.70f,
         40,
         {{1002, 4, 3.49f, 13.96f}, {1003, 1, 0.005f, 0.005f}, {1004, 10, 0.1f, 1.0f}},
         14.965f,
         D::appliquee,
         9.70f},
        {"a balance spent elsewhere: the credit alone",
         3,
         5,
         0,
         48.30f,
         9.70f,
         40,
         {{1002, 4, 3.49f, 13.96f}},
         13.96f,
         D::cagnotteChangee,
         6.40f},
        {"suspended meanwhile: the credit alone",
         4,
         48.30f,
         1,
         48.30f,
         9.70f,
         40,
         {{1002, 4, 3.49f, 13.96f}},
         13.96f,
         D::suspendue,
         49.70f},
        {"a change elsewhere merged",
         5,
         20,
         0,
         10,
         12.5f,
         0,
         {{1, 1, 25, 25}},
         25,
         D::appliquee,
         22.5f},
        {"never below 0", 6, 1, 0, 10, 0, 0, {{1, 1, 0.01f, 0.01f}}, 0.01f, D::appliquee, 0},
        {"a deduction up to the balance found plus the credit",
         7,
         9,
         0,
         10,
         1,
         10,
         {{1, 1, 10, 10}},
         10,
         D::appliquee,
         0},
        {"a cent more than that",
         7,
         8.99f,
         0,
         10,
         1,
         10,
         {{1, 1, 10, 10}},
         10,
         D::cagnotteChangee,
         9.99f},
        {"the client gone: no account, no credit",
         99,
         0,
         0,
         10,
         12,
         5,
         {{1, 2, 1.5f, 3}},
         3,
         D::appliquee,
         0},
        {"an empty cart with nothing deducted: no sale",
         1,
         12.12f,
         0,
         12.12f,
         12.12f,
         0,
         {},
         0,
         D::appliquee,
         12.12f},
        {"an empty cart with a deduction",
         1,
         12.12f,
         0,
         12.12f,
         2.12f,
         10,
         {},
         0,
         D::appliquee,
         2.12f},
        {"large figures, a rate of 0 and a label beyond ASCII",
         8,
         150000,
         0,
         150000,
         162345.67f,
         0,
         {{9, 1000, 123.45f, 123450.0f}, {10, 1, 0.99f, 0.99f}},
         123450.99f,
         D::appliquee,
         162345.67f},
    };
    Base base;
    boutique(base);
    // The articles' rates and labels, and the shop's rate, as the manager set them.
    Fiches fiches;
    fiches.tauxParDefaut = 550;
    fiches.taux = {{7, 1000}, {8, 210}, {9, 0}, {1002, 2000}, {1004, 825}};
    fiches.libelles = {{7, "Sel"},
                       {1002, "Café: moulu, 100%"},
                       {1003, "Tab\tet%25"},
                       {1004, "fin\r\nde ligne"},
                       {10, "Crème brûlée"}};
    ASSERT_EQ(base.executer("DELETE FROM reglages WHERE nom = 'tva'; INSERT INTO reglages "
                            "SELECT max(position) + 1, 'tva', '5.5' FROM reglages"),
              0)
        << base.erreur();
    for (const auto& [reference, taux] : fiches.taux)
        ASSERT_EQ(base.enregistrerTaux(reference, taux), 0) << base.erreur();
    for (const auto& [reference, libelle] : fiches.libelles)
        ASSERT_EQ(base.enregistrerLibelle(reference, libelle), 0) << base.erreur();
    SuiteJournal suite;
    std::string cle;
    for (const CasCaisse& c : cas) passerCommeLesFichiers(base, c, fiches, suite, cle);
    EXPECT_EQ(suite.numero, 13);

    // A ledger begun in the first format (imported from files): its records stay in it.
    ASSERT_EQ(base.executer((std::string("DELETE FROM ventes; INSERT INTO ventes VALUES (0, '") +
                             std::string(ENTETE_VENTES_1, std::strlen(ENTETE_VENTES_1) - 1) + "')")
                                .c_str()),
              0)
        << base.erreur();
    SuiteJournal premier;
    premier.format = 1;
    for (const std::size_t i : {std::size_t{0}, std::size_t{2}, std::size_t{9}})
        passerCommeLesFichiers(base, cas[i], fiches, premier, cle);
    EXPECT_EQ(premier.numero, 4);
}

// A till whose answer was lost asks what became of its checkout by its token: a checkout
// applied is told so, one never run can no longer run.
TEST_F(BaseTest, UneReponsePerdueSeDemandeParLeJeton) {
    Base base;
    boutique(base);
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0)"), 0);
    const std::string fait = jeton(), jamais = jeton();
    const Vente v = vente(4, 11.78f);
    PassageBase passage, issue;
    std::string raison;
    ASSERT_EQ(base.passerEnCaisse(fait, 4, 10, 11.78f, v, "2026-12-24T17:32:05+01:00", "p", passage,
                                  raison),
              0)
        << base.erreur();
    ASSERT_EQ(base.issuePassage(fait, issue), 0);
    EXPECT_EQ(issue.issue, "enregistree");
    EXPECT_EQ(issue.enregistrement, passage.enregistrement);
    EXPECT_EQ(issue.solde, 11.78f);
    ASSERT_EQ(base.issuePassage(jamais, issue), 0);
    EXPECT_EQ(issue.issue, "abandonnee");
    EXPECT_EQ(base.passerEnCaisse(jamais, 4, 11.78f, 13.56f, v, "2026-12-24T17:32:05+01:00", "p",
                                  passage, raison),
              EIO);
    float cagnotte = 0;
    int suspendu = 0;
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 11.78f);
    // Hostile arguments are refused before anything is written.
    for (const char* poste : {"a\tb", "", "x\ny"})
        EXPECT_EQ(base.passerEnCaisse(jeton(), 4, 11.78f, 13.56f, v, "2026-12-24T17:32:05+01:00",
                                      poste, passage, raison),
                  EBADMSG)
            << poste;
    Vente fausse = v;
    fausse.total = 99;  // not the sum of its lines: the next checkout would refuse to chain
    EXPECT_EQ(base.passerEnCaisse(jeton(), 4, 11.78f, 13.56f, fausse, "2026-12-24T17:32:05+01:00",
                                  "p", passage, raison),
              EBADMSG);
    EXPECT_EQ(raison, "total différent de la somme des lignes");
    fausse = v;
    fausse.lignes[0].prixUnitaire = std::nanf("");  // no figure a record can hold
    EXPECT_EQ(base.passerEnCaisse(jeton(), 4, 11.78f, 13.56f, fausse, "2026-12-24T17:32:05+01:00",
                                  "p", passage, raison),
              EBADMSG);
    EXPECT_EQ(raison, "montant hors limites");
    std::vector<std::string> lignes;
    std::string cle;
    ASSERT_EQ(base.lireVentes(lignes, cle), 0);
    EXPECT_EQ(lignes.size(), 2u);  // the header and the one sale
}

// A base made by the previous version: the tills stop with the line that says what to run,
// and the update, in one transaction, makes it one of this version, its sales kept.
TEST_F(BaseTest, UneBaseDeLaVersionPrecedenteSeMetAJour) {
    Base base;
    boutique(base);
    ASSERT_EQ(
        base.executer("INSERT INTO ventes VALUES (0, 'x'); INSERT INTO clients VALUES (0, "
                      "4, 10, 0); DROP TABLE passages; DROP FUNCTION "
                      "magasin_passer_en_caisse, magasin_issue_passage, magasin_preparer_caisse, "
                      "magasin_regler_visite, magasin_texte_vente, magasin_lignes_vente, "
                      "magasin_verifier_suite, "
                      "magasin_lire_enregistrement, "
                      "magasin_arrondi_pres, magasin_lire_entier, magasin_lire_centimes, "
                      "magasin_euros, magasin_reel, magasin_centimes; "
                      "DROP TABLE magasin_generation, magasin_responsable, reglages, reprise, "
                      "codes; DROP FUNCTION etat_code, essayer_code; "
                      "UPDATE magasin_version SET version = 1"),
        0)
        << base.erreur();
    // The kiosks' rights of the previous version's README.
    ASSERT_EQ(base.executer("DO $$ BEGIN CREATE ROLE caisse_essai LOGIN; EXCEPTION WHEN "
                            "duplicate_object THEN NULL; END $$; GRANT SELECT ON "
                            "magasin_version, articles, reductions, clients, ventes, cle_ventes "
                            "TO caisse_essai; GRANT UPDATE (cagnotte) ON clients TO caisse_essai; "
                            "GRANT INSERT ON ventes, cle_ventes TO caisse_essai"),
              0)
        << base.erreur();
    DepotBase caisse(conninfo_);
    ASSERT_TRUE(caisse.connecter());
    const Ouverture o = caisse.ouvrir();
    EXPECT_NE(o.texte.find("initialiser --mettre-a-jour"), std::string::npos) << o.texte;
    EXPECT_EQ(caisse.peutInitialiser(), EEXIST);
    ASSERT_EQ(base.mettreAJour(), 0) << base.erreur();
    EXPECT_EQ(base.mettreAJour(), EALREADY);
    // Those that let a kiosk write the ledger or a balance are taken back; reading the
    // register stays.
    for (const char* droit :
         {"NOT has_table_privilege('caisse_essai', 'ventes', 'INSERT')",
          "NOT has_table_privilege('caisse_essai', 'ventes', 'SELECT')",
          "NOT has_table_privilege('caisse_essai', 'cle_ventes', 'SELECT')",
          "NOT has_table_privilege('caisse_essai', 'cle_ventes', 'INSERT')",
          "NOT has_column_privilege('caisse_essai', 'clients', 'cagnotte', 'UPDATE')",
          "has_table_privilege('caisse_essai', 'clients', 'SELECT')"})
        EXPECT_EQ(base.executer((std::string("DO $$ BEGIN IF NOT (") + droit +
                                 ") THEN RAISE EXCEPTION 'droit'; END IF; END $$")
                                    .c_str()),
                  0)
            << droit;
    EXPECT_TRUE(caisse.ouvrir());
    std::vector<std::string> lignes;
    std::string cle;
    ASSERT_EQ(base.lireVentes(lignes, cle), 0);
    EXPECT_EQ(lignes, std::vector<std::string>{"x"});
    PassageBase passage;
    ASSERT_EQ(passer(base, 4, 10, 12, passage), 0) << base.erreur();
    EXPECT_EQ(passage.solde, 12.0f);
}

}  // namespace

namespace {

// A checkout's save dated as the till's clock says.
int passerLe(Base& base, int numClient, float chargee, float finale, const Vente& v,
             const char* date, std::string* raison = nullptr) {
    PassageBase passage;
    std::string r;
    const int e =
        base.passerEnCaisse(jeton(), numClient, chargee, finale, v, date, "poste-1", passage, r);
    if (raison != nullptr) *raison = r;
    return e;
}

std::size_t lignesDuJournal(Base& base) {
    std::vector<std::string> lignes;
    std::string cle;
    EXPECT_EQ(base.lireVentes(lignes, cle), 0);
    return lignes.size();
}

// The record an account's command appended, read back.
struct Relu {
    std::string ligne;
    Enregistrement e;
};
void relire(const IssueCompte& issue, Relu& relu) {
    ASSERT_EQ(issue.statut, 0) << issue.message;
    relu.ligne = issue.enregistrement;
    ASSERT_EQ(lireEnregistrement(relu.ligne, relu.e), nullptr) << relu.ligne;
}

// A credit note gives the sale's deduction back to its client and takes its credit back, in
// one transaction with its record; a closure sums its day; each refusal changes nothing; and
// a checkout dated in a closed day is refused, at the till with the line that says so.
TEST_F(BaseTest, AvoirsEtCloturesDansLaBase) {
    Base base;
    boutique(base);
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0), (1, 5, 20, 0)"), 0);
    const Vente achat4{4, {{1001, 2, 8.90f, 17.80f}}, 17.80f, 5, 6.78f};
    const Vente achat5{5, {{1001, 2, 8.90f, 17.80f}}, 17.80f, 0, 21.78f};
    ASSERT_EQ(passerLe(base, 4, 10, 6.78f, achat4, "2021-03-01T10:00:00+01:00"), 0);
    ASSERT_EQ(passerLe(base, 5, 20, 21.78f, achat5, "2021-03-03T10:00:00+01:00"), 0);
    DepotBase gerant(conninfo_);
    ASSERT_TRUE(gerant.connecter());

    // Sale 1 had 5.00 deducted and 1.78 credited: the balance 6.78 becomes 10.00.
    Relu avoir;
    relire(gerant.enregistrerAvoir(1), avoir);
    EXPECT_EQ(avoir.e.nature, Enregistrement::Nature::avoir);
    EXPECT_EQ(avoir.e.annule, 1);
    EXPECT_EQ(avoir.e.numero, 3);
    EXPECT_EQ(avoir.e.total, -1780);
    EXPECT_EQ(avoir.e.deduit, -500);
    EXPECT_EQ(avoir.e.reste, -1280);
    EXPECT_EQ(avoir.e.credit, -178);
    EXPECT_EQ(avoir.e.cagnotte, 1000);
    float cagnotte = 0;
    int suspendu = 0;
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 10.0f);
    // Cancelled already, a credit note, a number the ledger does not hold.
    for (const long long numero : {1LL, 3LL, 99LL}) {
        const IssueCompte refus = gerant.enregistrerAvoir(numero);
        EXPECT_EQ(refus.statut, 1) << numero;
        EXPECT_EQ(refus.enregistrement, "") << numero;
        EXPECT_NE(refus.message, "") << numero;
    }
    EXPECT_EQ(lignesDuJournal(base), 4u);
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 10.0f);
    // The client of sale 2 is gone: no balance is written.
    ASSERT_EQ(base.executer("DELETE FROM clients WHERE numero = 5"), 0);
    relire(gerant.enregistrerAvoir(2), avoir);
    EXPECT_TRUE(avoir.e.sansCompte);
    EXPECT_EQ(avoir.e.credit, 0);
    EXPECT_EQ(lireClient(base, 5, cagnotte, suspendu), 0);

    // 2021-03-01 holds a sale: 2021-03-03 cannot be closed before it.
    IssueCompte refus = gerant.enregistrerCloture("2021-03-03");
    EXPECT_EQ(refus.statut, 1);
    EXPECT_NE(refus.message.find("2021-03-01"), std::string::npos) << refus.message;
    Relu cloture;
    relire(gerant.enregistrerCloture("2021-03-01"), cloture);
    EXPECT_EQ(cloture.e.nature, Enregistrement::Nature::cloture);
    EXPECT_EQ(cloture.e.periode, "2021-03-01");
    EXPECT_EQ(cloture.e.total, 1780);
    EXPECT_EQ(cloture.e.deduit, 500);
    for (const char* periode : {"2021-03-01", "2999-12-31"}) {
        refus = gerant.enregistrerCloture(periode);
        EXPECT_EQ(refus.statut, 1) << periode;
        EXPECT_NE(refus.message, "") << periode;
    }
    relire(gerant.enregistrerCloture("2021-03-02"), cloture);  // a day without records
    EXPECT_EQ(cloture.e.total, 0);
    EXPECT_EQ(cloture.e.cloture, "2021-03-01");

    // A till whose clock went back: nothing recorded, no balance changed.
    const std::size_t avant = lignesDuJournal(base);
    std::string raison;
    EXPECT_EQ(passerLe(base, 4, 10, 11.78f, vente(4, 11.78f), "2021-03-02T23:59:59+01:00", &raison),
              EPERM);
    EXPECT_EQ(raison, "2021-03-02");
    EXPECT_EQ(lignesDuJournal(base), avant);
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 10.0f);
    EXPECT_EQ(passerLe(base, 4, 10, 11.78f, vente(4, 11.78f), "2021-03-03T08:00:00+01:00"), 0);

    // Every day up to today closed, a checkout at the till now is refused with the line.
    const std::string aujourdhui = dateLocale(std::time(nullptr)).substr(0, 10);
    relire(gerant.enregistrerCloture("2021-03-03"), cloture);
    EXPECT_EQ(cloture.e.total, 1780 + 1780);
    relire(gerant.enregistrerCloture(aujourdhui), cloture);
    EXPECT_EQ(cloture.e.total, -1780 - 1780);
    DepotBase caisse(conninfo_);
    ASSERT_TRUE(caisse.connecter());
    std::vector<std::string> copies;
    const IssueVisite issue = caisse.enregistrerVisite(4, 10, 11.78f, vente(4, 11.78f), copies);
    EXPECT_EQ(issue.genre, IssueVisite::Genre::echec);
    EXPECT_EQ(issue.message, ligneJourneeCloturee(aujourdhui));
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 11.78f);

    // The ledger the base holds now is whole, by every rule of the accounts.
    Journal journal;
    std::string message;
    ASSERT_EQ(gerant.ouvrirJournal(journal, message), 0) << message;
    Bilan bilan;
    ASSERT_EQ(verifierJournal(journal, bilan), 0);
    EXPECT_TRUE(bilan) << bilan.ligne << ": " << bilan.raison;
    EXPECT_EQ(bilan.ventes, 9);
}

// A credit note and a checkout of its sale's client at once: the credit note locks what the
// checkout locks in the checkout's order (the client's row, then the ledger), so that neither
// waits for the other for ever; both are recorded, the checkout's balance merged into the
// credit note's.
TEST_F(BaseTest, UnAvoirEtUnPassageDuMemeClientEnMemeTemps) {
    Base base, verrou, kiosque;
    boutique(base);
    connecter(verrou);
    connecter(kiosque);
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0)"), 0);
    ASSERT_EQ(passerLe(base, 4, 10, 11.78f, vente(4, 11.78f), "2026-12-24T17:32:05+01:00"), 0);
    // The ledger held elsewhere for a moment: the credit note waits for it, then the checkout.
    ASSERT_EQ(verrou.executer("BEGIN; SELECT 1 FROM cle_ventes FOR UPDATE"), 0);
    DepotBase gerant(conninfo_);
    ASSERT_TRUE(gerant.connecter());
    IssueCompte avoir;
    std::thread annulation([&] { avoir = gerant.enregistrerAvoir(1); });
    usleep(300000);
    int passage = -1;
    std::thread caisse([&] {
        passage =
            passerLe(kiosque, 4, 11.78f, 13.56f, vente(4, 13.56f), "2026-12-24T17:40:00+01:00");
    });
    usleep(300000);
    ASSERT_EQ(verrou.executer("COMMIT"), 0);
    annulation.join();
    caisse.join();
    EXPECT_EQ(avoir.statut, 0) << avoir.message;
    EXPECT_EQ(passage, 0) << kiosque.erreur();
    float cagnotte = 0;
    int suspendu = 0;
    ASSERT_EQ(lireClient(base, 4, cagnotte, suspendu), 1);
    EXPECT_EQ(cagnotte, 11.78f);  // 10.00 once its credit is taken back, then 1.78 more
}

// The rates and labels are the manager's to set: one statement each, a rate removed gives
// the article the shop's again.
TEST_F(BaseTest, TauxEtLibellesDesArticles) {
    Base base;
    boutique(base);
    DepotBase gerant(conninfo_);
    ASSERT_TRUE(gerant.connecter());
    EXPECT_FALSE(gerant.enregistrerTaux(1003, 550));
    EXPECT_FALSE(gerant.enregistrerTaux(1003, 1000));
    EXPECT_FALSE(gerant.enregistrerTaux(1004, 210));
    EXPECT_FALSE(gerant.enregistrerTaux(1004, TAUX_INCONNU));
    EXPECT_FALSE(gerant.enregistrerLibelle(1003, "Thé vert"));
    EXPECT_FALSE(gerant.enregistrerLibelle(1004, "Sucre"));
    EXPECT_FALSE(gerant.enregistrerLibelle(1004, ""));
    std::map<int, int> taux;
    std::map<int, std::string> libelles;
    ASSERT_EQ(base.lireFiches(taux, libelles), 0);
    EXPECT_EQ(taux, (std::map<int, int>{{1003, 1000}}));
    EXPECT_EQ(libelles, (std::map<int, std::string>{{1003, "Thé vert"}}));
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0)"), 0);
    const Vente v{4, {{1003, 1, 2, 2}, {1004, 1, 3, 3}}, 5, 0, 10.5f};
    PassageBase passage;
    ASSERT_EQ(passer(base, 4, 10, 10.5f, passage, v), 0) << base.erreur();
    EXPECT_NE(
        passage.enregistrement.find("\t1003:1:2.00:2.00:10:Thé vert,1004:1:3.00:3.00:20:1004\t"),
        std::string::npos)
        << passage.enregistrement;
    // A shop's rate that no till could read records nothing.
    ASSERT_EQ(base.executer("DELETE FROM reglages WHERE nom = 'tva'; INSERT INTO reglages "
                            "SELECT max(position) + 1, 'tva', 'vingt' FROM reglages"),
              0);
    std::string raison;
    EXPECT_EQ(passer(base, 4, 10.5f, 11, passage, {4, {{1004, 1, 5, 5}}, 5, 0, 11}, &raison),
              EBADMSG);
    EXPECT_EQ(raison, "réglage tva illisible");
}

// A base made by the previous version, its checkout's functions as that version made them
// and a ledger of the first format: the tills stop with the line that says what to run; the
// update, in one transaction, brings the functions and the accounts' tables, the kiosks keep
// their right to check out, and the ledger goes on in its format.
TEST_F(BaseTest, UneBaseDeLaVersion2SeMetAJour) {
    Base base;
    boutique(base);
    std::string precedente =
        contenuDe((std::filesystem::path(__FILE__).parent_path() / "caisse_version2.sql").string());
    ASSERT_FALSE(precedente.empty());
    for (const auto& [nom, valeur] :
         {std::pair<std::string, std::string>{"SCHEMA_BOUTIQUE", "essai"},
          {"SCHEMA_EXTENSION", "essai"}})
        for (std::size_t i; (i = precedente.find(nom)) != std::string::npos;)
            precedente.replace(i, nom.size(), valeur);
    ASSERT_EQ(base.executer("DROP TABLE tva, libelles, passages; DO $$ DECLARE f regprocedure; "
                            "BEGIN FOR f IN SELECT oid FROM pg_proc WHERE proname LIKE "
                            "'magasin\\_%' AND pronamespace = 'essai'::regnamespace LOOP "
                            "EXECUTE 'DROP FUNCTION ' || f; END LOOP; END $$; "
                            "UPDATE magasin_version SET version = 2"),
              0)
        << base.erreur();
    ASSERT_EQ(base.executer(precedente.c_str()), 0) << base.erreur();
    ASSERT_EQ(base.executer("INSERT INTO clients VALUES (0, 4, 10, 0); DO $$ BEGIN CREATE ROLE "
                            "caisse_essai LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END "
                            "$$; GRANT EXECUTE ON FUNCTION magasin_passer_en_caisse TO "
                            "caisse_essai"),
              0)
        << base.erreur();
    PassageBase passage;
    ASSERT_EQ(passer(base, 4, 10, 11.78f, passage, vente(4, 11.78f)), 0) << base.erreur();
    ASSERT_EQ(passage.enregistrement.substr(0, 2), "1\t");

    DepotBase caisse(conninfo_);
    ASSERT_TRUE(caisse.connecter());
    EXPECT_NE(caisse.ouvrir().texte.find("initialiser --mettre-a-jour"), std::string::npos);
    ASSERT_EQ(base.mettreAJour(), 0) << base.erreur();
    EXPECT_EQ(base.mettreAJour(), EALREADY);
    EXPECT_TRUE(caisse.ouvrir());
    EXPECT_EQ(base.executer("DO $$ BEGIN IF NOT has_function_privilege('caisse_essai', "
                            "'magasin_passer_en_caisse(text, integer, real, real, real, real, "
                            "integer[], integer[], real[], real[], text, text)', 'EXECUTE') THEN "
                            "RAISE EXCEPTION 'droit'; END IF; END $$"),
              0)
        << base.erreur();
    EXPECT_FALSE(caisse.enregistrerTaux(1001, 550));
    ASSERT_EQ(passer(base, 4, 11.78f, 13.56f, passage, vente(4, 13.56f)), 0) << base.erreur();
    std::vector<std::string> lignes;
    std::string cle;
    ASSERT_EQ(base.lireVentes(lignes, cle), 0);
    ASSERT_EQ(lignes.size(), 3u);
    EXPECT_EQ(lignes[0] + "\n", ENTETE_VENTES_1);
    SuiteJournal suite;
    ASSERT_EQ(suiteDuJournal({lignes[1], lignes[2]}, cle, suite), nullptr);
    EXPECT_EQ(suite.format, 1);
    EXPECT_EQ(suite.numero, 3);
}

// Two first checkouts of a ledger at once: the second waits for the key the first makes,
// then chains to its record.
TEST_F(BaseTest, DeuxPremieresVentesEnMemeTemps) {
    Base premiere, seconde;
    boutique(premiere);
    connecter(seconde);
    ASSERT_EQ(premiere.executer("INSERT INTO clients VALUES (0, 4, 10, 0), (1, 5, 10, 0)"), 0);
    PassageBase a, b;
    ASSERT_EQ(premiere.executer("BEGIN"), 0);
    ASSERT_EQ(passer(premiere, 4, 10, 11.78f, a, vente(4, 11.78f)), 0) << premiere.erreur();
    int issue = -1;
    std::string raison;
    std::thread autre(
        [&] { issue = passer(seconde, 5, 10, 11.78f, b, vente(5, 11.78f), &raison); });
    usleep(300000);
    ASSERT_EQ(premiere.executer("COMMIT"), 0);
    autre.join();
    EXPECT_EQ(issue, 0) << seconde.erreur() << raison;
    EXPECT_EQ(a.enregistrement.substr(0, 2), "1\t");
    EXPECT_EQ(b.enregistrement.substr(0, 2), "2\t");
}

}  // namespace

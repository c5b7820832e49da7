#include "fichier.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "client.hpp"
#include "dossier_temporaire.hpp"
#include "responsable.hpp"
#include "table.hpp"

namespace {

using Fichier = DossierTemporaire;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::string CIBLE = "donnee/a.txt";
const std::set<std::string> CIBLE_SEULE = {"a.txt"};

std::string systeme(int erreur) {
    return std::string("fopen: ") + std::strerror(erreur) + "\n";
}

// Lowers the file-size limit while alive, so that writes past it fail with EFBIG.
struct LimiteTaille {
    explicit LimiteTaille(rlim_t octets) {
        getrlimit(RLIMIT_FSIZE, &avant);
        signalAvant = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limite = avant;
        limite.rlim_cur = octets;
        setrlimit(RLIMIT_FSIZE, &limite);
    }
    ~LimiteTaille() {
        setrlimit(RLIMIT_FSIZE, &avant);
        std::signal(SIGXFSZ, signalAvant);
    }
    rlimit avant{};
    void (*signalAvant)(int);
};

}  // namespace

TEST_F(Fichier, RemplacerEcritLeNouveauContenuSansResteDansLeDossier) {
    ecrireFichier(CIBLE, "ancien contenu plus long\n");
    EXPECT_TRUE(remplacerFichier(CIBLE.c_str(), "neuf\n", false));
    EXPECT_EQ(contenuDe(CIBLE), "neuf\n");
    EXPECT_EQ(nomsDans("donnee"), CIBLE_SEULE);

    EXPECT_TRUE(remplacerFichier("donnee/b.txt", "", false));  // created, empty
    EXPECT_TRUE(std::filesystem::exists("donnee/b.txt"));
    EXPECT_EQ(contenuDe("donnee/b.txt"), "");
}

TEST_F(Fichier, RemplacerDonneLesDroitsDemandes) {
    ecrireFichier(CIBLE, "ancien");
    chmod(CIBLE.c_str(), 0644);
    ASSERT_TRUE(remplacerFichier(CIBLE.c_str(), "secret", false, 0600));
    EXPECT_EQ(droitsDe(CIBLE), 0600u);
    ASSERT_TRUE(remplacerFichier("donnee/neuf.txt", "secret", false, 0600));
    EXPECT_EQ(droitsDe("donnee/neuf.txt"), 0600u);
}

TEST_F(Fichier, UnRemplacementManqueLaisseTout) {
    // The target is a folder: the rename cannot happen.
    std::filesystem::create_directory(CIBLE);
    EXPECT_FALSE(remplacerFichier(CIBLE.c_str(), "neuf", false));
    EXPECT_TRUE(std::filesystem::is_directory(CIBLE));
    EXPECT_EQ(nomsDans("donnee"), CIBLE_SEULE);

    // The folder does not exist.
    EXPECT_FALSE(remplacerFichier("absent/a.txt", "neuf", false));
    EXPECT_FALSE(std::filesystem::exists("absent"));
}

TEST_F(Fichier, UneEcritureManqueeLaisseLAncienFichier) {
    ecrireFichier(CIBLE, "ancien");
    const std::string gros(4096, 'n');
    {
        LimiteTaille limite(100);
        errno = 0;
        EXPECT_FALSE(remplacerFichier(CIBLE.c_str(), gros, false));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(contenuDe(CIBLE), "ancien");
    EXPECT_EQ(nomsDans("donnee"), CIBLE_SEULE);

    // With a copy asked for: the copy is made, the file itself is still the old one.
    {
        LimiteTaille limite(100);
        CaptureStderr();
        EXPECT_FALSE(remplacerFichier(CIBLE.c_str(), gros, true));
        GetCapturedStderr();
    }
    EXPECT_EQ(contenuDe(CIBLE), "ancien");
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "ancien");
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"a.txt", "a.txt.bak"}));
}

TEST_F(Fichier, ConserverLAncienContenu) {
    ecrireFichier(CIBLE, "premier");
    ecrireFichier(CIBLE + ".bak", "plus ancien encore");
    CaptureStderr();
    ASSERT_TRUE(remplacerFichier(CIBLE.c_str(), "second", true));
    EXPECT_EQ(GetCapturedStderr(),
              "Attention : l'ancien contenu de donnee/a.txt est conservé dans donnee/a.txt.bak\n");
    EXPECT_EQ(contenuDe(CIBLE), "second");
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "premier");

    // A later replace without a copy leaves the kept bytes alone.
    ASSERT_TRUE(remplacerFichier(CIBLE.c_str(), "troisieme", false));
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "premier");
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"a.txt", "a.txt.bak"}));
}

TEST_F(Fichier, RienAConserverQuandLeFichierManque) {
    CaptureStderr();
    ASSERT_TRUE(remplacerFichier(CIBLE.c_str(), "neuf", true));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(nomsDans("donnee"), CIBLE_SEULE);
}

// A table whose file already holds the content is not written again; any other content,
// or a load that kept the old file, replaces it.
TEST_F(Fichier, UnTableauInchangeNEstPasReecrit) {
    ecrireFichier(CIBLE, "1 12.50 0\n");
    const auto inode = [] {
        struct stat etat {};
        stat(CIBLE.c_str(), &etat);
        return etat.st_ino;
    };
    const auto avant = inode();
    ASSERT_TRUE(enregistrerTable(CIBLE.c_str(), "1 12.50 0\n", false));
    EXPECT_EQ(inode(), avant);

    ASSERT_TRUE(enregistrerTable(CIBLE.c_str(), "1 12.50 1\n", false));
    EXPECT_NE(inode(), avant);
    EXPECT_EQ(contenuDe(CIBLE), "1 12.50 1\n");

    CaptureStderr();
    ASSERT_TRUE(enregistrerTable(CIBLE.c_str(), "1 12.50 1\n", true));
    EXPECT_NE(GetCapturedStderr(), "");
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "1 12.50 1\n");
}

namespace {

struct Chargement {
    int n;
    bool incomplet;
    std::string erreurs;
};

// Each loader gets one spare place past its capacity, which must stay untouched.
constexpr int TEMOIN = -12345;

Chargement chargerArticles() {
    int ref[CAPACITE + 1];
    float poids[CAPACITE + 1], vol[CAPACITE + 1], prix[CAPACITE + 1];
    ref[CAPACITE] = TEMOIN;
    bool incomplet = false;
    CaptureStderr();
    const int n = chargementArticles(ref, poids, vol, prix, CAPACITE, incomplet);
    Chargement r{n, incomplet, GetCapturedStderr()};
    EXPECT_EQ(ref[CAPACITE], TEMOIN);
    return r;
}

Chargement chargerClients() {
    int num[CAPACITE + 1], sus[CAPACITE + 1];
    float cagnotte[CAPACITE + 1];
    num[CAPACITE] = TEMOIN;
    bool incomplet = false;
    CaptureStderr();
    const int n = charger_clients(num, cagnotte, sus, CAPACITE, incomplet);
    Chargement r{n, incomplet, GetCapturedStderr()};
    EXPECT_EQ(num[CAPACITE], TEMOIN);
    return r;
}

Chargement chargerReductions() {
    int ref[CAPACITE + 1], reduc[CAPACITE + 1];
    ref[CAPACITE] = TEMOIN;
    bool incomplet = false;
    CaptureStderr();
    const int n = chargementReduc(ref, reduc, CAPACITE, incomplet);
    Chargement r{n, incomplet, GetCapturedStderr()};
    EXPECT_EQ(ref[CAPACITE], TEMOIN);
    return r;
}

std::string lignes(int nombre, const std::string& ligne) {
    std::string texte;
    for (int i = 0; i < nombre; ++i) texte += std::to_string(i + 1) + ligne;
    return texte;
}

const std::string ARTICLE = " 1.5 2 3.25\n";
const std::string CLIENT = " 4.5 0\n";
const std::string REDUC = "\t20\n";
enum class Forme { absent, fichier, dossier };  // what stands at the file's path

std::string illisible(const char* fichier, int n) {
    return std::string("Attention : donnee/") + fichier + " illisible après " + std::to_string(n) +
           " entrée(s), la suite est ignorée.\n";
}

}  // namespace

TEST_F(Fichier, ChargementsDesTroisTables) {
    using enum Forme;
    struct Cas {
        const char* fichier;
        Chargement (*charger)();
        Forme forme;
        std::string contenu;
        int n;
        bool incomplet;
        std::string erreurs;
    };
    const Cas cas[] = {
        {"articles.txt", chargerArticles, absent, "", 0, false, systeme(ENOENT)},
        {"articles.txt", chargerArticles, fichier, "", 0, false, ""},
        {"articles.txt", chargerArticles, fichier, "1 2 3 4 5 6 7 8", 2, false, ""},
        {"articles.txt", chargerArticles, fichier,
         "\t 1\t  1.00\t 2.00\t 3.00\n\t 2\t  x\t 1\t 1\n", 1, true, illisible("articles.txt", 1)},
        {"articles.txt", chargerArticles, fichier, "1 2 3 4abc\n5 6 7 8\n", 1, true,
         illisible("articles.txt", 1)},
        {"articles.txt", chargerArticles, fichier, "1 2 3 4\n5 6", 1, true,
         illisible("articles.txt", 1)},
        {"articles.txt", chargerArticles, fichier, "x", 0, true, illisible("articles.txt", 0)},
        {"articles.txt", chargerArticles, fichier, lignes(100, ARTICLE), 100, false, ""},
        {"articles.txt", chargerArticles, fichier, lignes(101, ARTICLE), 100, true,
         "Tableau plein"},
        {"articles.txt", chargerArticles, dossier, "", 0, true, systeme(EISDIR)},
        {"client.txt", chargerClients, absent, "", 0, false, systeme(ENOENT)},
        {"client.txt", chargerClients, fichier, "1 2.5 0\n2 3.5 z\n", 1, true,
         illisible("client.txt", 1)},
        {"client.txt", chargerClients, fichier, lignes(100, CLIENT), 100, false, ""},
        {"client.txt", chargerClients, fichier, lignes(101, CLIENT), 100, true, "Tableau plein"},
        {"client.txt", chargerClients, dossier, "", 0, true, systeme(EISDIR)},
        {"promotion.txt", chargerReductions, absent, "", 0, false, "Problème ouverture fichier"},
        {"promotion.txt", chargerReductions, fichier, "1\t20\n2\tx\n", 1, true,
         illisible("promotion.txt", 1)},
        {"promotion.txt", chargerReductions, fichier, "1\t20\n2", 1, true,
         illisible("promotion.txt", 1)},
        {"promotion.txt", chargerReductions, fichier, lignes(100, REDUC) + "\n\n", 100, false, ""},
        // Past the capacity the reduction loader stops silently, whatever follows.
        {"promotion.txt", chargerReductions, fichier, lignes(101, REDUC), 100, true, ""},
        {"promotion.txt", chargerReductions, fichier, lignes(100, REDUC) + "x", 100, true, ""},
        {"promotion.txt", chargerReductions, dossier, "", 0, true, "Problème ouverture fichier"},
    };
    for (const Cas& c : cas) {
        const std::string chemin = std::string("donnee/") + c.fichier;
        std::filesystem::remove_all(chemin);
        if (c.forme == dossier) std::filesystem::create_directory(chemin);
        if (c.forme == fichier) ecrireFichier(chemin, c.contenu);
        SCOPED_TRACE(chemin + (c.forme == absent ? " missing"
                               : c.forme == dossier
                                   ? " a folder"
                                   : " holding \"" + c.contenu.substr(0, 60) + "\""));
        const Chargement r = c.charger();
        EXPECT_EQ(r.n, c.n);
        EXPECT_EQ(r.incomplet, c.incomplet);
        EXPECT_EQ(r.erreurs, c.erreurs);
    }
}

TEST_F(Fichier, ChargementGardeLesEntreesAvantUneErreur) {
    ecrireFichier("donnee/articles.txt", "  7 1.25\n2.5\t\t4\n\n8 0.5 1 2 9 1 1 oups");
    int ref[CAPACITE];
    float poids[CAPACITE], vol[CAPACITE], prix[CAPACITE];
    bool incomplet = false;
    CaptureStderr();
    ASSERT_EQ(chargementArticles(ref, poids, vol, prix, CAPACITE, incomplet), 2);
    GetCapturedStderr();
    EXPECT_EQ(ref[0], 7);
    EXPECT_EQ(poids[0], 1.25f);
    EXPECT_EQ(vol[0], 2.5f);
    EXPECT_EQ(prix[0], 4.0f);
    EXPECT_EQ(ref[1], 8);
    EXPECT_EQ(prix[1], 2.0f);
}

TEST_F(Fichier, EnregistrerPuisRelireAvecDeuxDecimales) {
    ecrireFichier("donnee/client.txt", "7 12.345 0\n3 -1.5 1\n");
    int num[CAPACITE], sus[CAPACITE];
    float cagnotte[CAPACITE];
    bool incomplet = false;
    ASSERT_EQ(charger_clients(num, cagnotte, sus, CAPACITE, incomplet), 2);
    sauvegarde_clients(num, cagnotte, sus, 2, incomplet);
    EXPECT_EQ(contenuDe("donnee/client.txt"), "7 12.35 0\n3 -1.50 1\n");
    ASSERT_EQ(charger_clients(num, cagnotte, sus, CAPACITE, incomplet), 2);
    EXPECT_EQ(enEuros(cagnotte[0]), "12.35");
    EXPECT_EQ(sus[1], 1);

    ecrireFichier("donnee/articles.txt", "5 2.5 0.75 12.345\n");
    int ref[CAPACITE];
    float poids[CAPACITE], vol[CAPACITE], prix[CAPACITE];
    ASSERT_EQ(chargementArticles(ref, poids, vol, prix, CAPACITE, incomplet), 1);
    sauvegardArticles(ref, poids, vol, prix, 1, incomplet);
    EXPECT_EQ(contenuDe("donnee/articles.txt"), "\t 5\t  2.50\t 0.75\t 12.35\n");

    int refReduc[CAPACITE] = {4, 9}, reduc[CAPACITE] = {20, 12};
    sauvegardeReduc(refReduc, reduc, 2, false);
    EXPECT_EQ(contenuDe("donnee/promotion.txt"), "4\t20\n9\t12\n");
    ASSERT_EQ(chargementReduc(refReduc, reduc, CAPACITE, incomplet), 2);
    EXPECT_EQ(refReduc[1], 9);
    EXPECT_EQ(reduc[1], 12);
    sauvegardeReduc(refReduc, reduc, 0, false);
    EXPECT_EQ(contenuDe("donnee/promotion.txt"), "");
}

TEST_F(Fichier, UnChargementIncompletEstConserveAuPremierEnregistrement) {
    ecrireFichier("donnee/client.txt", "1 2.5 0\n2 3,5 0\n3 1 0\n");
    int num[CAPACITE], sus[CAPACITE];
    float cagnotte[CAPACITE];
    bool incomplet = false;
    CaptureStderr();
    ASSERT_EQ(charger_clients(num, cagnotte, sus, CAPACITE, incomplet), 1);
    GetCapturedStderr();
    ASSERT_TRUE(incomplet);
    CaptureStderr();
    sauvegarde_clients(num, cagnotte, sus, 1, incomplet);
    EXPECT_EQ(GetCapturedStderr(),
              "Attention : l'ancien contenu de donnee/client.txt est conservé dans "
              "donnee/client.txt.bak\n");
    EXPECT_EQ(contenuDe("donnee/client.txt.bak"), "1 2.5 0\n2 3,5 0\n3 1 0\n");
    EXPECT_EQ(contenuDe("donnee/client.txt"), "1 2.50 0\n");
}

TEST_F(Fichier, UnEnregistrementImpossibleDonneSonMessage) {
    std::filesystem::remove("donnee");
    const int ref[1] = {1}, num[1] = {1}, sus[1] = {0}, reduc[1] = {5};
    const float valeur[1] = {1};
    CaptureStderr();
    sauvegardArticles(ref, valeur, valeur, valeur, 1, false);
    EXPECT_EQ(GetCapturedStderr(), "\n Problème ouverture ficher\n");
    CaptureStderr();
    sauvegarde_clients(num, valeur, sus, 1, false);
    EXPECT_EQ(GetCapturedStderr(), systeme(ENOENT));
    CaptureStderr();
    sauvegardeReduc(ref, reduc, 1, false);
    EXPECT_EQ(GetCapturedStderr(), "Problème ouverture fichier.\n");
    EXPECT_FALSE(std::filesystem::exists("donnee"));
}

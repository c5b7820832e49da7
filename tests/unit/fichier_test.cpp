#include "fichier.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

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

// Stages and commits one or more files; 0, or the errno of the failure.
int enregistrer(std::initializer_list<std::pair<std::string, std::string>> fichiers,
                bool conserverAncien = false, Droits droits = Droits::conserves) {
    Transaction transaction;
    for (const auto& [chemin, contenu] : fichiers)
        if (const int erreur = transaction.preparer(chemin.c_str(), contenu, conserverAncien,
                                                    droits, TableEnCause::aucune))
            return erreur;
    return transaction.valider().erreur;
}

struct stat etatDe(const std::string& chemin) {
    struct stat etat {};
    lstat(chemin.c_str(), &etat);
    return etat;
}

}  // namespace

TEST_F(Fichier, UnEnregistrementRemplaceSansRienLaisserDerriere) {
    ecrireFichier(CIBLE, "ancien contenu plus long\n");
    EXPECT_EQ(enregistrer({{CIBLE, "neuf\n"}}), 0);
    EXPECT_EQ(contenuDe(CIBLE), "neuf\n");
    EXPECT_EQ(nomsDans("donnee"), CIBLE_SEULE);

    EXPECT_EQ(enregistrer({{"donnee/b.txt", ""}}), 0);  // created, empty
    EXPECT_EQ(contenuDe("donnee/b.txt"), "");
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Fichier, PlusieursFichiersSontRemplacesEnUneFois) {
    ecrireFichier(CIBLE, "ancien a");
    EXPECT_EQ(enregistrer({{CIBLE, "neuf a"}, {"donnee/b.txt", "neuf b"}}), 0);
    EXPECT_EQ(contenuDe(CIBLE), "neuf a");
    EXPECT_EQ(contenuDe("donnee/b.txt"), "neuf b");
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"a.txt", "b.txt"}));  // no record left
}

// A replaced file keeps the mode and group the shop gave it; a new one gets 0666 less the
// umask; the password file is always 0600.
TEST_F(Fichier, LesDroitsDuFichierSontGardes) {
    ecrireFichier(CIBLE, "ancien");
    chmod(CIBLE.c_str(), 0600);
    ASSERT_EQ(enregistrer({{CIBLE, "neuf"}}), 0);
    EXPECT_EQ(droitsDe(CIBLE), 0600u);

    if (geteuid() == 0) {  // only root may give the file a group it is not in
        chown(CIBLE.c_str(), static_cast<uid_t>(-1), 1);
        chmod(CIBLE.c_str(), 0640);
        ASSERT_EQ(enregistrer({{CIBLE, "encore"}}), 0);
        EXPECT_EQ(droitsDe(CIBLE), 0640u);
        EXPECT_EQ(etatDe(CIBLE).st_gid, 1u);
    }

    const mode_t masque = umask(022);
    ASSERT_EQ(enregistrer({{"donnee/neuf.txt", "x"}}), 0);
    EXPECT_EQ(droitsDe("donnee/neuf.txt"), 0644u);
    umask(0277);
    ASSERT_EQ(enregistrer({{"donnee/mdp.txt", "x 3"}}, false, Droits::prive), 0);
    EXPECT_EQ(droitsDe("donnee/mdp.txt"), 0600u);
    chmod("donnee/mdp.txt", 0644);
    ASSERT_EQ(enregistrer({{"donnee/mdp.txt", "x 3"}}, false, Droits::prive), 0);
    EXPECT_EQ(droitsDe("donnee/mdp.txt"), 0600u);  // same bytes, but the mode is mended
    umask(masque);
}

// No save writes through a symbolic link in donnee/ (a till's account could point one at a
// file of the manager's): staging refuses it and names it, and nothing is written anywhere.
TEST_F(Fichier, UnLienSymboliqueNEstJamaisEcrit) {
    std::filesystem::create_directory("ailleurs");
    ecrireFichier("ailleurs/vrai.txt", "ancien");
    std::filesystem::create_symlink("../ailleurs/vrai.txt", CIBLE);
    ecrireFichier("donnee/b.txt", "b");
    std::filesystem::create_symlink("../ailleurs/vrai.txt", "donnee/b.txt.bak");
    const auto essayer = [](const std::function<int(Transaction&)>& preparer) {
        Transaction transaction;
        const int erreur = preparer(transaction);
        EXPECT_FALSE(transaction.valider());  // nothing staged: nothing to commit
        return std::pair{erreur, transaction.lienRefuse()};
    };
    EXPECT_EQ(essayer([](Transaction& t) {
                  return t.preparer(CIBLE.c_str(), "neuf", false, Droits::conserves,
                                    TableEnCause::aucune);
              }),
              std::pair(LIEN_REFUSE, CIBLE));
    EXPECT_EQ(essayer([](Transaction& t) {
                  return t.preparerAjout(CIBLE.c_str(), 6, "neuf", Droits::conserves,
                                         TableEnCause::aucune);
              }),
              std::pair(LIEN_REFUSE, CIBLE));
    EXPECT_EQ(essayer([](Transaction& t) {
                  return t.preparer("donnee/b.txt", "neuf", true, Droits::conserves,
                                    TableEnCause::aucune);
              }),
              std::pair(LIEN_REFUSE, std::string("donnee/b.txt.bak")));
    EXPECT_EQ(contenuDe("ailleurs/vrai.txt"), "ancien");
    EXPECT_EQ(contenuDe("donnee/b.txt"), "b");
    EXPECT_EQ(nomsDans("ailleurs"), std::set<std::string>{"vrai.txt"});
    EXPECT_EQ(ligneLienRefuse(CIBLE),
              "donnee/a.txt est un lien symbolique : enregistrement refusé.\n");

    std::filesystem::create_directory("donnee/c.txt");
    EXPECT_EQ(enregistrer({{"donnee/c.txt", "neuf"}}), EISDIR);
    EXPECT_EQ(mkfifo("donnee/d.txt", 0600), 0);
    EXPECT_EQ(enregistrer({{"donnee/d.txt", "neuf"}}), EINVAL);
    EXPECT_EQ(enregistrer({{"absent/a.txt", "neuf"}}), ENOENT);
}

TEST_F(Fichier, LAncienContenuEstConserveApresLEnregistrement) {
    ecrireFichier(CIBLE, "premier");
    ecrireFichier(CIBLE + ".bak", "plus ancien encore");
    Transaction transaction;
    ASSERT_EQ(transaction.preparer(CIBLE.c_str(), "second", true, Droits::conserves,
                                   TableEnCause::aucune),
              0);
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "plus ancien encore");  // nothing in place yet
    ASSERT_FALSE(transaction.valider());
    EXPECT_EQ(transaction.copies(), std::vector<std::string>{CIBLE});
    EXPECT_EQ(contenuDe(CIBLE), "second");
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "premier");

    // A later save without a copy leaves the kept bytes alone; a missing file keeps nothing.
    ASSERT_EQ(enregistrer({{CIBLE, "troisieme"}}), 0);
    EXPECT_EQ(contenuDe(CIBLE + ".bak"), "premier");
    ASSERT_EQ(enregistrer({{"donnee/b.txt", "neuf"}}, true), 0);
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"a.txt", "a.txt.bak", "b.txt"}));
}

// A file that already holds the content is not written again.
TEST_F(Fichier, UnFichierInchangeNEstPasReecrit) {
    ecrireFichier(CIBLE, "1 12.50 0\n");
    const auto avant = etatDe(CIBLE).st_ino;
    Transaction transaction;
    ASSERT_EQ(transaction.preparer(CIBLE.c_str(), "1 12.50 0\n", false, Droits::conserves,
                                   TableEnCause::aucune),
              0);
    ASSERT_FALSE(transaction.valider());
    EXPECT_EQ(etatDe(CIBLE).st_ino, avant);
    ASSERT_EQ(enregistrer({{CIBLE, "1 12.50 1\n"}}), 0);
    EXPECT_NE(etatDe(CIBLE).st_ino, avant);
}

namespace {

// A commit record as this program writes it: its head, fields ending in NUL, its end.
std::string journal(const std::string& version, const std::vector<std::string>& champs) {
    std::string texte = "magasin-journal-" + version + '\0';
    for (const std::string& champ : champs) texte += champ + '\0';
    return texte + "fin" + '\0';
}

// Everything in donnee/, names and bytes, to see that nothing changed.
std::map<std::string, std::string> etatDuDossier() {
    std::map<std::string, std::string> etat;
    for (const std::string& nom : nomsDans("donnee")) etat[nom] = contenuDe("donnee/" + nom);
    return etat;
}

}  // namespace

// A crash after the commit was recorded: the next start completes it, whatever part of the
// renames had happened (also for an older version's record, which kept the old files
// aside), then removes every leftover of the program and nothing else.
TEST_F(Fichier, UnEnregistrementInterrompuEstAcheve) {
    ecrireFichier("donnee/articles.txt", "neuf a");  // already renamed into place
    ecrireFichier("donnee/.articles.txt.magasin-AAAAAA", "ancien a");
    ecrireFichier("donnee/client.txt", "ancien c");
    ecrireFichier("donnee/.client.txt.magasin-BBBBBB", "neuf c");
    ecrireFichier("donnee/.client.txt.magasin-CCCCCC", "ancien c");
    ecrireFichier(
        "donnee/.journal",
        journal("1", {"donnee/.articles.txt.magasin-ZZZZZZ", "donnee/.articles.txt.magasin-AAAAAA",
                      "donnee/articles.txt", "donnee/.client.txt.magasin-BBBBBB",
                      "donnee/.client.txt.magasin-CCCCCC", "donnee/client.txt"}));
    // An older version's waiting checkouts: removed, never applied.
    ecrireFichier("donnee/.cagnotte-7", "demande 7 0x1p+0 0x1p+1\n");
    ecrireFichier("donnee/.cagnotte-7.magasin-Ab3dE6", "x");
    // Not the program's own leftovers: left alone.
    ecrireFichier("donnee/.client.txt.magasin-trop-long", "x");
    ecrireFichier("donnee/client.txt.orig", "x");
    ecrireFichier("donnee/.cagnotte-x", "x");
    ASSERT_EQ(reprendreEnregistrement(), 0);
    retirerRestes();
    EXPECT_EQ(contenuDe("donnee/articles.txt"), "neuf a");
    EXPECT_EQ(contenuDe("donnee/client.txt"), "neuf c");
    EXPECT_EQ(nomsDans("donnee"),
              (std::set<std::string>{"articles.txt", "client.txt", ".client.txt.magasin-trop-long",
                                     "client.txt.orig", ".cagnotte-x"}));

    ecrireFichier("donnee/.promotion.txt.magasin-q1W2e3", "neuf");
    ecrireFichier("donnee/.journal",
                  journal("2", {"R", "donnee/.promotion.txt.magasin-q1W2e3", "donnee/promotion.txt",
                                "A", "donnee/mdp.txt", "0", "384", "5", "x 3\n\n"}));
    ASSERT_EQ(reprendreEnregistrement(), 0);
    EXPECT_EQ(contenuDe("donnee/promotion.txt"), "neuf");
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "x 3\n\n");
    EXPECT_EQ(droitsDe("donnee/mdp.txt"), 0600u);
    EXPECT_FALSE(std::filesystem::exists("donnee/.journal"));
}

// A crash before the commit was recorded: the staged files go, the old ones stay.
TEST_F(Fichier, UnEnregistrementNonValideEstAbandonne) {
    ecrireFichier("donnee/promotion.txt", "ancien");
    ecrireFichier("donnee/.promotion.txt.magasin-q1W2e3", "neuf");
    ecrireFichier("donnee/.promotion.txt.bak.magasin-q1W2e3", "ancien");
    ecrireFichier("donnee/.journal.magasin-Rt5y6U", "moitié d'un journal");
    ASSERT_EQ(reprendreEnregistrement(), 0);
    retirerRestes();
    EXPECT_EQ(contenuDe("donnee/promotion.txt"), "ancien");
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"promotion.txt"}));
}

// A record this program did not write is never applied, nor removed: nothing changes.
TEST_F(Fichier, UnEnregistrementEtrangerNEstPasApplique) {
    std::filesystem::create_directory("ailleurs");
    ecrireFichier("ailleurs/.client.txt.magasin-AAAAAA", "volé");
    ecrireFichier("donnee/client.txt", "à garder");
    ecrireFichier("donnee/.client.txt.magasin-AAAAAA", "neuf");
    ecrireFichier("donnee/autre", "x");
    ecrireFichier("donnee/.verrou", "");
    std::filesystem::create_symlink("../ailleurs/.client.txt.magasin-AAAAAA",
                                    "donnee/promotion.txt");
    const std::string absolu = std::filesystem::absolute("ailleurs").string();
    const std::vector<std::string> etrangers = {
        journal("2", {"R", "donnee/autre", "donnee/client.txt"}),  // no temporary of its target
        journal("2", {"R", "donnee/.client.txt.magasin-AAAAAA", "donnee/../ailleurs/client.txt"}),
        journal("2", {"R", "ailleurs/.client.txt.magasin-AAAAAA", "donnee/client.txt"}),
        journal("2", {"R", absolu + "/.client.txt.magasin-AAAAAA", absolu + "/client.txt"}),
        journal("2", {"R", "donnee/..verrou.magasin-AAAAAA", "donnee/.verrou"}),
        journal("2", {"A", "donnee/.verrou", "0", "384", "1", "x"}),
        journal("2", {"A", "donnee/client.txt", "0", "384", "9", "x"}),  // bytes cut short
        journal("1", {"donnee/autre", "", "donnee/client.txt"}),
        journal("4", {}),
        // An append past the end of the file, or to a file that is gone, would make up the
        // bytes between; a rewrite through a link would write elsewhere.
        journal("2", {"A", "donnee/client.txt", "100", "384", "1", "x"}),
        journal("2", {"A", "donnee/ventes.txt", "5", "384", "1", "x"}),
        journal("3", {"W", "donnee/promotion.txt", "384", "-", "0", "1", "x"}),
        std::string("magasin-journal-2") + '\0' + "R" + '\0',  // no end
        "moitié",
    };
    for (const std::string& texte : etrangers) {
        ecrireFichier("donnee/.journal", texte);
        const auto avant = etatDuDossier();
        EXPECT_EQ(reprendreEnregistrement(), INTENTION_ILLISIBLE) << texte;
        EXPECT_EQ(etatDuDossier(), avant) << texte;
    }
    EXPECT_EQ(contenuDe("ailleurs/.client.txt.magasin-AAAAAA"), "volé");
}

// The first append to a ledger, killed after it made the file and before it gave it its
// mode: completed by the next lock, the ledger gets the mode the record names all the same.
TEST_F(Fichier, UnPremierAjoutAcheveDonneSonModeAuJournal) {
    ecrireFichier("donnee/ventes.txt", "");
    chmod("donnee/ventes.txt", 0600);
    ecrireFichier("donnee/.journal",
                  journal("2", {"A", "donnee/ventes.txt", "0", std::to_string(0640), "4", "tete"}));
    ASSERT_EQ(reprendreEnregistrement(), 0);
    EXPECT_EQ(contenuDe("donnee/ventes.txt"), "tete");
    EXPECT_EQ(droitsDe("donnee/ventes.txt"), 0640u);
    EXPECT_EQ(etatDe("donnee/ventes.txt").st_gid, etatDe("donnee").st_gid);
}

// A record holds every byte it writes: a redo needs nothing but the record, whatever part of
// the files it had rewritten, and done twice it gives the same files.
TEST_F(Fichier, UnEnregistrementSeRefaitDeLuiSeul) {
    ecrireFichier("donnee/articles.txt", "neuf a, déjà en place");
    ecrireFichier("donnee/client.txt", "ancien contenu bien plus long");
    Transaction transaction;
    ASSERT_EQ(transaction.preparer(FICHIER_ARTICLES, "neuf a", false, Droits::conserves,
                                   TableEnCause::aucune),
              0);
    ASSERT_EQ(transaction.preparer(FICHIER_CLIENTS, "neuf c", false, Droits::conserves,
                                   TableEnCause::aucune),
              0);
    ASSERT_EQ(
        transaction.preparerAjout(FICHIER_VENTES, 0, "v", Droits::conserves, TableEnCause::aucune),
        0);
    ASSERT_FALSE(transaction.valider());
    const std::string attendu[] = {"neuf a", "neuf c", "v"};
    EXPECT_EQ(contenuDe(FICHIER_ARTICLES), attendu[0]);
    EXPECT_EQ(contenuDe(FICHIER_CLIENTS), attendu[1]);
    EXPECT_EQ(contenuDe(FICHIER_VENTES), attendu[2]);
    EXPECT_EQ(nomsDans("donnee"),
              (std::set<std::string>{"articles.txt", "client.txt", "ventes.txt"}));
    // The same record, as a crash leaves it with only part of it done.
    const std::string texte =
        journal("3", {"W", "donnee/articles.txt", "420", "-",   "0", "6", "neuf a",
                      "W", "donnee/client.txt",   "420", "-",   "0", "6", "neuf c",
                      "A", "donnee/ventes.txt",   "0",   "420", "1", "v"});
    ecrireFichier(FICHIER_CLIENTS, "neuf c et la fin de l'ancien");
    ecrireFichier(FICHIER_VENTES, "vv");
    for (int fois = 0; fois < 2; ++fois) {
        ecrireFichier("donnee/.journal", texte);
        ASSERT_EQ(reprendreEnregistrement(), 0);
        EXPECT_EQ(contenuDe(FICHIER_ARTICLES), attendu[0]);
        EXPECT_EQ(contenuDe(FICHIER_CLIENTS), attendu[1]);
        EXPECT_EQ(contenuDe(FICHIER_VENTES), attendu[2]);
        EXPECT_FALSE(std::filesystem::exists("donnee/.journal"));
    }
}

// An append is staged against the size it was read at; its commit cuts the file back to
// that size and writes the bytes there.
TEST_F(Fichier, UnAjoutSEcritALaSuite) {
    ecrireFichier("donnee/client.txt", "1 0.00 0\n");
    Transaction transaction;
    EXPECT_EQ(
        transaction.preparerAjout(FICHIER_CLIENTS, 3, "x", Droits::conserves, TableEnCause::aucune),
        ESTALE);
    EXPECT_EQ(transaction.preparerAjout(FICHIER_MDP, 4, "x", Droits::prive, TableEnCause::aucune),
              ENOENT);
    ASSERT_EQ(transaction.preparerAjout(FICHIER_CLIENTS, 9, "2 0.00 0\n", Droits::conserves,
                                        TableEnCause::aucune),
              0);
    ASSERT_EQ(transaction.preparerAjout(FICHIER_MDP, 0, "x 3", Droits::prive, TableEnCause::aucune),
              0);
    ASSERT_FALSE(transaction.valider());
    EXPECT_EQ(contenuDe("donnee/client.txt"), "1 0.00 0\n2 0.00 0\n");
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "x 3");
    EXPECT_EQ(droitsDe("donnee/mdp.txt"), 0600u);
    EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"client.txt", "mdp.txt"}));
}

// Killed while it appends, past its commit point: the next lock's redo gives the whole
// append, and a redo done twice gives the same file.
TEST_F(Fichier, UnAjoutInterrompuEstRefaitUneSeuleFois) {
    const std::string avant(10000, 'a'), ajout(100, 'b');
    ecrireFichier("donnee/client.txt", avant);
    const pid_t enfant = fork();
    ASSERT_GE(enfant, 0);
    if (enfant == 0) {
        // Past 10050 bytes a write kills the process: in the middle of the append.
        const rlimit limite{10050, 10050};
        setrlimit(RLIMIT_FSIZE, &limite);
        std::signal(SIGXFSZ, SIG_DFL);
        Transaction transaction;
        transaction.preparerAjout(FICHIER_CLIENTS, 10000, ajout, Droits::conserves,
                                  TableEnCause::aucune);
        transaction.valider();
        _exit(0);
    }
    int statut = 0;
    ASSERT_EQ(waitpid(enfant, &statut, 0), enfant);
    ASSERT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == SIGXFSZ) << statut;
    ASSERT_EQ(contenuDe("donnee/client.txt"), avant + ajout.substr(0, 50));
    const std::string enregistrement = contenuDe("donnee/.journal");
    ASSERT_FALSE(enregistrement.empty());
    for (int fois = 0; fois < 2; ++fois) {
        ecrireFichier("donnee/.journal", enregistrement);
        ASSERT_EQ(reprendreEnregistrement(), 0);
        EXPECT_EQ(contenuDe("donnee/client.txt"), avant + ajout);
        EXPECT_EQ(nomsDans("donnee"), (std::set<std::string>{"client.txt"}));
    }
}

// A file every till's account must read: shared with the group only where the register is
// group-writable. The program's own files get the register's group bits.
TEST_F(Fichier, UnSecretSePartageAvecLeGroupeDesCaisses) {
    const mode_t masque = umask(077);
    for (const auto& [registre, attendu, partage] :
         {std::tuple{0644u, 0600u, 0640u}, std::tuple{0664u, 0660u, 0660u},
          std::tuple{0600u, 0600u, 0600u}}) {
        ecrireFichier("donnee/client.txt", "1 0.00 0\n");
        chmod("donnee/client.txt", registre);
        std::filesystem::remove("donnee/cle");
        ASSERT_EQ(enregistrer({{"donnee/cle", "secret"}}, false, Droits::secret), 0);
        EXPECT_EQ(droitsDe("donnee/cle"), attendu);
        EXPECT_EQ(etatDe("donnee/cle").st_gid, etatDe("donnee").st_gid);
        EXPECT_EQ(appartenancePartagee().mode, partage);
    }
    umask(masque);
}

// A read that fails is an error, not the end of the file.
TEST_F(Fichier, UneLectureEnEchecNEstPasUneFinDeFichier) {
    // Reading /proc/self/mem at offset 0 fails with EIO.
    std::filesystem::create_symlink("/proc/self/mem", "donnee/client.txt");
    int num[CAPACITE], sus[CAPACITE];
    float cagnotte[CAPACITE];
    const Chargement chargement = lireClients(num, cagnotte, sus, CAPACITE);
    EXPECT_EQ(chargement.erreur, EIO);
    EXPECT_TRUE(chargement.incomplet);
    EXPECT_FALSE(chargement.illisible);
}

namespace {

struct Charge {
    int n;
    bool incomplet;
    std::string erreurs;
};

// Each loader gets one spare place past its capacity, which must stay untouched.
constexpr int TEMOIN = -12345;

Charge chargerArticles() {
    int ref[CAPACITE + 1];
    float poids[CAPACITE + 1], vol[CAPACITE + 1], prix[CAPACITE + 1];
    ref[CAPACITE] = TEMOIN;
    bool incomplet = false;
    CaptureStderr();
    const int n = chargementArticles(ref, poids, vol, prix, CAPACITE, incomplet);
    Charge r{n, incomplet, GetCapturedStderr()};
    EXPECT_EQ(ref[CAPACITE], TEMOIN);
    return r;
}

Charge chargerClients() {
    int num[CAPACITE + 1], sus[CAPACITE + 1];
    float cagnotte[CAPACITE + 1];
    num[CAPACITE] = TEMOIN;
    bool incomplet = false;
    CaptureStderr();
    const int n = charger_clients(num, cagnotte, sus, CAPACITE, incomplet);
    Charge r{n, incomplet, GetCapturedStderr()};
    EXPECT_EQ(num[CAPACITE], TEMOIN);
    return r;
}

Charge chargerReductions() {
    int ref[CAPACITE + 1], reduc[CAPACITE + 1];
    ref[CAPACITE] = TEMOIN;
    bool incomplet = false;
    CaptureStderr();
    const int n = chargementReduc(ref, reduc, CAPACITE, incomplet);
    Charge r{n, incomplet, GetCapturedStderr()};
    EXPECT_EQ(ref[CAPACITE], TEMOIN);
    return r;
}

// Stages with one saver and commits.
void enregistrerAvec(const std::function<bool(Transaction&)>& sauver) {
    Transaction transaction;
    ASSERT_TRUE(sauver(transaction));
    ASSERT_FALSE(transaction.valider());
}

std::string lignes(int nombre, const std::string& ligne) {
    std::string texte;
    for (int i = 0; i < nombre; ++i) texte += std::to_string(i + 1) + ligne;
    return texte;
}

const std::string ARTICLE = " 1.5 2 3.25\n";
const std::string CLIENT = " 4.5 0\n";
const std::string REDUC = "\t20\n";
enum class Forme { absent, fichier, dossier, fifo };  // what stands at the file's path

std::string illisible(const char* fichier, int n) {
    return std::string("Attention : donnee/") + fichier + " illisible après " + std::to_string(n) +
           " entrée(s), la suite est ignorée.\n";
}

}  // namespace

TEST_F(Fichier, ChargementsDesTroisTables) {
    using enum Forme;
    struct Cas {
        const char* fichier;
        Charge (*charger)();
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
        // Opening a FIFO never blocks: it counts as a file that cannot be opened.
        {"client.txt", chargerClients, fifo, "", 0, true, systeme(EINVAL)},
        {"articles.txt", chargerArticles, fifo, "", 0, true, systeme(EINVAL)},
        {"promotion.txt", chargerReductions, fifo, "", 0, true, "Problème ouverture fichier"},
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
        if (c.forme == fifo) mkfifo(chemin.c_str(), 0600);
        SCOPED_TRACE(chemin + (c.forme == absent    ? " missing"
                               : c.forme == dossier ? " a folder"
                               : c.forme == fifo    ? " a FIFO"
                                                 : " holding \"" + c.contenu.substr(0, 60) + "\""));
        const Charge r = c.charger();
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
    enregistrerAvec(
        [&](Transaction& t) { return sauvegarde_clients(num, cagnotte, sus, 2, incomplet, t); });
    EXPECT_EQ(contenuDe("donnee/client.txt"), "7 12.35 0\n3 -1.50 1\n");
    ASSERT_EQ(charger_clients(num, cagnotte, sus, CAPACITE, incomplet), 2);
    EXPECT_EQ(enEuros(cagnotte[0]), "12.35");
    EXPECT_EQ(sus[1], 1);

    ecrireFichier("donnee/articles.txt", "5 2.5 0.75 12.345\n");
    int ref[CAPACITE];
    float poids[CAPACITE], vol[CAPACITE], prix[CAPACITE];
    ASSERT_EQ(chargementArticles(ref, poids, vol, prix, CAPACITE, incomplet), 1);
    enregistrerAvec(
        [&](Transaction& t) { return sauvegardArticles(ref, poids, vol, prix, 1, incomplet, t); });
    EXPECT_EQ(contenuDe("donnee/articles.txt"), "\t 5\t  2.50\t 0.75\t 12.35\n");

    int refReduc[CAPACITE] = {4, 9}, reduc[CAPACITE] = {20, 12};
    enregistrerAvec([&](Transaction& t) { return sauvegardeReduc(refReduc, reduc, 2, false, t); });
    EXPECT_EQ(contenuDe("donnee/promotion.txt"), "4\t20\n9\t12\n");
    ASSERT_EQ(chargementReduc(refReduc, reduc, CAPACITE, incomplet), 2);
    EXPECT_EQ(refReduc[1], 9);
    EXPECT_EQ(reduc[1], 12);
    enregistrerAvec([&](Transaction& t) { return sauvegardeReduc(refReduc, reduc, 0, false, t); });
    EXPECT_EQ(contenuDe("donnee/promotion.txt"), "");
}

TEST_F(Fichier, UnChargementIncompletEstConserveAuPremierEnregistrement) {
    ecrireFichier("donnee/client.txt", "1 2.5 0\n2 3;5 0\n3 1 0\n");
    int num[CAPACITE], sus[CAPACITE];
    float cagnotte[CAPACITE];
    bool incomplet = false;
    CaptureStderr();
    ASSERT_EQ(charger_clients(num, cagnotte, sus, CAPACITE, incomplet), 1);
    GetCapturedStderr();
    ASSERT_TRUE(incomplet);
    Transaction transaction;
    ASSERT_TRUE(sauvegarde_clients(num, cagnotte, sus, 1, incomplet, transaction));
    ASSERT_FALSE(transaction.valider());
    EXPECT_EQ(transaction.copies(), std::vector<std::string>{"donnee/client.txt"});
    EXPECT_EQ(contenuDe("donnee/client.txt.bak"), "1 2.5 0\n2 3;5 0\n3 1 0\n");
    EXPECT_EQ(contenuDe("donnee/client.txt"), "1 2.50 0\n");
}

TEST_F(Fichier, UnEnregistrementImpossibleDonneSonMessage) {
    std::filesystem::remove("donnee");
    const int ref[1] = {1}, num[1] = {1}, sus[1] = {0}, reduc[1] = {5};
    const float valeur[1] = {1};
    Transaction transaction;
    CaptureStderr();
    EXPECT_FALSE(sauvegardArticles(ref, valeur, valeur, valeur, 1, false, transaction));
    EXPECT_EQ(GetCapturedStderr(), "\n Problème ouverture ficher\n");
    CaptureStderr();
    EXPECT_FALSE(sauvegarde_clients(num, valeur, sus, 1, false, transaction));
    EXPECT_EQ(GetCapturedStderr(), systeme(ENOENT));
    CaptureStderr();
    EXPECT_FALSE(sauvegardeReduc(ref, reduc, 1, false, transaction));
    EXPECT_EQ(GetCapturedStderr(), "Problème ouverture fichier.\n");
    EXPECT_FALSE(std::filesystem::exists("donnee"));
}

// A figure the next load could not read back is never written: the saver fails with
// EINVAL, and its message says so.
TEST_F(Fichier, UnChiffreNonFiniNEstJamaisEcrit) {
    ecrireFichier("donnee/client.txt", "1 2.00 0\n");
    ecrireFichier("donnee/articles.txt", "");
    const int num[2] = {1, 2}, sus[2] = {0, 0};
    const float cagnotte[2] = {2, std::numeric_limits<float>::infinity()};
    const float valeur[1] = {std::numeric_limits<float>::quiet_NaN()};
    Transaction transaction;
    CaptureStderr();
    EXPECT_FALSE(sauvegarde_clients(num, cagnotte, sus, 2, false, transaction));
    EXPECT_EQ(GetCapturedStderr(), systeme(EINVAL));
    CaptureStderr();
    EXPECT_FALSE(sauvegardArticles(num, valeur, valeur, valeur, 1, false, transaction));
    EXPECT_EQ(GetCapturedStderr(), "\n Problème ouverture ficher\n");
    ASSERT_FALSE(transaction.valider());
    EXPECT_EQ(contenuDe("donnee/client.txt"), "1 2.00 0\n");
    EXPECT_EQ(contenuDe("donnee/articles.txt"), "");
}

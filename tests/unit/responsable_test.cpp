/*
 * Runs the operations on articles, clients, reductions and the password against small tables and
 * files, and compares return codes, exact messages and what is left afterwards. Tables are
 * parallel arrays with a count of live entries that the operations update by reference. The
 * dialogues are replaced by lambdas that fill in the answers through references and count their
 * calls, so no keyboard input is needed. Amounts are mostly compared as enEuros text, to two
 * decimals, which keeps float rounding out of the comparisons. The file tests use the
 * DossierTemporaire fixture and paths relative to it, under donnee.
 */
#include "responsable.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "client.hpp"
#include "depot_fichiers.hpp"
#include "dossier_temporaire.hpp"
#include "table.hpp"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// What an operation wrote on standard output and on the error stream.
struct Ecrit {
    std::string sortie, erreurs;
};
// GoogleTest allows one capture per stream at a time, so the operation passed in must not start
// its own. Both captures are taken back before returning, which leaves the streams free for the
// next case.
Ecrit capturer(const std::function<void()>& operation) {
    CaptureStdout();
    CaptureStderr();
    operation();
    Ecrit ecrit;
    ecrit.sortie = GetCapturedStdout();
    ecrit.erreurs = GetCapturedStderr();
    return ecrit;
}

// Three articles with room for a fourth; columns as the operations see them.
struct Catalogue {
    // The fourth slot of each array starts at zero and is not an article: tLogique says how many
    // leading rows are live.
    int tRef[4] = {11, 22, 33};
    float tPoids[4] = {1.50f, 2.50f, 3.50f};
    float tVol[4] = {10.00f, 20.00f, 30.00f};
    float tPrix[4] = {5.00f, 8.00f, 0.50f};
    int tLogique = 3;
    using Article = std::tuple<int, std::string, std::string, std::string>;
    // Gathers the live rows, turning the figures into two-decimal text so that whole tables can be
    // compared with ==.
    std::vector<Article> articles() const {
        std::vector<Article> v;
        for (int i = 0; i < tLogique; ++i)
            v.emplace_back(tRef[i], enEuros(tPoids[i]), enEuros(tVol[i]), enEuros(tPrix[i]));
        return v;
    }
};
using Article = Catalogue::Article;
// The starting rows of Catalogue as articles() gives them; a change to one must be made in the
// other.
const std::vector<Article> TROIS_ARTICLES = {
    {11, "1.50", "10.00", "5.00"}, {22, "2.50", "20.00", "8.00"}, {33, "3.50", "30.00", "0.50"}};

}  // namespace

TEST(Articles, AjoutSelonLaTable) {
    struct Cas {
        const char* nom;
        // tLogique is the number of live rows, tPhysique the capacity announced to the operation.
        // The arrays have four slots, so announcing 3 makes the three starting rows a full table.
        int tLogique, tPhysique, ref, resultat;
        const char* erreurs;
        std::vector<Article> apres;
    };
    const Article NOUVEL = {44, "4.25", "0.75", "9.99"};
    std::vector<Article> avecNouvel = TROIS_ARTICLES;
    avecNouvel.push_back(NOUVEL);
    // The result tells the refusals apart: 0 for added, -1 for a reference already there, -2 for
    // no room. In the last case both refusals apply and -2 wins.
    const Cas cas[] = {
        {"added", 3, 4, 44, 0, "", avecNouvel},
        {"into an empty table", 0, 4, 44, 0, "", {NOUVEL}},
        {"duplicate", 3, 4, 22, -1, "\t /!/ Article déjà existant. /!/ \n", TROIS_ARTICLES},
        {"table full", 3, 3, 44, -2, "Tableau plein !", TROIS_ARTICLES},
        // The capacity is checked first.
        {"table full, duplicate", 3, 3, 22, -2, "Tableau plein !", TROIS_ARTICLES},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Catalogue cat;
        cat.tLogique = c.tLogique;
        int appels = 0, ref = 0;
        // ajouterArticle takes these by reference and hands them on to the dialogue, so they can
        // be read back after the call.
        float poids = 0, volume = 0, prix = 0;
        int resultat = 0;
        const Ecrit ecrit = capturer([&] {
            resultat = ajouterArticle(
                cat.tRef, cat.tPoids, cat.tVol, cat.tPrix, cat.tLogique, c.tPhysique, ref, poids,
                volume, prix,
                [&](int& r, float& p, float& v, float& u, const int tRef[], int tLogArticle) {
                    ++appels;
                    EXPECT_EQ(tRef, cat.tRef);  // the dialogue sees the live table
                    EXPECT_EQ(tLogArticle, c.tLogique);
                    r = c.ref, p = 4.25f, v = 0.75f, u = 9.99f;
                });
        });
        // The dialogue opens once even when the table is full: the refusal does not spare the user
        // the entry.
        EXPECT_EQ(appels, 1);
        EXPECT_EQ(resultat, c.resultat);
        EXPECT_EQ(ecrit.sortie, "");
        EXPECT_EQ(ecrit.erreurs, c.erreurs);
        EXPECT_EQ(cat.articles(), c.apres);
        EXPECT_EQ(ref, c.ref);  // the caller's working storage holds what was asked
        EXPECT_EQ(enEuros(prix), "9.99");
    }
}

// One list of cases serves both operations, each on its own catalogue. Deleting keeps the order of
// the remaining rows, so removing 11 leaves 22 then 33; modifying replaces the three figures where
// the row stands.
TEST(Articles, SuppressionEtModificationSelonLaTable) {
    using Reduc = std::pair<int, int>;
    struct Cas {
        int tLogique, ref;
        const char* erreurs;
        std::vector<Article> apresSuppression, apresModification;
        std::vector<Reduc> reducsApres;  // the deleted article's reductions go with it
    };
    const char* ABSENT = "\t Article non trouvé.\n";
    const Article A = TROIS_ARTICLES[0], B = TROIS_ARTICLES[1], C = TROIS_ARTICLES[2];
    // Reference 22 appears twice, not side by side, so deleting that article must remove both
    // entries: {11, 10} and {33, 50} remain, in that order.
    const std::vector<Reduc> REDUCS = {{22, 20}, {11, 10}, {22, 5}, {33, 50}};
    const Cas cas[] = {
        {3, 11, "", {B, C}, {{11, "7.00", "7.50", "1.25"}, B, C}, {{22, 20}, {22, 5}, {33, 50}}},
        {3, 22, "", {A, C}, {A, {22, "7.00", "7.50", "1.25"}, C}, {{11, 10}, {33, 50}}},
        {3, 33, "", {A, B}, {A, B, {33, "7.00", "7.50", "1.25"}}, {{22, 20}, {11, 10}, {22, 5}}},
        {3, 44, ABSENT, TROIS_ARTICLES, TROIS_ARTICLES, REDUCS},
        {2, 33, ABSENT, {A, B}, {A, B}, REDUCS},  // only the live entries count
        {0, 11, ABSENT, {}, {}, REDUCS},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE("reference " + std::to_string(c.ref) + " among " + std::to_string(c.tLogique));
        Catalogue cat;
        cat.tLogique = c.tLogique;
        // Only the first tLogReduc slots are given values; the rest must not be read.
        int tRefReduc[CAPACITE], tReduc[CAPACITE];
        int tLogReduc = static_cast<int>(REDUCS.size());
        // The tuple of references writes one pair into both parallel arrays at once.
        for (int i = 0; i < tLogReduc; ++i) std::tie(tRefReduc[i], tReduc[i]) = REDUCS[i];
        int appels = 0;
        Ecrit ecrit = capturer([&] {
            supprimerArticle(cat.tRef, cat.tPoids, cat.tVol, cat.tPrix, cat.tLogique, tRefReduc,
                             tReduc, tLogReduc, [&](int& r) { ++appels, r = c.ref; });
        });
        EXPECT_EQ(appels, 1);
        EXPECT_EQ(ecrit.sortie, "");
        EXPECT_EQ(ecrit.erreurs, c.erreurs);
        EXPECT_EQ(cat.articles(), c.apresSuppression);
        std::vector<Reduc> reducs;
        for (int i = 0; i < tLogReduc; ++i) reducs.emplace_back(tRefReduc[i], tReduc[i]);
        EXPECT_EQ(reducs, c.reducsApres);

        // The first catalogue has lost a row by now, so the modification starts from a new one.
        Catalogue autre;
        autre.tLogique = c.tLogique;
        ecrit = capturer([&] {
            modifierArticle(autre.tRef, autre.tPoids, autre.tVol, autre.tPrix, autre.tLogique,
                            [&](int& r, float& p, float& v, float& u) {
                                ++appels;
                                r = c.ref, p = 7.00f, v = 7.50f, u = 1.25f;
                            });
        });
        // The count carries on from the deletion: one call there, one here. An unknown reference
        // is still asked for, with its figures, before the refusal.
        EXPECT_EQ(appels, 2);
        EXPECT_EQ(ecrit.sortie, "");
        EXPECT_EQ(ecrit.erreurs, c.erreurs);
        EXPECT_EQ(autre.articles(), c.apresModification);
    }
}

// A refusal must leave the count alone and an addition must raise it by one; the message is the
// only other trace, as no result is read here.
TEST(Clients, AjoutSelonLaTable) {
    struct Cas {
        const char* nom;
        int tLogique, numero;
        const char* erreurs;
        bool ajoute;
    };
    const Cas cas[] = {
        {"added", 2, 500, "", true},
        {"into an empty table", 0, 1, "", true},
        {"duplicate", 2, 2, "\t /!/ Client déjà existant. /!/\n", false},
        {"table full", CAPACITE, 500, "Tableau plein !\n", false},
        // A duplicate is said first.
        {"table full, duplicate", CAPACITE, 7, "\t /!/ Client déjà existant. /!/\n", false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        int tNumClient[CAPACITE], tSus[CAPACITE];
        float tCagnotte[CAPACITE];
        // Slots beyond the live count are filled too, with balance 2.50 and suspended. A new
        // client must therefore have its balance and state written, not inherit what the slot
        // held. With a count of 0, slot 0 already holds number 1, yet adding client 1 is no
        // duplicate.
        for (int i = 0; i < CAPACITE; ++i) tNumClient[i] = i + 1, tCagnotte[i] = 2.5f, tSus[i] = 1;
        int tLogique = c.tLogique, appels = 0;
        const Ecrit ecrit = capturer([&] {
            ajouterClient(tNumClient, tCagnotte, tSus, tLogique, CAPACITE,
                          [&](const int tNum[], int n, int& numC) {
                              ++appels;
                              numC = c.numero;
                              // The dialogue answers whether the number is free: a negative index
                              // means it was not found among the n live clients.
                              return trouver_index_client(numC, tNum, n) < 0;
                          });
        });
        EXPECT_EQ(appels, 1);
        EXPECT_EQ(ecrit.sortie, "");
        EXPECT_EQ(ecrit.erreurs, c.erreurs);
        // Stops the test on a wrong count, since the checks below index the tables from the
        // expected one.
        ASSERT_EQ(tLogique, c.tLogique + (c.ajoute ? 1 : 0));
        if (c.ajoute) {  // a new client starts with balance 0, not suspended
            EXPECT_EQ(tNumClient[c.tLogique], c.numero);
            EXPECT_EQ(enEuros(tCagnotte[c.tLogique]), "0.00");
            EXPECT_EQ(tSus[c.tLogique], 0);
        }
        for (int i = 0; i < c.tLogique; ++i) {  // the others are untouched
            EXPECT_EQ(tNumClient[i], i + 1);
            EXPECT_EQ(enEuros(tCagnotte[i]), "2.50");
            EXPECT_EQ(tSus[i], 1);
        }
    }
}

// Withdrawing a reduction removes its entry and puts the former price back: 8.00 after 20 %
// becomes 8.00 / 0.80 = 10.00. When no former price can be computed, the entry still goes, the
// price stays and a message asks for it to be changed by hand.
TEST(Reduction, RetraitSelonLaTable) {
    using Reduc = std::pair<int, int>;
    struct Cas {
        const char* nom;
        std::vector<Reduc> avant;
        int ref;
        const char* sortie;
        std::vector<Reduc> apres;
        std::vector<std::string> prix;  // of articles 11, 22, 33 afterwards
        // Only the last case sets it; the others keep the starting price of article 22.
        float prix22 = 8.00f;           // before
    };
    const char* INTROUVABLE =
        "\t Prix d'origine introuvable : modifiez le prix de l'article (choix 10).\n";
    // In "first of two", article 33 costs 0.50 and its first entry says 50 %, hence 1.00; using
    // the later 75 % would have given 2.00. In "not finite", 3e38 / 0.01 is far above the largest
    // float, about 3.4e38.
    const Cas cas[] = {
        {"restored", {{22, 20}}, 22, "", {}, {"5.00", "10.00", "0.50"}},
        // The first-granted entry of the reference goes, and its percentage is used.
        {"first of two",
         {{33, 50}, {22, 20}, {33, 75}},
         33,
         "",
         {{22, 20}, {33, 75}},
         {"5.00", "8.00", "1.00"}},
        {"article deleted", {{44, 20}, {22, 20}}, 44, "", {{22, 20}}, {"5.00", "8.00", "0.50"}},
        {"0 %", {{11, 0}}, 11, "", {}, {"5.00", "8.00", "0.50"}},
        {"100 %", {{11, 100}}, 11, INTROUVABLE, {}, {"5.00", "8.00", "0.50"}},
        // A hand-edited price whose former price would be past single precision.
        {"not finite", {{22, 99}}, 22, INTROUVABLE, {}, {"5.00", enEuros(3e38f), "0.50"}, 3e38f},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Catalogue cat;
        cat.tPrix[1] = c.prix22;
        int tRefReduc[CAPACITE], tReduc[CAPACITE];
        int tLogReduc = static_cast<int>(c.avant.size()), appels = 0;
        for (int i = 0; i < tLogReduc; ++i) std::tie(tRefReduc[i], tReduc[i]) = c.avant[i];
        const Ecrit ecrit = capturer([&] {
            suppressionReduc(tRefReduc, tReduc, tLogReduc, cat.tRef, cat.tPrix, cat.tLogique,
                             [&](const int tRefR[], int n, int& indexReduc) {
                                 ++appels;
                                 // The dialogue reports the entry's index through the reference
                                 // and returns the article's reference. The search for an article
                                 // also serves for the reductions' column; for 33 among 33, 22, 33
                                 // it must give index 0.
                                 indexReduc = trouver_index_article(c.ref, tRefR, n);
                                 return c.ref;
                             });
        });
        EXPECT_EQ(appels, 1);
        EXPECT_EQ(ecrit.sortie, c.sortie);
        EXPECT_EQ(ecrit.erreurs, "");
        std::vector<Reduc> apres;
        for (int i = 0; i < tLogReduc; ++i) apres.emplace_back(tRefReduc[i], tReduc[i]);
        EXPECT_EQ(apres, c.apres);
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // between macro arguments.
        EXPECT_EQ((std::vector<std::string>{enEuros(cat.tPrix[0]), enEuros(cat.tPrix[1]),
                                            enEuros(cat.tPrix[2])}),
                  c.prix);
    }

    // Nothing to withdraw: said at once, the dialogue is not opened.
    Catalogue cat;
    // The single slots hold no value, so with a count of 0 they must not be read.
    int tRefReduc[1], tReduc[1], tLogReduc = 0;
    const Ecrit ecrit = capturer([&] {
        suppressionReduc(tRefReduc, tReduc, tLogReduc, cat.tRef, cat.tPrix, cat.tLogique,
                         [](const int[], int, int&) -> int {
                             // Marks the test as failed without stopping it; the return after it
                             // is still needed to give the lambda its int.
                             ADD_FAILURE() << "dialogue opened";
                             return 0;
                         });
    });
    EXPECT_EQ(ecrit.sortie, "\t Aucune réduction à supprimer.\n");
    EXPECT_EQ(tLogReduc, 0);
}

// Grants a reduction, then recovers the price from the reduced one and the whole percentage that
// is stored. A fractional percentage loses its decimals: 100.00 less 12.5 % is 87.50, but 87.50 /
// 0.88 gives 99.43.
TEST(Reduction, AllerRetour) {
    struct Cas {
        float prix, pourcentage;
        std::string reduit, retrouve;
    };
    const Cas cas[] = {
        {10.00f, 20, "8.00", "10.00"},
        {100.00f, 12.5f, "87.50", "99.43"},  // 12 is stored: the former price is not found
        {5.00f, 0, "5.00", "5.00"},
        {1.00f, 50, "0.50", "1.00"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(enEuros(c.prix) + " less " + std::to_string(c.pourcentage) + " %");
        const float reduit = appliquerReduction(c.prix, c.pourcentage);
        EXPECT_EQ(enEuros(reduit), c.reduit);
        EXPECT_EQ(enEuros(retrouvePrix(reduit, static_cast<int>(c.pourcentage))), c.retrouve);
    }
    // After 100 % the price is 0 and nothing tells the former one.
    EXPECT_EQ(enEuros(appliquerReduction(10.00f, 100)), "0.00");
    // isfinite rejects both an infinity and a NaN, so either one stands for a former price that
    // cannot be known.
    EXPECT_FALSE(std::isfinite(retrouvePrix(0.00f, 100)));
    EXPECT_FALSE(std::isfinite(retrouvePrix(5.00f, 100)));  // a hand-edited file
    // Past single precision (only a hand-edited price).
    EXPECT_FALSE(std::isfinite(retrouvePrix(3e38f, 99)));
    // 3e38 / 0.90 is about 3.33e38, still below the largest float.
    EXPECT_TRUE(std::isfinite(retrouvePrix(3e38f, 10)));
}

// Only the shift modulo 26 matters: 29 acts as 3, so ABZ becomes DEC, with Z wrapping round to C.
// Upper and lower case turn separately, and digits and punctuation are left alone.
TEST(Chiffrement, DecalageDesLettresSeules) {
    struct Cas {
        std::string clair;
        int decalage;
        std::string chiffre;
    };
    const Cas cas[] = {
        {"magasin", 3, "pdjdvlq"},
        {"xyzXYZ", 3, "abcABC"},
        {"Mot2Passe!-_.?", 3, "Prw2Sdvvh!-_.?"},
        {"magasin", 0, "magasin"},
        {"magasin", 26, "magasin"},
        {"ABZ", 29, "DEC"},
        // Any shift, even negative or huge, maps letters to letters.
        {"abzABZ", -1, "zayZAY"},
        {"abz", -27, "zay"},
        {"abz", INT_MIN, "cdb"},  // INT_MIN = -26 * 82595524 - 24: a shift of 2
        {"abz", INT_MAX, "xyw"},  // INT_MAX = 26 * 82595524 + 23
        {"\xc3\xa9t\xc3\xa9", 1, "\xc3\xa9u\xc3\xa9"},  // bytes outside ASCII stay as they are
        {"", 5, ""},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.clair + " shifted by " + std::to_string(c.decalage));
        std::string texte = c.clair;
        chiffrementCesar(texte, c.decalage);
        EXPECT_EQ(texte, c.chiffre);
        // The first call changed the text in place, so the second one starts again from the clear
        // word.
        texte = c.clair;
        dechiffrerCesar(texte, c.decalage);  // the same forward shift
        EXPECT_EQ(texte, c.chiffre);
    }
}

using MotDePasse = DossierTemporaire;

// The file holds the shifted word, blanks, then the shift; the word entered is the clear one.
// Typing the stored form pdjdvlq is refused, as is a difference in case. In "Pdjdvlq42 29" the
// shift acts as 3 and the digits are unchanged, so Magasin42 matches.
TEST_F(MotDePasse, VerificationDuMotEntre) {
    struct Cas {
        std::string fichier, entre;
        int attendu;
    };
    const Cas cas[] = {
        {"pdjdvlq 3", "magasin", 0},
        {"pdjdvlq 3", "Magasin", -2},
        {"pdjdvlq 3", "magasi", -2},
        {"pdjdvlq 3", "pdjdvlq", -2},
        {"  pdjdvlq\t 3\r\n", "magasin", 0},  // spacing and a line end are accepted
        {"zay -1", "abz", 0},                 // a hand-edited negative shift
        {"Pdjdvlq42 29", "Magasin42", 0},
        {"", "magasin", -2},          // no readable word never matches
        {"pdjdvlq", "magasin", -2},   // no shift
        {"pdjdvlq x", "magasin", -2}  // a shift that is no integer
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE("file \"" + c.fichier + "\", entered " + c.entre);
        ecrireFichier("donnee/mdp.txt", c.fichier);
        std::string entre = c.entre;
        EXPECT_EQ(decodageMDP(entre), c.attendu);
    }
    std::filesystem::remove("donnee/mdp.txt");
    std::string entre = "magasin";
    // A missing file gives -1, distinct from the -2 of a word that does not match or a file whose
    // content cannot be read as a word and a shift.
    EXPECT_EQ(decodageMDP(entre), -1);
}

TEST_F(MotDePasse, EnregistrementChiffrePriveEtSansFinDeLigne) {
    ecrireFichier("donnee/mdp.txt", "ancien 1\n");
    // Starts from a file others can read, so that 0600 below shows that saving narrows the rights
    // even when a password file already exists.
    chmod("donnee/mdp.txt", 0644);
    std::string mdp = "Nouveau";
    CaptureStderr();
    ASSERT_EQ(verifModifMDP(mdp, "Nouveau", 5), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The whole content is compared, so a line end after the shift would fail. With a shift of 5,
    // N becomes S, o becomes t, and v wraps round to a.
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "Stzajfz 5");
    EXPECT_EQ(droitsDe("donnee/mdp.txt"), 0600u);
    // Saving must leave no other file behind in the folder.
    EXPECT_EQ(nomsDans("donnee"), std::set<std::string>{"mdp.txt"});

    std::string entre = "Nouveau";
    EXPECT_EQ(decodageMDP(entre), 0);
    entre = "nouveau";
    EXPECT_EQ(decodageMDP(entre), -2);

    mdp = "magasin";
    // Saves directly, without the confirmation step of verifModifMDP. A shift of 26 is a full
    // turn, so the letters are stored as entered.
    ASSERT_EQ(enregistrerMotDePasse(mdp, 26), 0);
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "magasin 26");
}

// The two words differ only by a capital, which is enough to refuse. The old password must remain
// in force, so the comparison has to come before any writing.
TEST_F(MotDePasse, ConfirmationDifferenteNeChangeRien) {
    ecrireFichier("donnee/mdp.txt", "pdjdvlq 3");
    std::string mdp = "secret";
    CaptureStderr();
    EXPECT_EQ(verifModifMDP(mdp, "Secret", 3), -1);
    EXPECT_EQ(GetCapturedStderr(), "\tLes mot de passe ne sont pas identiques !\n");
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "pdjdvlq 3");
}

TEST_F(MotDePasse, EnregistrementImpossible) {
    // Without its folder the file cannot be created. This remove deletes a folder only when it is
    // empty, so nothing may be written there beforehand.
    std::filesystem::remove("donnee");
    std::string mdp = "secret";
    CaptureStderr();
    EXPECT_EQ(enregistrerMotDePasse(mdp, 3), -1);
    EXPECT_EQ(GetCapturedStderr(), "Erreur lors de l'ouverture du fichier.\n");
}

// Dividing by the remaining share goes up to 99 %: 0.01 / 0.01 gives 1.00.
TEST(Reduction, PrixRetrouve) {
    struct Cas {
        float prixReduit;
        int reduction;
        std::string attendu;
    };
    const Cas cas[] = {
        {8.00f, 20, "10.00"}, {87.50f, 12, "99.43"},  // 12.5 % was granted, 12 is stored
        {5.00f, 0, "5.00"},   {0.50f, 50, "1.00"},   {0.01f, 99, "1.00"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(enEuros(c.prixReduit) + " after " + std::to_string(c.reduction) + " %");
        EXPECT_EQ(enEuros(retrouvePrix(c.prixReduit, c.reduction)), c.attendu);
    }
}

// A figure must be above 0 and at most 1000000, the bound included. Floats near a million are
// 0.0625 apart, so 999999.94f and 1000000.06f are the nearest values on either side of it.
// Negative zero equals zero and is refused as well.
TEST(Articles, FiguresAdmises) {
    struct Cas {
        float valeur;
        bool admise;
    };
    const Cas cas[] = {
        {0.01f, true},  {1000000.0f, true},   {999999.94f, true},  {0.0f, false},  {-1.0f, false},
        {-0.0f, false}, {1000000.06f, false}, {1000001.0f, false}, {3e38f, false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.valeur));
        EXPECT_EQ(figureAdmise(c.valeur), c.admise);
    }
}

using ChargementArticles = DossierTemporaire;

// A file edited by hand in French: the decimal comma reads as the point, and every record
// after it is still loaded.
TEST_F(ChargementArticles, VirguleDecimale) {
    // Three ways to use the comma: between digits, leading as in ,5 for 0.50, and trailing as in
    // "3," for 3.00. The columns are reference, weight, volume and price.
    ecrireFichier("donnee/articles.txt", "1001 1,5 2 7,99\n1002 ,5 3, 4.25\n1003 1 1 1\n");
    int tRef[CAPACITE];
    float tPoids[CAPACITE], tVol[CAPACITE], tPrix[CAPACITE];
    // Starts at true so that the check below proves the loader set it to false.
    bool incomplet = true;
    const Ecrit ecrit = capturer(
        [&] { EXPECT_EQ(chargementArticles(tRef, tPoids, tVol, tPrix, 4, incomplet), 3); });
    EXPECT_EQ(ecrit.erreurs, "");
    EXPECT_FALSE(incomplet);
    const std::vector<std::string> lus = {enEuros(tPoids[0]), enEuros(tPrix[0]), enEuros(tPoids[1]),
                                          enEuros(tVol[1])};
    EXPECT_EQ(lus, (std::vector<std::string>{"1.50", "7.99", "0.50", "3.00"}));
    // The third reference is in place only if the commas before it neither split a number in two
    // nor stopped the reading.
    EXPECT_EQ(tRef[2], 1003);
}

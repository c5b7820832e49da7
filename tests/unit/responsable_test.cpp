#include "responsable.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "dossier_temporaire.hpp"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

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
        texte = c.clair;
        dechiffrerCesar(texte, c.decalage);  // the same forward shift
        EXPECT_EQ(texte, c.chiffre);
    }
}

using MotDePasse = DossierTemporaire;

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
    EXPECT_EQ(decodageMDP(entre), -1);
}

TEST_F(MotDePasse, EnregistrementChiffrePriveEtSansFinDeLigne) {
    ecrireFichier("donnee/mdp.txt", "ancien 1\n");
    chmod("donnee/mdp.txt", 0644);
    std::string mdp = "Nouveau";
    CaptureStderr();
    ASSERT_EQ(verifModifMDP(mdp, "Nouveau", 5), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "Stzajfz 5");
    EXPECT_EQ(droitsDe("donnee/mdp.txt"), 0600u);
    EXPECT_EQ(nomsDans("donnee"), std::set<std::string>{"mdp.txt"});

    std::string entre = "Nouveau";
    EXPECT_EQ(decodageMDP(entre), 0);
    entre = "nouveau";
    EXPECT_EQ(decodageMDP(entre), -2);

    mdp = "magasin";
    ASSERT_EQ(enregistrerMotDePasse(mdp, 26), 0);
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "magasin 26");
}

TEST_F(MotDePasse, ConfirmationDifferenteNeChangeRien) {
    ecrireFichier("donnee/mdp.txt", "pdjdvlq 3");
    std::string mdp = "secret";
    CaptureStderr();
    EXPECT_EQ(verifModifMDP(mdp, "Secret", 3), -1);
    EXPECT_EQ(GetCapturedStderr(), "\tLes mot de passe ne sont pas identiques !\n");
    EXPECT_EQ(contenuDe("donnee/mdp.txt"), "pdjdvlq 3");
}

TEST_F(MotDePasse, EnregistrementImpossible) {
    std::filesystem::remove("donnee");
    std::string mdp = "secret";
    CaptureStderr();
    EXPECT_EQ(enregistrerMotDePasse(mdp, 3), -1);
    EXPECT_EQ(GetCapturedStderr(), "Erreur lors de l'ouverture du fichier.\n");
}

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

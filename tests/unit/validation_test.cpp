/*
 * Drives a Validation through its life on real files in a temporary folder: lock, stage through
 * its transaction, commit, then read which files were copied. A staging that fails goes instead
 * through echec(), which turns the error code into a message, and terminer(). Debug builds also
 * check that calls made out of that order abort.
 */
#include "validation.hpp"

#include <gtest/gtest.h>

#include "dossier_temporaire.hpp"

namespace {

using Portee = DossierTemporaire;

const char* const CIBLE = "donnee/a.txt";

}  // namespace

// The calling sequence: the scope commits what was staged in it, and a refused staging ends
// it without anything replaced.
TEST_F(Portee, UneValidationSuitSesEtats) {
    ecrireFichier(CIBLE, "ancien");
    {
        Validation validation;
        ASSERT_EQ(validation.verrouiller(), 0);
        ASSERT_EQ(validation.transaction().preparer(CIBLE, "neuf", true, Droits::conserves,
                                                    TableEnCause::aucune),
                  0);
        // The result converts to false on success, the reverse of a plain success flag.
        ASSERT_FALSE(validation.valider());
        // Lists the path of the replaced file, not that of its .bak.
        EXPECT_EQ(validation.copies(), std::vector<std::string>{CIBLE});
    }
    EXPECT_EQ(contenuDe(CIBLE), "neuf");
    EXPECT_EQ(contenuDe(std::string(CIBLE) + ".bak"), "ancien");

    // The link's target is relative to donnee/, so it leads to CIBLE, and the last check would
    // show a write made through it.
    std::filesystem::create_symlink("a.txt", "donnee/lien.txt");
    Validation validation;
    ASSERT_EQ(validation.verrouiller(), 0);
    const int erreur = validation.transaction().preparer("donnee/lien.txt", "autre", false,
                                                         Droits::conserves, TableEnCause::aucune);
    const Echec echec = validation.echec(erreur, TableEnCause::aucune);
    EXPECT_EQ(echec.erreur, LIEN_REFUSE);
    EXPECT_EQ(echec.texte, "donnee/lien.txt est un lien symbolique : enregistrement refusé.\n");
    validation.terminer();
    EXPECT_EQ(contenuDe(CIBLE), "neuf");
}

#ifndef NDEBUG
// Each call outside the states that allow it stops a debug build at once.
TEST_F(Portee, UnAppelHorsDeSonEtatArreteUnBinaireDeMiseAuPoint) {
    // This style runs the test binary again for each death test, so the child does not inherit
    // threads or locks from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Validation().valider(), "not allowed in this state");
    EXPECT_DEATH(Validation().transaction(), "not allowed in this state");
    EXPECT_DEATH(
        {
            Validation validation;
            validation.verrouiller();
            validation.copies();  // nothing committed yet
        },
        "not allowed in this state");
    // Even with nothing staged, a commit closes access to the transaction.
    EXPECT_DEATH(
        {
            Validation validation;
            validation.verrouiller();
            validation.valider();
            validation.transaction();  // past its commit
        },
        "not allowed in this state");
    EXPECT_DEATH(
        {
            Validation validation;
            validation.verrouiller();
            validation.verrouiller();
        },
        "not allowed in this state");
}
#endif

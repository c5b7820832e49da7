#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

/// Runs each test in a fresh working folder holding an empty donnee/, so that the fixed
/// relative paths of the loaders and savers never reach the repository's data.
class DossierTemporaire : public testing::Test {
   protected:
    void SetUp() override {
        precedent_ = std::filesystem::current_path();
        std::string modele = (std::filesystem::temp_directory_path() / "magasin-XXXXXX").string();
        ASSERT_NE(mkdtemp(modele.data()), nullptr);
        dossier_ = modele;
        std::filesystem::current_path(dossier_);
        std::filesystem::create_directory("donnee");
    }
    void TearDown() override {
        std::filesystem::current_path(precedent_);
        std::filesystem::remove_all(dossier_);
    }

   private:
    std::filesystem::path precedent_, dossier_;
};

inline std::string contenuDe(const std::string& chemin) {
    std::ifstream entree(chemin, std::ios::binary);
    std::ostringstream contenu;
    contenu << entree.rdbuf();
    return contenu.str();
}

inline void ecrireFichier(const std::string& chemin, const std::string& contenu) {
    std::ofstream(chemin, std::ios::binary) << contenu;
}

/// The names in a folder, to see that no temporary file was left behind.
inline std::set<std::string> nomsDans(const std::string& dossier) {
    std::set<std::string> noms;
    for (const auto& entree : std::filesystem::directory_iterator(dossier))
        noms.insert(entree.path().filename().string());
    return noms;
}

inline unsigned droitsDe(const std::string& chemin) {
    struct stat etat {};
    if (stat(chemin.c_str(), &etat) != 0) return 0;
    return etat.st_mode & 07777;
}

/// A money figure as the program prints it.
inline std::string enEuros(double montant) {
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", montant);
    return texte;
}

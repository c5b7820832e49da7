#include "reprise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "table.hpp"

namespace {

using Genre = OperationClient::Genre;

Reprise exemple() {
    Reprise r;
    r.date = 1766593925;
    // A price lowered by a reduction holds more than two decimals: it comes back as it was.
    r.articles = {{1001, 35, 25, std::nextafter(8.01f, 9.0f)}, {7, 0.1f, 1e-7f, 1000000}};
    r.reductions = {{1001, 10}};
    r.operations = {{Genre::inscription, 77},
                    {Genre::suspension, 3},
                    {Genre::reactivation, 3},
                    {Genre::suppression, 77}};
    return r;
}

TEST(Reprise, RelueTelleQuelle) {
    Reprise lue;
    ASSERT_TRUE(lireReprise(texteReprise(exemple()), lue, CAPACITE));
    EXPECT_EQ(texteReprise(lue), texteReprise(exemple()));
    EXPECT_EQ(lue.date, exemple().date);
    ASSERT_EQ(lue.articles.size(), 2u);
    EXPECT_EQ(lue.articles[0].prix, exemple().articles[0].prix);
    ASSERT_EQ(lue.operations.size(), 4u);
    EXPECT_EQ(lue.operations[3].genre, Genre::suppression);
    ASSERT_TRUE(lireReprise(texteReprise(Reprise()), lue, CAPACITE));
    EXPECT_TRUE(lue.articles.empty() && lue.operations.empty());
}

// A text cut short (but for its last line end) or changed anywhere is refused, never taken
// in part.
TEST(Reprise, TexteAbimeRefuse) {
    const std::string texte = texteReprise(exemple());
    Reprise lue;
    for (std::size_t n = 0; n + 1 < texte.size(); ++n) {
        if (texte[n] != '\n' && texte[n] != ' ') continue;
        EXPECT_FALSE(lireReprise(texte.substr(0, n), lue, CAPACITE)) << n;
    }
    const std::pair<const char*, const char*> fautes[] = {
        {"magasin-reprise-1", "magasin-reprise-2"},
        {"articles 2", "articles 3"},
        {"i 77", "x 77"},
        {"r 3", "r 3x"},
        {"reductions 1\n1001 10", "reductions 1\n1001"},
    };
    for (const auto& [avant, apres] : fautes) {
        std::string abime = texte;
        const std::size_t p = abime.find(avant);
        ASSERT_NE(p, std::string::npos) << avant;
        abime.replace(p, std::string_view(avant).size(), apres);
        EXPECT_FALSE(lireReprise(abime, lue, CAPACITE)) << apres;
    }
    EXPECT_FALSE(lireReprise(texte + "i 5\n", lue, CAPACITE));
    EXPECT_FALSE(lireReprise("magasin-reprise-1\ndate 0\narticles 101\n", lue, CAPACITE));
}

// A session of a shop of 1000 articles leaves 150 of them: read at that shop's capacity, and
// refused at a smaller one, whose tables could not hold them.
TEST(Reprise, ArticlesJusquALaCapacite) {
    Reprise r;
    for (int i = 0; i < 150; ++i) r.articles.push_back({i + 1, 1, 2, 3});
    const std::string texte = texteReprise(r);
    Reprise lue;
    EXPECT_TRUE(lireReprise(texte, lue, 1000));
    EXPECT_EQ(lue.articles.size(), 150u);
    EXPECT_TRUE(lireReprise(texte, lue, 150));
    EXPECT_FALSE(lireReprise(texte, lue, 149));
}

}  // namespace

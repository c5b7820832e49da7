#include "ticket.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

std::vector<std::string> lignes(const std::string& texte) {
    std::vector<std::string> l;
    std::istringstream flux(texte);
    for (std::string s; std::getline(flux, s);) l.push_back(s);
    return l;
}

int colonnes(const std::string& s) {
    int n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

Enregistrement vente(std::string_view poste, long long figure) {
    Enregistrement e;
    e.numero = 1234567;
    e.date = "2026-12-24T17:32:05+01:00";
    e.poste = poste;
    e.client = 42;
    e.total = e.reste = figure;
    e.lignes = {{1001, 999999, figure, figure}};
    e.empreinte = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    return e;
}

// Whatever the shop's lines and the figures, no line passes the printer's width, counted in
// characters, not bytes; the duplicate's mark is always the second line.
TEST(Ticket, LargeurEtDuplicata) {
    Reglages longue;
    longue.enseigne = "Épicerie fine « Les Délices de l'Écluse » — produits régionaux";
    longue.adresse = "Zone artisanale de la Pointe-à-Pitre-du-Nord-Ouest, bâtiment É\n29200 Brest";
    const std::string poste(64, 'p');
    for (const Reglages& r : {Reglages(), longue}) {
        for (const long long figure : {0LL, 999999999999999LL}) {
            const std::string normal = texteTicket(r, vente(poste, figure), false);
            const std::string duplicata = texteTicket(r, vente(poste, figure), true);
            const auto l = lignes(normal), d = lignes(duplicata);
            ASSERT_EQ(d.size(), l.size() + 1);
            EXPECT_EQ(d[1], "                DUPLICATA");
            EXPECT_EQ(d[0], l[0]);
            EXPECT_TRUE(normal.size() >= 2 && normal.substr(normal.size() - 2) == "\n\n");
            for (const std::string& s : d) EXPECT_LE(colonnes(s), LARGEUR_TICKET) << s;
            EXPECT_NE(normal.find("Empreinte 0123456789abcdef\n"), std::string::npos);
            EXPECT_NE(normal.find("24/12/2026 17:32:05"), std::string::npos);
        }
    }
    EXPECT_EQ(lignes(texteTicket(Reglages(), vente("c", 0), false))[0], "Ticket n° 1234567");
}

}  // namespace

/*
 * Builds ledger records in memory and compares the receipt text that texteTicket makes of them
 * with exact lines, columns and figures. No file or printer is involved: a record goes from
 * vente(), adjusted field by field, through texteTicket, and the result is either searched whole
 * or cut up by lignes(). Amounts are whole cents and rates are hundredths of a percent, so 3019
 * prints as 30.19 and 2000 as 20 %. Sums are not checked on the way, so a test that changes a
 * record must keep its total, lines and remainder consistent itself.
 */
#include "ticket.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// getline drops each newline and gives no extra entry after the last one, so a text ending in
// "\n\n" yields one empty string at the end.
std::vector<std::string> lignes(const std::string& texte) {
    std::vector<std::string> l;
    std::istringstream flux(texte);
    for (std::string s; std::getline(flux, s);) l.push_back(s);
    return l;
}

// Skips UTF-8 continuation bytes, those of the form 10xxxxxx: "É" is two bytes but counts as one
// column.
int colonnes(const std::string& s) {
    int n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

// The label is stored escaped, as in the ledger, and the quantity has six digits to widen the
// line. The amount is the given figure, not quantity times price.
Enregistrement vente(std::string_view poste, long long figure) {
    Enregistrement e;
    e.numero = 1234567;
    e.date = "2026-12-24T17:32:05+01:00";
    e.poste = poste;
    e.client = 42;
    e.total = e.reste = figure;
    e.lignes = {
        {1001, 999999, figure, figure, 2000, "Quincaillerie%3A vis%2C écrous et boulons en inox"}};
    // 64 hexadecimal digits, of which the receipt prints the first 16.
    e.empreinte = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    return e;
}

// Whatever the shop's lines and the figures, no line passes the printer's width, counted in
// characters, not bytes; the duplicate's mark is always the second line.
TEST(Ticket, LargeurEtDuplicata) {
    Reglages longue;
    longue.enseigne = "Épicerie fine « Les Délices de l'Écluse » — produits régionaux";
    longue.adresse = "Zone artisanale de la Pointe-à-Pitre-du-Nord-Ouest, bâtiment É\n29200 Brest";
    // Longer by itself than the 42 columns of a receipt line, so the till's name has to be fitted
    // too.
    const std::string poste(64, 'p');
    for (const Reglages& r : {Reglages(), longue}) {
        // The larger figure is 9999999999999.99, thirteen digits before the point.
        for (const long long figure : {0LL, 999999999999999LL}) {
            const std::string normal = texteTicket(r, vente(poste, figure), false);
            const std::string duplicata = texteTicket(r, vente(poste, figure), true);
            const auto l = lignes(normal), d = lignes(duplicata);
            ASSERT_EQ(d.size(), l.size() + 1);
            // Centred: (42 - 9) / 2 gives 16 spaces, rounded down.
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

// Two rates, a line with its label and one without: the label above its figures, the VAT
// per rate on the sum of that rate's lines.
TEST(Ticket, LibellesEtTvaParTaux) {
    // The lines set below add up to this total: 1780 + 349 + 890 = 3019.
    Enregistrement e = vente("c", 3019);
    e.deduit = 500;
    e.reste = 2519;
    e.cagnotte = 4632;
    // A label equal to the reference's digits, as for 1002, counts as no label and the line stays
    // on one row. The escapes of the third are undone in print.
    e.lignes = {{1001, 2, 890, 1780, 2000, "Vis inox 4x40"},
                {1002, 1, 349, 349, 550, "1002"},
                {1003, 1, 890, 890, 2000, "Clou%3A 8%25"}};
    // At 20 %, 1780 + 890 = 2670 with tax, hence 2225 without and 445 of tax. At 5.5 %, 349 /
    // 1.055 rounds to 331, leaving 18. Rates come out in ascending order, although the 20 % line
    // is first in the cart.
    EXPECT_EQ(texteTicket(Reglages(), e, false),
              "Ticket n° 1234567\n"
              "24/12/2026 17:32:05               Caisse c\n"
              "Client 42\n"
              "------------------------------------------\n"
              "1001  Vis inox 4x40\n"
              "      2 × 8.90                       17.80\n"
              "1002  1 × 3.49                        3.49\n"
              "1003  Clou: 8%\n"
              "      1 × 8.90                        8.90\n"
              "------------------------------------------\n"
              "Total                            30.19 EUR\n"
              "Payé par la cagnotte              5.00 EUR\n"
              "Reste à payer                    25.19 EUR\n"
              "Nouvelle cagnotte                46.32 EUR\n"
              "------------------------------------------\n"
              "Taux              HT        TVA        TTC\n"
              "5.5 %           3.31       0.18       3.49\n"
              "20 %           22.25       4.45      26.70\n"
              "------------------------------------------\n"
              "Empreinte 0123456789abcdef\n"
              "\n");
}

// A sale of a ledger in the first format has no rate: its duplicate says so, with no table.
TEST(Ticket, VenteSansTaux) {
    Enregistrement e = vente("c", 349);
    // With the rate left out, the field keeps its default, which the receipt takes as unknown.
    e.lignes = {{1002, 1, 349, 349}};
    const std::string texte = texteTicket(Reglages(), e, true);
    EXPECT_NE(texte.find("\n------------------------------------------\n"
                         "TVA non enregistrée                   3.49\n"
                         "------------------------------------------\nEmpreinte "),
              std::string::npos)
        << texte;
    EXPECT_EQ(texte.find("Taux "), std::string::npos) << texte;
}

// A credit note says so on its second line, before the duplicate's mark, and names the sale
// it cancels; its figures are the sale's negated.
TEST(Ticket, Avoir) {
    Enregistrement e = vente("c", -2670);
    e.nature = Enregistrement::Nature::avoir;
    e.annule = 12;
    // The quantity and the amount are negative but the unit price is not: -3 × 890 = -2670.
    e.lignes = {{1001, -3, 890, -2670, 2000, "1001"}};
    for (const bool duplicata : {false, true}) {
        const auto l = lignes(texteTicket(Reglages(), e, duplicata));
        // Stops here on a short text, since the indexes below would run past the end.
        ASSERT_GT(l.size(), 4u);
        EXPECT_EQ(l[0], "Ticket n° 1234567");
        EXPECT_EQ(l[1], "                  AVOIR");
        EXPECT_EQ(l[2], duplicata ? "                DUPLICATA" : "Annule la vente n° 12");
        // The mark pushes this line down by one, from index 2 to 3.
        EXPECT_EQ(l[duplicata ? 3 : 2], "Annule la vente n° 12");
        const std::string texte = texteTicket(Reglages(), e, duplicata);
        EXPECT_NE(texte.find("\n1001  -3 × 8.90                     -26.70\n"), std::string::npos)
            << texte;
        // The tax split keeps the sign: -2670 gives -2225 and -445.
        EXPECT_NE(texte.find("\n20 %          -22.25      -4.45     -26.70\n"), std::string::npos)
            << texte;
    }
}

}  // namespace

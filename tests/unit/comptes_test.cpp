/*
 * Checks the accounting side of the till: reading VAT rates, working out amounts without VAT,
 * escaping labels, and the signed ledger of sales, credit notes and closures with the monthly
 * archive made from it. The VAT tests build records by hand and hold them against tables or an
 * exact integer model. The ledger tests go through an in-memory Registre, which composes records
 * one after another, advances the chain state they share, and hands its lines back to the readers
 * and checkers. Order matters there: a day takes no record once closed, and a month is closed
 * after its days. Failure tests alter one line, sign the chain again, and expect a precise reason.
 */
#include "comptes.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The figures of a credit note for vente, as far as the VAT is concerned: lines and totals
// negated.
Enregistrement avoirDe(const Enregistrement& vente) {
    // Unit prices, the deduction and the credit keep the sale's values; only what the VAT
    // breakdown needs changes sign.
    Enregistrement avoir = vente;
    avoir.nature = Enregistrement::Nature::avoir;
    for (auto& l : avoir.lignes) l.quantite = -l.quantite, l.montant = -l.montant;
    avoir.total = -vente.total;
    avoir.reste = -vente.reste;
    return avoir;
}

// Rates are held in hundredths of a percent, so "5.5" is 550. Writing one back drops needless
// zeros: "5.50" is accepted, gives 550 and comes out as "5.5", while "05" comes out as "5".
TEST(Taux, ReadAsTheTablesGiveThemWrittenOneWay) {
    const struct {
        const char* texte;
        int taux;  // -2: refused
        const char* ecrit;
    } cas[] = {
        {"20", 2000, "20"},  {"10", 1000, "10"},       {"5.5", 550, "5.5"},  {"2.1", 210, "2.1"},
        {"0", 0, "0"},       {"8.25", 825, "8.25"},    {"5.50", 550, "5.5"}, {"05", 500, "5"},
        {"0.05", 5, "0.05"}, {"99.99", 9999, "99.99"}, {"100", -2, ""},      {"5,5", -2, ""},
        {"5.", -2, ""},      {".5", -2, ""},           {"5.555", -2, ""},    {"-1", -2, ""},
        {"", -2, ""},        {" 5", -2, ""},           {"20%", -2, ""},
    };
    for (const auto& c : cas) {
        // The starting value is the table's mark for a refusal, which no accepted row expects, so
        // a reader that returned true without setting the rate would fail the comparison below.
        int taux = -2;
        EXPECT_EQ(lireTaux(c.texte, taux), c.taux != -2) << c.texte;
        if (c.taux == -2) continue;
        EXPECT_EQ(taux, c.taux) << c.texte;
        EXPECT_EQ(texteTaux(taux), c.ecrit);
    }
}

// The price without VAT, against an exact model: the integer nearest ttc * 10000 / (10000 +
// taux), a half going away from zero, found by comparing twice the distance to the divisor.
long long htExact(long long ttc, int taux) {
    // With ttc 3 at 2000: n is 30000 and d is 12000, so n / d is 2. Candidates 2 and 3 both give a
    // doubled distance of 12000, and the tie goes to 3, the farther from zero. With -3 the result
    // is -3 in the same way.
    const long long n = ttc * 10000, d = 10000 + taux;
    long long meilleur = 0;
    bool trouve = false;
    // Division truncates toward zero, so the quotient is less than 1 away from the exact value;
    // two steps on either side hold the nearest integer for both signs.
    for (long long h = n / d - 2; h <= n / d + 2; ++h) {
        const long long ecart = 2 * (n - h * d) < 0 ? -2 * (n - h * d) : 2 * (n - h * d);
        const bool plusLoin = (h < 0 ? -h : h) > (meilleur < 0 ? -meilleur : meilleur);
        const long long ecartMeilleur =
            2 * (n - meilleur * d) < 0 ? -2 * (n - meilleur * d) : 2 * (n - meilleur * d);
        // The first candidate is taken whatever its distance, so the initial 0 never competes as a
        // result of its own.
        if (!trouve || ecart < ecartMeilleur || (ecart == ecartMeilleur && plusLoin)) {
            meilleur = h;
            trouve = true;
        }
    }
    return meilleur;
}

TEST(Tva, HtAgainstAnExactModel) {
    // Computed with Python's fractions.Fraction, rounded half away from zero.
    const int taux[] = {2000, 1000, 550, 210, 0, 825};
    // The ht columns follow the order of the taux array above. The last row is out of reach for
    // htExact: 999999999999999 times 10000 is about 1e19, more than a signed 64-bit integer holds,
    // hence figures computed elsewhere.
    const struct {
        long long ttc;
        long long ht[6];
    } cas[] = {
        {1, {1, 1, 1, 1, 1, 1}},
        {3, {3, 3, 3, 3, 3, 3}},  // 20 %: 2.5 cents, up
        {-3, {-3, -3, -3, -3, -3, -3}},
        {9, {8, 8, 9, 9, 9, 8}},  // 20 %: 7.5 cents, up
        {15, {13, 14, 14, 15, 15, 14}},
        {-15, {-13, -14, -14, -15, -15, -14}},
        {100, {83, 91, 95, 98, 100, 92}},
        {105, {88, 95, 100, 103, 105, 97}},
        {-105, {-88, -95, -100, -103, -105, -97}},
        {1099, {916, 999, 1042, 1076, 1099, 1015}},
        {2390, {1992, 2173, 2265, 2341, 2390, 2208}},
        {999999, {833333, 909090, 947866, 979431, 999999, 923787}},
        {999999999999999,
         {833333333333333, 909090909090908, 947867298578198, 979431929480900, 999999999999999,
          923787528868359}},
    };
    for (const auto& c : cas)
        for (std::size_t i = 0; i < std::size(taux); ++i)
            EXPECT_EQ(htDuTtc(c.ttc, taux[i]), c.ht[i]) << c.ttc << " at " << taux[i];
    // Both signs and eight rates are swept, 0 and 9999 included, over amounts small enough for the
    // model's product. ASSERT stops at the first mismatch instead of printing thousands.
    for (int t : {2000, 1000, 550, 210, 0, 825, 1, 9999})
        for (long long ttc = -3000; ttc <= 3000; ++ttc)
            ASSERT_EQ(htDuTtc(ttc, t), htExact(ttc, t)) << ttc << " at " << t;
}

Enregistrement avecLignes(std::vector<Enregistrement::Ligne> lignes,
                          Enregistrement::Nature nature = Enregistrement::Nature::vente) {
    // Amounts are in cents. The total is the exact sum of the lines and nothing is deducted, so a
    // test that needs a total off its lines must change both total and reste afterwards.
    Enregistrement e;
    e.nature = nature;
    e.lignes = std::move(lignes);
    // The sum runs over e.lignes because the parameter has just been moved from.
    for (const auto& l : e.lignes) e.total += l.montant;
    e.reste = e.total;
    return e;
}

TEST(Tva, PerRateOnTheSumOfItsLinesAndACreditNoteNetsExactly) {
    // Three lines of 0.03 at 20 %: 0.025 each without VAT, but 0.075 for the three.
    const Enregistrement vente = avecLignes({{1, 1, 3, 3, 2000},
                                             {2, 2, 120, 239, 550},
                                             {3, 1, 3, 3, 2000},
                                             {4, 1, 110, 110, 550},
                                             {5, 1, 3, 3, 2000},
                                             {6, 1, 500, 500, 0},
                                             {7, 1, 1099, 1099, 1000}});
    // At 20 % the three lines make 9 cents, or 7.5 without VAT, rounded to 8 with 1 of VAT.
    // Rounding line by line would give 3 + 3 + 3 = 9 and no VAT at all. At 5.5 %, 239 + 110 = 349
    // gives 331 and 18.
    const auto v = ventilation(vente);
    const struct {
        int taux;
        long long ht, tva, ttc;
    } attendu[] = {{0, 500, 0, 500}, {550, 331, 18, 349}, {1000, 999, 100, 1099}, {2000, 8, 1, 9}};
    // The loop below walks attendu by position, so a different size must stop the test before i
    // runs past its end. The expected rows are in ascending rate, the order in which the breakdown
    // is iterated.
    ASSERT_EQ(v.size(), std::size(attendu));
    std::size_t i = 0;
    for (const auto& [taux, p] : v) {
        EXPECT_EQ(taux, attendu[i].taux);
        EXPECT_EQ(p.ht, attendu[i].ht) << taux;
        EXPECT_EQ(p.tva, attendu[i].tva) << taux;
        EXPECT_EQ(p.ttc, attendu[i].ttc) << taux;
        ++i;
    }
    // Netting to zero depends on rounding halves away from zero for both signs: 7.5 becomes 8 and
    // -7.5 becomes -8. Rounding halves upward would give -7 and leave a cent behind.
    const Enregistrement avoir = avoirDe(vente);
    Totaux t;
    t.ajouter(vente);
    t.ajouter(avoir);
    EXPECT_EQ(t.ventes, 1);
    EXPECT_EQ(t.avoirs, 1);
    EXPECT_EQ(t.ttc, 0);
    for (const auto& [taux, p] : t.taux) {
        EXPECT_EQ(p.ht, 0) << taux;
        EXPECT_EQ(p.tva, 0) << taux;
        EXPECT_EQ(p.ttc, 0) << taux;
    }
    // A line of the first format: its amount is known, not its VAT.
    const auto inconnu = ventilation(avecLignes({{1, 1, 500, 500, TAUX_INCONNU}}));
    // The unknown rate has its own entry, with the amount paid and an ht left at 0 rather than one
    // worked out from a guessed rate.
    ASSERT_EQ(inconnu.size(), 1u);
    EXPECT_EQ(inconnu.begin()->first, TAUX_INCONNU);
    EXPECT_EQ(inconnu.begin()->second.ttc, 500);
    EXPECT_EQ(inconnu.begin()->second.ht, 0);
}

TEST(Tva, ATotalOffTheSumOfItsLinesIsPaidAtTheRateOfTheLargestAmount) {
    // The checkout's float sums may leave the total a cent or two off its lines: every rate's
    // HT + TVA still adds up to the total paid, and a credit note nets to nothing.
    const struct {
        long long ecart;
        int tauxEcart;  // the rate that takes it
    } cas[] = {{1, 550}, {-1, 550}, {2, 550}, {0, 550}};
    for (const auto& c : cas) {
        Enregistrement vente =
            avecLignes({{1, 3, 333, 999, 2000}, {2, 1, 1200, 1200, 550}, {3, 1, 1, 1, 1000}});
        // The lines add up to 2200. With a difference of 1 the total is 2201, and the 5.5 % entry
        // goes from 1200 to 1201 while 20 % stays at 999 and 10 % at 1.
        vente.total += c.ecart;
        vente.reste = vente.total;
        const auto v = ventilation(vente);
        long long ttc = 0, htPlusTva = 0;
        for (const auto& [taux, p] : v) {
            ttc += p.ttc;
            htPlusTva += p.ht + p.tva;
            EXPECT_EQ(p.ttc, taux == c.tauxEcart ? 1200 + c.ecart : taux == 2000 ? 999 : 1) << taux;
        }
        EXPECT_EQ(ttc, vente.total) << c.ecart;
        EXPECT_EQ(htPlusTva, vente.total) << c.ecart;
        // The negated total is off its negated lines by the opposite difference, so the credit
        // note must charge it to the same rate as the sale; otherwise two rates would be left with
        // a cent each.
        const Enregistrement avoir = avoirDe(vente);
        Totaux t;
        t.ajouter(vente);
        t.ajouter(avoir);
        for (const auto& [taux, p] : t.taux) {
            EXPECT_EQ(p.ht, 0) << taux;
            EXPECT_EQ(p.tva, 0) << taux;
            EXPECT_EQ(p.ttc, 0) << taux;
        }
    }
    // A first-format sale: the unknown rate's amount is the total paid.
    Enregistrement ancienne = avecLignes({{1, 1, 500, 500, TAUX_INCONNU}});
    ancienne.total = 501;
    EXPECT_EQ(ventilation(ancienne).at(TAUX_INCONNU).ttc, 501);
}

// The limit is 40 characters, not bytes, so a multi-byte label may take more than 40 bytes.
// Malformed UTF-8 and control characters are refused, as is an empty label.
TEST(Libelle, CheckedEscapedAndReadBack) {
    const struct {
        std::string libelle;
        bool bon;
    } cas[] = {
        {"Pain complet", true},
        {"Café crème 25 cl", true},
        {"Prix: 2,50 € (100%)", true},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {"é" + std::string(39, 'a'), true},  // 40 characters, 41 bytes
        {"€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€", true},
        {"€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€", false},
        {"", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7f", false},
        {"a\xc2\x85", false},         // NEL, a control character
        {"caf\xe9", false},           // Latin-1
        {"\xc0\xa0", false},          // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xe2\x82", false},          // cut
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf0\x9f\x8d\x9e pain", true},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(fauteLibelle(c.libelle) == nullptr, c.bon) << c.libelle;
        // Escaping is checked on refused labels too: whatever the bytes, the stored form must
        // contain no field, list or line separator and must read back unchanged.
        const std::string enregistre = libelleEnregistre(c.libelle);
        EXPECT_EQ(enregistre.find_first_of(":,\t\r\n"), std::string::npos) << enregistre;
        EXPECT_EQ(libelleLu(enregistre), c.libelle);
    }
    // The percent sign is escaped as well. Without that, a label typed as "%2C" would be read back
    // as a comma.
    EXPECT_EQ(libelleEnregistre("a:b,c\td%e\rf\ng"), "a%3Ab%2Cc%09d%25e%0Df%0Ag");
}

// The first ten characters are the day, which is what cloturer passes as today. DATE_2 falls on
// the last day of its month and year, so closing that day lets the month be closed, and LENDEMAIN
// is the first moment after both.
constexpr const char* DATE_1 = "2026-12-01T10:00:00+01:00";
constexpr const char* DATE_2 = "2026-12-31T18:30:00+01:00";
constexpr const char* LENDEMAIN = "2027-01-01T09:00:00+01:00";

// A ledger held in memory, as a store hands its lines: records composed as the program does,
// and, to try the checks, altered then chained again with the key as someone holding it could.
struct Registre {
    std::string cle = std::string(TAILLE_CLE, 'k');
    // The header is stored without its newline, like the other lines. It takes index 0, so the
    // record numbered n sits at lignes[n] and is line n + 1 of the ledger.
    std::vector<std::string> lignes{std::string(ENTETE_VENTES, std::strlen(ENTETE_VENTES) - 1)};
    // Next number, previous fingerprint and last closed day, moved on by the compose calls. It has
    // to follow the lines in step, since the next record is numbered and chained from it.
    SuiteJournal suite;

    // The source keeps a pointer to this Registre, so the journal must not be used after the
    // Registre is gone. It reads lignes at call time and therefore sees lines added since.
    void ouvrir(Journal& journal) const {
        journal.cle = cle;
        journal.source = [this](const auto& lire) {
            for (std::size_t i = 0; i < lignes.size(); ++i)
                if (!lire(lignes[i], static_cast<long long>(i) + 1, true)) break;
            // A reader that stops early by returning false is not a read error, so the result is 0
            // in both cases.
            return 0;
        };
    }
    // The whole ledger is read again at each call. A non-zero vente asks for that record's text as
    // well, which annuler then finds in ligneVoulue.
    Comptes comptes(long long vente = 0) const {
        Journal journal;
        ouvrir(journal);
        Comptes c;
        EXPECT_EQ(lireComptes(journal, c, vente), 0);
        return c;
    }
    void vendre(const Vente& v, const char* date, const char* poste) {
        std::string ligne;
        // A failed ASSERT leaves only this helper, not the test that called it. The line is then
        // not added, and later checks on the ledger fail in their turn.
        ASSERT_EQ(composerEnregistrement(v, date, poste, cle, suite, ligne), 0);
        lignes.push_back(ligne);
    }
    void annuler(long long numero, const char* date, long long creditRepris = 0,
                 long long cagnotte = 0) {
        const Comptes c = comptes(numero);
        // The ledger is consulted here because composerAvoir is given just the sale and the chain
        // state: it cannot know that the sale was already cancelled.
        ASSERT_EQ(refusAvoir(c, numero), "");
        Enregistrement vente;
        ASSERT_EQ(lireEnregistrement(c.ligneVoulue, vente), nullptr);
        std::string ligne;
        ASSERT_EQ(composerAvoir(vente, creditRepris, cagnotte, false, date, "caisse-1", cle, suite,
                                ligne),
                  0);
        lignes.push_back(ligne);
    }
    void cloturer(const char* periode, const char* date) {
        // The closure's figures come from the lines present now, so the records of the period must
        // have been added before this call.
        const Comptes c = comptes();
        ASSERT_EQ(refusCloture(c, periode, std::string_view(date).substr(0, 10)), "") << periode;
        std::string ligne;
        ASSERT_EQ(composerCloture(c, periode, date, "caisse-1", cle, suite, ligne), 0);
        lignes.push_back(ligne);
    }
    // The first occurrence alone is replaced, so avant must be long enough to name the right
    // field. Text that is not found fails the test instead of leaving an intact ledger to be
    // checked.
    void remplacer(std::size_t numero, const std::string& avant, const std::string& apres) {
        std::string& ligne = lignes[numero];
        const auto ou = ligne.find(avant);
        ASSERT_NE(ou, std::string::npos) << avant << " in " << ligne;
        ligne.replace(ou, avant.size(), apres);
        rechainer();
    }
    // Each fingerprint covers the one before it, so a change to one line invalidates those after
    // it. Signing them again lets the checks reach the accounting rules instead of stopping at a
    // broken chain. The shared suite is not updated, so compose records before altering lines, not
    // after.
    void rechainer() {
        Empreinte mac(cle);
        std::string precedente(empreinteInitiale());
        for (std::size_t i = 1; i < lignes.size(); ++i) {
            char hex[TAILLE_EMPREINTE];
            const std::string texte(texteSigne(lignes[i]));
            ASSERT_TRUE(mac.calculer(precedente, texte, hex));
            // The fingerprint buffer has no terminating zero, hence the explicit size.
            lignes[i] = texte + "\t" + std::string(hex, sizeof hex);
            precedente.assign(hex, sizeof hex);
        }
    }
    Bilan verifier() const {
        Journal journal;
        ouvrir(journal);
        Bilan bilan;
        // A return of 0 means the ledger could be read, not that it is right: altered ledgers
        // return 0 too, and the fault is in bilan.
        EXPECT_EQ(verifierJournal(journal, bilan), 0);
        return bilan;
    }
};

// December on two tills: sale 1 cancelled by credit note 3, the two days closed (4, 6), the
// month (7), then a sale of January.
Registre decembre() {
    Registre r;
    r.vendre({3,
              {{1001, 2, 2.39f, 4.78f, 550, "Pain: complet"}, {1002, 1, 3.0f, 3.0f, 2000}},
              7.78f,
              1.0f,
              0.39f,
              false,
              39},
             DATE_1, "caisse-1");
    // Two lines of 0.03 at 20 % on the second till: 0.06 in all gives 0.05 and 0.01 of VAT, where
    // rounding each line would give 0.06 and none.
    r.vendre({4, {{1002, 1, 0.03f, 0.03f, 2000}, {1002, 1, 0.03f, 0.03f, 2000}}, 0.06f, 0, 0},
             DATE_1, "caisse-2");
    // The credit note has to come before the closure of its own day, since nothing more may be
    // dated in that day afterwards.
    r.annuler(1, DATE_1, 39, 100);
    r.cloturer("2026-12-01", "2026-12-02T08:00:00+01:00");
    r.vendre({3, {{1003, 1, 12.5f, 12.5f, 1000, "Vin"}}, 12.5f, 0, 2.0f, false, 125}, DATE_2,
             "caisse-1");
    r.cloturer("2026-12-31", LENDEMAIN);
    r.cloturer("2026-12", LENDEMAIN);
    // This day stays open, which gives the refusal tests a sale that can still be cancelled and a
    // day that blocks later closures.
    r.vendre({5, {{1001, 1, 2.39f, 2.39f, 550}}, 2.39f, 0, 0}, LENDEMAIN, "caisse-2");
    return r;
}

TEST(Comptes, CreditNotesAndClosuresGatheredAndChecked) {
    const Registre r = decembre();
    ASSERT_EQ(r.lignes.size(), 9u);
    const Bilan bilan = r.verifier();
    EXPECT_TRUE(bilan) << bilan.ligne << " " << bilan.raison;
    const Comptes c = r.comptes();
    ASSERT_TRUE(c.bilan) << c.bilan.ligne << " " << c.bilan.raison;
    EXPECT_EQ(c.ventes, (std::set<long long>{1, 2, 5, 8}));
    EXPECT_EQ(c.annulees, (std::set<long long>{1}));
    EXPECT_EQ(c.avoirs, (std::map<long long, long long>{{1, 3}}));
    EXPECT_EQ(c.closes,
              (std::set<std::string, std::less<>>{"2026-12", "2026-12-01", "2026-12-31"}));
    EXPECT_EQ(c.suite.format, 2);
    // The last closed day, not the last closure: the month closed after it leaves this field
    // alone.
    EXPECT_EQ(c.suite.cloture, "2026-12-31");
    EXPECT_EQ(c.suite.numero, 9);
    // Reading the ledger must rebuild the state that composing it left, or the next record would
    // not chain onto the last one.
    EXPECT_EQ(c.suite.precedente, r.suite.precedente);
    // The records as written: the credit note mirrors its sale, a closure sums its day.
    EXPECT_EQ(texteSigne(r.lignes[3]),
              "3\tavoir:1\t2026-12-01T10:00:00+01:00\tcaisse-1\t3\t-7.78\t-1.00\t-6.78\t-0.39\t"
              "1.00\t0.06\t-\t1001:-2:2.39:-4.78:5.5:Pain%3A complet,1002:-1:3.00:-3.00:20:1002");
    // Sale 1 and its credit note cancel out, leaving the 0.06 of sale 2. Rates and tills whose
    // amounts net to zero are still written, as their counts are not zero.
    EXPECT_EQ(texteSigne(r.lignes[4]),
              "4\tcloture:2026-12-01\t2026-12-02T08:00:00+01:00\tcaisse-1\t-\t0.06\t0.00\t0.06\t"
              "0.00\t-\t0.06\t-\tventes:2,avoirs:1,taux:5.5:0.00:0.00:0.00,taux:20:0.05:0.01:0.06,"
              "poste:caisse-1:1:1:0.00:0.00:0.00:0.00,poste-taux:caisse-1:5.5:0.00:0.00:0.00,"
              "poste-taux:caisse-1:20:0.00:0.00:0.00,poste:caisse-2:1:0:0.06:0.00:0.06:0.00,"
              "poste-taux:caisse-2:20:0.05:0.01:0.06");
    EXPECT_TRUE(
        r.lignes[7].starts_with("7\tcloture:2026-12\t2027-01-01T09:00:00+01:00\tcaisse-1\t-\t"
                                "12.56\t0.00\t12.56\t1.25\t-\t12.56\t2026-12-31\tventes:3,"))
        << r.lignes[7];
    Enregistrement mois;
    ASSERT_EQ(lireEnregistrement(r.lignes[7], mois), nullptr);
    Cloture chiffres;
    ASSERT_EQ(lireCloture(mois, chiffres), nullptr);
    // Sales 1, 2 and 5; the January sale is outside the month. The total is 7.78 + 0.06 - 7.78 +
    // 12.50 = 12.56, and 12.50 at 10 % gives 11.36 without VAT.
    EXPECT_EQ(chiffres.boutique.ventes, 3);
    EXPECT_EQ(chiffres.boutique.avoirs, 1);
    EXPECT_EQ(chiffres.postes.size(), 2u);
    EXPECT_EQ(chiffres.boutique.taux.at(1000).ht, 1136);
    EXPECT_EQ(texteCloture(chiffres), mois.detail);
    // The record after a day closure holds it, and nothing more is recorded in a closed day.
    Enregistrement janvier;
    ASSERT_EQ(lireEnregistrement(r.lignes[8], janvier), nullptr);
    EXPECT_EQ(janvier.cloture, "2026-12-31");
    // Composing advances the state, so the attempts work on a copy.
    SuiteJournal suite = r.suite;
    // Filled beforehand so that the check below proves a refusal empties it.
    std::string ligne = "x";
    EXPECT_EQ(composerEnregistrement({1, {}, 0, 1, 0}, DATE_2, "p", r.cle, suite, ligne), EPERM);
    EXPECT_EQ(ligne, "");
    EXPECT_EQ(suite.numero, 9);
    // The cancelled sale belongs to an open day; it is the credit note's own date that is refused.
    // The next call shows that the same state still serves after two refusals.
    EXPECT_EQ(composerAvoir(janvier, 0, 0, true, DATE_2, "p", r.cle, suite, ligne), EPERM);
    EXPECT_EQ(composerEnregistrement({1, {}, 0, 1, 0}, LENDEMAIN, "p", r.cle, suite, ligne), 0);
}

TEST(Comptes, RefusalsSayWhyInOneLine) {
    const Comptes c = decembre().comptes();
    const struct {
        long long numero;
        const char* refus;
    } avoirs[] = {
        {2, ""},
        {8, ""},
        {1, "La vente 1 est déjà annulée (avoir 3).\n"},
        {3, "L'enregistrement 3 est un avoir : il ne s'annule pas.\n"},
        {4, "L'enregistrement 4 est une clôture : elle ne s'annule pas.\n"},
        {9, "Vente 9 inconnue : rien n'est annulé.\n"},
        {0, "Vente 0 inconnue : rien n'est annulé.\n"},
    };
    for (const auto& a : avoirs) EXPECT_EQ(refusAvoir(c, a.numero), a.refus) << a.numero;
    // Days up to the last closed one count as closed, even without a closure of their own, as with
    // 2026-12-15. A period counts as finished from its last day on: 2027-01 passes that check on
    // the 31st and is then held up by an open day, but fails it on the 30th.
    const struct {
        const char *periode, *aujourdhui, *refus;
    } clotures[] = {
        {"2027-01-01", "2027-01-02", ""},
        {"2027-01-01", "2027-01-01", ""},  // today may be closed
        {"2027-01-01", "2026-12-31",
         "Journée du 2027-01-01 à venir : elle ne peut pas encore être "
         "clôturée.\n"},
        {"2026-12-31", "2027-01-02", "Journée du 2026-12-31 déjà clôturée.\n"},
        {"2026-12-15", "2027-01-02", "Journée du 2026-12-15 déjà clôturée.\n"},
        {"2027-01-05", "2027-01-06",
         "La journée du 2027-01-01 n'est pas clôturée : clôturez-la d'abord.\n"},
        {"2026-12", "2027-01-02", "Mois 2026-12 déjà clôturé.\n"},
        {"2026-11", "2027-01-02", ""},  // a month without records, closed with its days
        {"2026", "2027-01-02", ""},
        {"2027-01", "2027-01-31",
         "La journée du 2027-01-01 n'est pas clôturée : clôturez-la "
         "d'abord.\n"},
        {"2027-01", "2027-01-30", "Mois 2027-01 pas encore fini : il ne peut pas être clôturé.\n"},
        {"2027", "2027-06-30", "Année 2027 pas encore finie : elle ne peut pas être clôturée.\n"},
        {"2026-13", "2027-01-02", "Période 2026-13 illisible : AAAA-MM-JJ, AAAA-MM ou AAAA.\n"},
        {"2026-02-29", "2027-01-02",
         "Période 2026-02-29 illisible : AAAA-MM-JJ, AAAA-MM ou AAAA.\n"},
    };
    for (const auto& k : clotures)
        EXPECT_EQ(refusCloture(c, k.periode, k.aujourdhui), k.refus) << k.periode;
    const std::string longue(300, '9');
    EXPECT_EQ(refusCloture(c, longue, "2027-01-02"),
              "Période " + longue + " illisible : AAAA-MM-JJ, AAAA-MM ou AAAA.\n");
    // A month whose last day is not closed, though it holds no record, names that day.
    Registre r;
    // Only the first of December is closed here, so the month has no open day with records and is
    // still refused because of its last day.
    r.vendre({1, {{1, 1, 1, 1, 2000}}, 1, 0, 0}, DATE_1, "p");
    r.cloturer("2026-12-01", DATE_1);
    EXPECT_EQ(refusCloture(r.comptes(), "2026-12", "2027-01-02"),
              "La journée du 2026-12-31 n'est pas clôturée : clôturez-la d'abord.\n");
    EXPECT_EQ(ligneJourneeCloturee("2026-12-31"),
              "Journée du 2026-12-31 déjà clôturée : vérifiez l'horloge de ce poste.\n");
    // A ledger of the first format records sales only.
    Comptes ancien;
    // These accounts hold no sale at all, yet the answer is about the format: it is looked at
    // before the sale number or the period.
    ancien.suite.format = 1;
    const std::string format1 =
        "Journal des ventes au format 1, sans avoirs ni clôtures : gardez-le à part avec sa clé "
        "et commencez-en un nouveau, au format 2.\n";
    EXPECT_EQ(refusAvoir(ancien, 1), format1);
    EXPECT_EQ(refusCloture(ancien, "2026-12-01", "2027-01-02"), format1);
}

TEST(Comptes, VerifierFindsWhatBreaksTheAccountsRules) {
    // ligne is the record number, and the fault is expected one line further down because of the
    // header. The chain is signed again after the change, so the reason reported comes from the
    // accounting rule alone.
    const struct {
        const char* quoi;
        std::size_t ligne;
        const char *avant, *apres, *raison;
    } cas[] = {
        {"an altered day closure", 4, "ventes:2,", "ventes:3,", "clôture fausse"},
        {"a closure's figure", 4, "0.06\t0.00\t0.06\t0.00\t-", "0.07\t0.00\t0.07\t0.00\t-",
         "clôture fausse"},
        {"an altered month closure", 7, "poste:caisse-2", "poste:caisse-3", "clôture fausse"},
        {"a credit note for an unknown sale", 3, "avoir:1", "avoir:9",
         "avoir pour une vente inconnue"},
        {"a credit note of a credit note", 5, "\tvente\t", "\tavoir:3\t",
         "avoir pour un enregistrement qui n'est pas une vente"},
        {"a credit note for another sale", 3, "avoir:1", "avoir:2", "avoir différent de sa vente"},
        {"a sale dated in a closed day", 5, "2026-12-31T18", "2026-12-01T18",
         "vente datée d'une journée close"},
        {"a record's last day closed", 5, "\t2026-12-01\t1003", "\t-\t1003",
         "dernière journée clôturée fausse"},
        {"a day closed twice", 6, "cloture:2026-12-31", "cloture:2026-12-01",
         "période déjà clôturée"},
        {"a day of the future", 6, "cloture:2026-12-31\t2027", "cloture:2027-01-02\t2027",
         "clôture d'une journée à venir"},
        {"a month's figures not its days'", 6, "cloture:2026-12-31", "cloture:2026-11",
         "clôture fausse"},
        {"a month before its days", 6, "cloture:2026-12-31", "cloture:2026-12",
         "période clôturée avant ses journées"},
        {"a closure's grand total", 4, "0.06\t-\tventes", "0.12\t-\tventes", "total cumulé faux"},
    };
    for (const auto& c : cas) {
        // A new ledger for each row, as remplacer changes it in place.
        Registre r = decembre();
        r.remplacer(c.ligne, c.avant, c.apres);
        const Bilan bilan = r.verifier();
        EXPECT_FALSE(bilan) << c.quoi;
        EXPECT_EQ(bilan.raison, c.raison) << c.quoi;
        EXPECT_EQ(bilan.ligne, static_cast<long long>(c.ligne) + 1) << c.quoi;
    }
    // A second credit note for the same sale, and a closure while an earlier day is open.
    Registre deuxAvoirs = decembre();
    std::string ligne;
    Enregistrement vente;
    ASSERT_EQ(lireEnregistrement(deuxAvoirs.lignes[1], vente), nullptr);
    // Called directly because annuler would stop at refusAvoir. The date is in January, since a
    // December one would be refused with EPERM before any line was made.
    ASSERT_EQ(
        composerAvoir(vente, 0, 0, true, LENDEMAIN, "p", deuxAvoirs.cle, deuxAvoirs.suite, ligne),
        0);
    deuxAvoirs.lignes.push_back(ligne);
    EXPECT_EQ(deuxAvoirs.verifier().raison, "vente déjà annulée");
    Registre ouverte;
    ouverte.vendre({1, {{1, 1, 1, 1, 2000}}, 1, 0, 0}, DATE_1, "p");
    // Composing does not refuse this period; cloturer would, through refusCloture. That leaves the
    // fault for the verifier to find: 2026-12-01 has a sale and is still open.
    ASSERT_EQ(composerCloture(ouverte.comptes(), "2026-12-31", LENDEMAIN, "p", ouverte.cle,
                              ouverte.suite, ligne),
              0);
    ouverte.lignes.push_back(ligne);
    EXPECT_EQ(ouverte.verifier().raison, "clôture avant celle d'une journée antérieure");
}

TEST(Comptes, ClosureDetailReadBackOnlyAsWritten) {
    const Registre r = decembre();
    Enregistrement jour;
    ASSERT_EQ(lireEnregistrement(r.lignes[4], jour), nullptr);
    Cloture c;
    ASSERT_EQ(lireCloture(jour, c), nullptr);
    EXPECT_EQ(c.boutique.ventes, 2);
    EXPECT_EQ(c.postes.at("caisse-2").ttc, 6);
    const std::string detail(jour.detail);
    // In turn: a count missing, counts swapped, a rate given twice, a till too many, no tills, a
    // rate not in its one written form, and a rate filed under a till that is not the current one.
    // The extra till brings the tills to 3 sales against the shop's 2.
    const std::string faux[] = {
        "ventes:2",
        "avoirs:1,ventes:2",
        detail + ",taux:20:0.00:0.00:0.00",
        detail + ",poste:caisse-3:1:0:0.00:0.00:0.00:0.00",  // no more the shop's sum
        detail.substr(0, detail.find(",poste:")),
        std::string(detail).replace(detail.find("taux:20"), 7, "taux:20.0"),
        std::string(detail).replace(detail.find("caisse-2:20"), 11, "caisse-9:20"),
    };
    for (const auto& d : faux) {
        jour.detail = d;
        EXPECT_NE(lireCloture(jour, c), nullptr) << d;
    }
}

TEST(Archive, VerifiedAloneRefusedOnceAByteChanges) {
    const Registre r = decembre();
    Journal journal;
    r.ouvrir(journal);
    std::string tar;
    ASSERT_EQ(composerArchive(journal, "2026-12", tar), 0);
    ASSERT_EQ(tar.size() % 512, 0u);
    EXPECT_EQ(tar.substr(0, 27), std::string("magasin-2026-12/ventes.txt\0", 27));
    // The literal is split because "\000" would be read as a single octal escape. The explicit
    // length keeps the zero byte inside the string.
    EXPECT_EQ(tar.substr(257, 8), std::string("ustar\0"
                                              "00",
                                              8));
    // The month closure's time, 2027-01-01T09:00:00+01:00, in octal seconds.
    EXPECT_EQ(tar.substr(136, 12), std::string("15315656400\0", 12));
    // The archive ends with the closure of its month, so record 8, the January sale, is left out.
    const std::string attendu = std::string(ENTETE_VENTES) + r.lignes[1] + "\n" + r.lignes[2] +
                                "\n" + r.lignes[3] + "\n" + r.lignes[4] + "\n" + r.lignes[5] +
                                "\n" + r.lignes[6] + "\n" + r.lignes[7] + "\n";
    // The first file's content starts right after its 512-byte tar header.
    EXPECT_EQ(tar.substr(512, attendu.size()), attendu);
    EXPECT_EQ(verifierArchive(tar, r.cle), nullptr);
    EXPECT_STREQ(verifierArchive(tar, std::string(TAILLE_CLE, 'x')),
                 "signature fausse (archive modifiée, ou d'un magasin dont ce n'est pas la clé)");
    for (std::size_t i = 0; i < tar.size(); ++i) {
        std::string altere = tar;
        // Flipping this bit turns an ASCII letter into its other case, so a comparison that
        // ignored case would be caught. Headers and padding are covered too, as the loop visits
        // all bytes.
        altere[i] = static_cast<char>(altere[i] ^ 0x20);
        ASSERT_NE(verifierArchive(altere, r.cle), nullptr) << "byte " << i;
    }
    // Whole blocks are removed or added, so the size stays a multiple of 512 and the refusal
    // cannot come from a partial block.
    EXPECT_NE(verifierArchive(tar.substr(0, tar.size() - 512), r.cle), nullptr);
    EXPECT_NE(verifierArchive(tar + std::string(512, '\0'), r.cle), nullptr);
    // Signed with the key, yet not what the records say.
    const struct {
        std::size_t ligne;
        const char *avant, *apres, *raison;
    } faux[] = {
        {4, "ventes:2,", "ventes:3,", "clôture fausse"},
        {7, "poste:caisse-2", "poste:caisse-3", "clôture fausse"},
        {5, "2026-12-31T18", "2026-12-01T18", "vente datée d'une journée close"},
        {2, "\t0.06\t0.00\t0.06\t0.00\t0.00\t", "\t0.06\t0.00\t0.05\t0.00\t0.00\t",
         "reste à payer faux"},
    };
    for (const auto& f : faux) {
        Registre altere = decembre();
        altere.remplacer(f.ligne, f.avant, f.apres);
        Journal j;
        altere.ouvrir(j);
        // Composing succeeds on a ledger whose accounts are wrong; it is verifierArchive that goes
        // through the records again and names the broken rule.
        ASSERT_EQ(composerArchive(j, "2026-12", tar), 0);
        EXPECT_STREQ(verifierArchive(tar, r.cle), f.raison) << f.avant;
    }
    // A month not closed has no archive.
    for (const char* mois : {"2027-01", "2026-11", "2026-13"})
        EXPECT_EQ(composerArchive(journal, mois, tar), EINVAL) << mois;
}

}  // namespace

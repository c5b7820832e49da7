/*
 * Checks the sales ledger from the text of one record up to a whole file on disk. A sale becomes
 * tab-separated text, a keyed fingerprint is added that also covers the previous one, and the next
 * record takes its number, running total, format and last closed day from the end of the ledger.
 * The first tests write and read single records in both formats; the later ones chain records,
 * through a SuiteJournal in memory or through preparerVente on files, and have the chain verified.
 * Sales hold amounts as floats, records as whole cents. Order matters in the chained tests: each
 * record must be applied before the next is prepared.
 */
#include "ventes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "comptes.hpp"
#include "donnees.hpp"
#include "dossier_temporaire.hpp"

namespace {

constexpr const char* DATE = "2026-12-24T17:32:05+01:00";

// Every text is number 7 and starts from a running total of 1000 cents, so a sale of 26.70 shows
// 36.70 as its new total. The fingerprint is not included: callers add a tab and 64 digits to get
// a full line.
std::string texteDe(const Vente& vente, int format = 2, std::string_view cloture = {}) {
    std::string texte;
    long long cumul = 0;
    EXPECT_TRUE(texteVente(vente, 7, DATE, "caisse-1", 1000, texte, cumul, format, cloture));
    return texte;
}

// Each case is written, compared with the exact text, then read back field by field. Rounding
// follows the float's real value: 1.225f lies just above 1.225 and gives 1.23, while 1.005f lies
// just below 1.005 and gives 1.00. The running total grows by the sale's total, not by what is
// left to pay: with 2.11 bought and 3.00 deducted, -0.89 is left but the total goes from 10.00 to
// 12.11.
TEST(TexteVente, FiguresAsTheClientSawThemInEitherFormat) {
    const struct {
        Vente vente;
        int format;
        const char* cloture;
        const char* attendu;
    } cas[] = {
        // The first format: a ledger begun before rates and labels goes on without them.
        {{3, {{1001, 3, 8.9f, 26.7f, 2000, "Pain"}}, 26.7f, 5.0f, 1.225f, false, 120},
         1,
         "",
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t3\t26.70\t5.00\t21.70\t1.23\t36.70\t"
         "1001:3:8.90:26.70"},
        // An empty cart; a balance printed "-0.00" is recorded as 0.00.
        {{4, {}, 0.0f, 0.0f, -0.001f},
         1,
         "",
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t4\t0.00\t0.00\t0.00\t0.00\t10.00\t-"},
        {{-2, {{5, 1, 0.1f, 0.1f}, {-6, 2, 1.005f, 2.01f}}, 2.11f, 3.0f, 0.0f},
         1,
         "",
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t-2\t2.11\t3.00\t-0.89\t0.00\t12.11\t"
         "5:1:0.10:0.10,-6:2:1.00:2.01"},
        // The sale of a client whose account was gone: no balance to record.
        {{5, {{1001, 1, 8.9f, 8.9f}}, 8.9f, 0, 12.5f, true},
         1,
         "",
         "7\t2026-12-24T17:32:05+01:00\tcaisse-1\t5\t8.90\t0.00\t8.90\t-\t18.90\t"
         "1001:1:8.90:8.90"},
        // The second format: nature, balance credit, last day closed, each line's rate and
        // label (escaped, or the reference's digits when the article has none).
        {{3,
          {{1001, 3, 8.9f, 26.7f, 550, "Pain: complet, 50% bio"}},
          26.7f,
          5.0f,
          1.225f,
          false,
          250},
         2,
         "2026-12-23",
         "7\tvente\t2026-12-24T17:32:05+01:00\tcaisse-1\t3\t26.70\t5.00\t21.70\t2.50\t1.23\t"
         "36.70\t2026-12-23\t1001:3:8.90:26.70:5.5:Pain%3A complet%2C 50%25 bio"},
        {{-2,
          {{5, 1, 0.1f, 0.1f, 0, "Café\tcrème\r\n"}, {-6, 2, 1.005f, 2.01f, 825}},
          2.11f,
          3.0f,
          0.0f},
         2,
         "",
         "7\tvente\t2026-12-24T17:32:05+01:00\tcaisse-1\t-2\t2.11\t3.00\t-0.89\t0.00\t0.00\t"
         "12.11\t-\t5:1:0.10:0.10:0:Café%09crème%0D%0A,-6:2:1.00:2.01:8.25:-6"},
        {{5, {}, 0.0f, 2.0f, 12.5f, true, -300},
         2,
         "",
         "7\tvente\t2026-12-24T17:32:05+01:00\tcaisse-1\t5\t0.00\t2.00\t-2.00\t-3.00\t-\t"
         "10.00\t-\t-"},
    };
    for (const auto& c : cas) {
        const std::string texte = texteDe(c.vente, c.format, c.cloture);
        EXPECT_EQ(texte, c.attendu);
        Enregistrement e;
        // The reader checks only the form of the fingerprint, so any 64 lowercase hexadecimal
        // digits will do here.
        const std::string ligne = texte + "\t" + std::string(64, 'a');
        ASSERT_EQ(lireEnregistrement(ligne, e), nullptr) << ligne;
        EXPECT_EQ(lireEnregistrement(ligne, e, c.format), nullptr) << ligne;
        // 3 - format names the other format, 2 for 1 and 1 for 2.
        EXPECT_NE(lireEnregistrement(ligne, e, 3 - c.format), nullptr) << ligne;
        // Read again, because the refused read just before may have left the record partly filled.
        ASSERT_EQ(lireEnregistrement(ligne, e), nullptr) << ligne;
        EXPECT_EQ(e.format, c.format);
        EXPECT_EQ(e.nature, Enregistrement::Nature::vente);
        EXPECT_EQ(e.numero, 7);
        EXPECT_EQ(e.client, c.vente.numClient);
        // The first format has no field for the credit, so the 120 of the first case reads back as
        // 0.
        EXPECT_EQ(e.credit, c.format == 2 ? c.vente.credit : 0);
        // An empty closed day is written "-" in the second format and must come back as empty.
        EXPECT_EQ(e.cloture, c.cloture);
        ASSERT_EQ(e.lignes.size(), c.vente.lignes.size());
        for (std::size_t i = 0; i < e.lignes.size(); ++i) {
            const LigneVente& l = c.vente.lignes[i];
            EXPECT_EQ(e.lignes[i].taux, c.format == 2 ? l.taux : TAUX_INCONNU);
            // Three outcomes: nothing in the first format, the reference's digits when the article
            // had no label (-6 gives "-6"), otherwise the original label with its escapes undone.
            EXPECT_EQ(libelleLu(e.lignes[i].libelle), c.format == 1 ? ""
                                                      : l.libelle.empty()
                                                          ? std::to_string(l.reference)
                                                          : l.libelle);
        }
        EXPECT_EQ(e.reste, e.total - e.deduit);
        EXPECT_EQ(e.sansCompte, c.vente.sansCompte);
        EXPECT_EQ(verifierSommes(e), nullptr);
        // Cuts off the last tab and the fingerprint, leaving the text that was written.
        EXPECT_EQ(texteSigne(ligne), texte);
    }
}

// A refusal here keeps out of the ledger a record that the reader would later reject. Amounts have
// at most 13 digits before the point, which 1e14f exceeds.
TEST(TexteVente, RefusesWhatNoSumCouldHold) {
    std::string texte;
    long long cumul = 0;
    for (float figure :
         {1e14f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(texteVente({1, {}, figure, 0, 0}, 1, DATE, "p", 0, texte, cumul));
    EXPECT_FALSE(texteVente({1, {{1, 1, 1, 1e14f}}, 1, 0, 0}, 1, DATE, "p", 0, texte, cumul));
    // Adding this sale's 100 cents to LLONG_MAX would overflow the running total.
    EXPECT_FALSE(texteVente({1, {}, 1, 0, 0}, 1, DATE, "p", LLONG_MAX, texte, cumul));
    // Each figure fits, but what is left to pay, or the grand total, would not read back.
    EXPECT_FALSE(texteVente({1, {}, 9e12f, -9e12f, 0}, 1, DATE, "p", 0, texte, cumul));
    // 9e14 cents are 9e12 euros, and 9e12 more make 1.8e13, which is 14 digits.
    EXPECT_FALSE(texteVente({1, {}, 9e12f, 0, 0}, 1, DATE, "p", 9e14, texte, cumul));
    // The same sale from a total of zero passes, which shows that the refusals above come from the
    // sums and not from the figure itself.
    EXPECT_TRUE(texteVente({1, {}, 9e12f, 0, 0}, 1, DATE, "p", 0, texte, cumul));
    // The store fills every line's rate: a line of the second format without one is a fault.
    for (int taux : {TAUX_INCONNU, 10000}) {
        // 10000 is 100 %, a rate the reader refuses as well.
        const Vente sansTaux{1, {{1, 1, 1, 1, taux}}, 1, 0, 0};
        EXPECT_FALSE(texteVente(sansTaux, 1, DATE, "p", 0, texte, cumul));
        // The first format writes no rate, so neither value matters to it.
        EXPECT_TRUE(texteVente(sansTaux, 1, DATE, "p", 0, texte, cumul, 1));
    }
}

// Starts from valid records and spoils one place at a time. Only the refusal is checked, not its
// reason, so a case proves its point only if the rest of the line stays valid.
TEST(LireEnregistrement, RefusesEveryMalformedField) {
    const std::string empreinte(64, 'f');
    const Vente vente{3, {{1001, 3, 8.9f, 26.7f, 550, "Pain"}}, 26.7f, 5.0f, 1.0f, false, 120};
    const std::string bon1 = texteDe(vente, 1) + "\t" + empreinte;
    const std::string bon2 = texteDe(vente, 2, "2026-12-20") + "\t" + empreinte;
    // A closure has the fields of a second-format record: the period stands in the nature, client
    // and balance are "-", the amounts are zero and counts take the place of the cart lines.
    const std::string cloture =
        "9\tcloture:2026-12-24\t" + std::string(DATE) +
        "\tcaisse-1\t-\t0.00\t0.00\t0.00\t0.00\t-\t10.00\t2026-12-20\tventes:0,avoirs:0\t" +
        empreinte;
    Enregistrement e;
    // The unspoiled records must pass first, or the refusals below would prove nothing.
    ASSERT_EQ(lireEnregistrement(bon1, e), nullptr);
    ASSERT_EQ(lireEnregistrement(bon2, e), nullptr);
    ASSERT_EQ(lireEnregistrement(cloture, e), nullptr);
    EXPECT_EQ(e.nature, Enregistrement::Nature::cloture);
    EXPECT_EQ(e.periode, "2026-12-24");
    EXPECT_EQ(e.detail, "ventes:0,avoirs:0");
    // Keeps "7\t", drops the five letters of "vente" and goes on from the tab at offset 7.
    ASSERT_EQ(lireEnregistrement(bon2.substr(0, 2) + "avoir:3" + bon2.substr(7), e), nullptr);
    EXPECT_EQ(e.nature, Enregistrement::Nature::avoir);
    EXPECT_EQ(e.annule, 3);
    // Changes the first occurrence only, so a pattern needs enough context to hit the intended
    // field: "\t3\t" is the client, whereas a bare "3" could match elsewhere. A pattern that is
    // not found fails the test instead of quietly leaving the line as it was.
    const auto remplacer = [](const std::string& bon, const std::string& avant,
                              const std::string& apres) {
        std::string ligne = bon;
        const auto ou = ligne.find(avant);
        EXPECT_NE(ou, std::string::npos) << avant;
        if (ou != std::string::npos) ligne.replace(ou, avant.size(), apres);
        return ligne;
    };
    // What is wrong in either format.
    for (const std::string& bon : {bon1, bon2}) {
        const auto r = [&](const std::string& avant, const std::string& apres) {
            return remplacer(bon, avant, apres);
        };
        // Patterns must occur in both formats, since the list is built once for each record.
        const std::string cas[] = {
            "",
            bon + "\tx",                     // a field too many
            bon.substr(0, bon.rfind('\t')),  // no fingerprint
            r("7\t", "+7\t"),                // numero
            r("7\t", "7a\t"),                //
            r("+01:00", "+0100"),            // date
            r("17:32", "17h32"),             //
            r("caisse-1", "caisse 1"),       // poste
            r("caisse-1", ""),               //
            r("\t3\t", "\t3.0\t"),           // client
            r("\t3\t", "\t-\t"),             //
            r("26.70\t5.00", "26.7\t5.00"),  // figures: exactly two decimals
            r("\t5.00", "\t5,00"),           //
            r("\t5.00", "\t.00"),            //
            r("\t5.00", "\t12345678901234.00"),
            r("\t5.00", "\t-"),          // no account: the cagnotte alone
            r("\t1.00\t", "\t--\t"),     //
            r("1001:3:8.90:26.70", ""),  // cart lines
            r("\t1001:3", "\t1001:x3"),
            r(empreinte, std::string(64, 'F')),  // fingerprint
            r(empreinte, std::string(63, 'f')),
        };
        for (const auto& ligne : cas) EXPECT_NE(lireEnregistrement(ligne, e), nullptr) << ligne;
    }
    const auto r1 = [&](const std::string& avant, const std::string& apres) {
        return remplacer(bon1, avant, apres);
    };
    const auto r2 = [&](const std::string& avant, const std::string& apres) {
        return remplacer(bon2, avant, apres);
    };
    const auto rc = [&](const std::string& avant, const std::string& apres) {
        return remplacer(cloture, avant, apres);
    };
    // Cases that depend on one format, each made from the record of that format or from the
    // closure.
    const std::string cas[] = {
        r1("1001:3:8.90:26.70", "1001:3:8.90"),  // the first format's lines: four parts
        r1("1001:3:8.90:26.70", "1001:3:8.90:26.70:5.5"),
        r1("1001:3:8.90:26.70", "1001:3:8.90:26.70,"),
        r2("\tvente\t", "\tventes\t"),  // nature
        r2("\tvente\t", "\tavoir:0\t"),
        r2("\tvente\t", "\tavoir:03\t"),
        r2("\tvente\t", "\tavoir:-3\t"),
        r2("\tvente\t", "\tavoir:\t"),
        r2("\tvente\t", "\tcloture:2026-13\t"),
        r2("\tvente\t", "\tcloture:2026-02-29\t"),
        r2("\tvente\t", "\tcloture:26\t"),
        r2("\t1.20\t", "\t1.2\t"),            // credit
        r2("2026-12-20", "2026-12-32"),       // last day closed
        r2("2026-12-20", "2026-12"),          //
        r2("2026-12-20", ""),                 //
        r2(":5.5:", ":5.50:"),                // rate: the one way texteTaux writes it
        r2(":5.5:", ":100:"),                 //
        r2(":5.5:", ":-1:"),                  //
        r2(":5.5:", "::"),                    //
        r2(":5.5:Pain", ":5.5:"),             // label: never empty
        r2(":5.5:Pain", ":5.5:Pain:x"),       //
        r2(":5.5:Pain", ":5.5:Pa%2"),         // each '%' an escape
        r2(":5.5:Pain", ":5.5:Pa%2c"),        //
        r2(":5.5:Pain", ":5.5:Pa\rin"),       // a CR is escaped
        r2(":5.5:Pain", ""),                  // the second format's lines: six parts
        rc("\t-\t0.00", "\t3\t0.00"),         // a closure is nobody's
        rc("\t0.00\t-\t", "\t0.00\t0.00\t"),  //
        rc("\tventes:0,avoirs:0\t", "\t\t"),  //
    };
    for (const auto& ligne : cas) EXPECT_NE(lireEnregistrement(ligne, e), nullptr) << ligne;
    // A record of one format where the ledger is of the other.
    EXPECT_NE(lireEnregistrement(bon1, e, 2), nullptr);
    // The third argument fixes the expected format. Without it, as at the top of this test, either
    // one is accepted.
    EXPECT_NE(lireEnregistrement(bon2, e, 1), nullptr);
}

// The two lines add up to 30 cents. A total of 33 or 29 passes while 34 and 26 are refused, so a
// few cents of drift between lines and total are allowed. The remainder has no such margin: 30 - 5
// must be exactly 25, and it may be negative, as in 30 - 40 = -10.
TEST(VerifierSommes, TotalWithinTheTillsRoundingAndResteExact) {
    Enregistrement e;
    e.lignes = {{1, 1, 10, 10}, {2, 1, 20, 20}};
    const struct {
        long long total, deduit, reste;
        bool bon;
    } cas[] = {{30, 0, 30, true},  {33, 0, 33, true}, {29, 0, 29, true},  {34, 0, 34, false},
               {26, 0, 26, false}, {30, 5, 25, true}, {30, 5, 26, false}, {30, 40, -10, true}};
    for (const auto& c : cas) {
        e.total = c.total;
        e.deduit = c.deduit;
        e.reste = c.reste;
        EXPECT_EQ(verifierSommes(e) == nullptr, c.bon) << c.total << " " << c.reste;
    }
}

// The message is given in two parts to show that they are hashed as one run of bytes, the previous
// fingerprint and the text in the ledger's case.
TEST(Empreinte, HmacSha256OfThePreviousThenTheText) {
    // A published HMAC-SHA-256 test vector, the key "Jefe"; the context is reused.
    Empreinte mac("Jefe");
    ASSERT_TRUE(mac.valide());
    char hex[TAILLE_EMPREINTE];
    // The second round would differ if the first left any state in the context.
    for (int fois = 0; fois < 2; ++fois) {
        ASSERT_TRUE(mac.calculer("what do ya ", "want for nothing?", hex));
        // The buffer has no terminating zero, so its size is passed explicitly.
        EXPECT_EQ(std::string(hex, sizeof hex),
                  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    }
}

// POSIX zones count westward as positive, so "<-0330>3:30" is three and a half hours behind UTC.
// Time 0 is then 20:30 on the day before, and the half hour checks that the minutes of the offset
// are written. tzset must follow each change for the new zone to be taken up.
TEST(DateLocale, IsoWithTheOffset) {
    setenv("TZ", "<-0330>3:30", 1);
    tzset();
    EXPECT_EQ(dateLocale(0), "1969-12-31T20:30:00-03:30");
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(dateLocale(86399), "1970-01-01T23:59:59+00:00");
    unsetenv("TZ");
    tzset();
}

// Gives the tests a temporary folder and a way to put a prepared sale on disk, since preparerVente
// only returns what has to be written.
class PreparerVente : public DossierTemporaire {
   protected:
    // The append and the key as a commit puts them in place.
    static void appliquer(const AjoutVente& ajout) {
        // A new key comes only with the sale that starts a ledger; otherwise the existing file is
        // left alone.
        if (!ajout.cleNouvelle.empty()) ecrireFichier(FICHIER_CLE_VENTES, ajout.cleNouvelle);
        std::string contenu = contenuDe(FICHIER_VENTES);
        // The prepared octets only fit after the ledger they were computed from. If its size has
        // changed, nothing is written, but the assertion leaves this function only and the calling
        // test goes on.
        ASSERT_EQ(static_cast<off_t>(contenu.size()), ajout.tailleAvant);
        ecrireFichier(FICHIER_VENTES, contenu + ajout.octets);
    }
};

// Each sale is prepared from the files the previous round left behind, so a wrong number,
// fingerprint or total would break the chain verified at the end.
TEST_F(PreparerVente, ChainsFromTheTailWhateverTheRecordsLength) {
    AjoutVente ajout;
    std::string message;
    Vente longue{1, {}, 0, 0, 0};
    // A cart far longer than the tail first read, so that the read has to grow.
    for (int i = 0; i < 2000; ++i) longue.lignes.push_back({i, 1, 1.0f, 1.0f, 2000});
    longue.total = 2000;
    // Two long records in a row mean that, for the last sale, both the last line and the one
    // before it are long.
    const Vente ventes[] = {
        {1, {}, 0, 0, 0}, longue, longue, {2, {{1, 2, 1.5f, 3.0f, 550, "Thé"}}, 3, 1, 0}};
    for (std::size_t i = 0; i < std::size(ventes); ++i) {
        ASSERT_EQ(preparerVente(ventes[i], ajout, message), 0) << message;
        EXPECT_EQ(message, "");
        // The key and the format line belong to the first sale alone, which also takes number 1.
        EXPECT_EQ(ajout.cleNouvelle.size(), i == 0 ? TAILLE_CLE : 0);
        EXPECT_EQ(ajout.octets.starts_with(ENTETE_VENTES), i == 0);
        EXPECT_TRUE(ajout.octets.find(i == 0 ? "\n1\t" : "\n") != std::string::npos);
        appliquer(ajout);
    }
    std::string cle;
    // The key is read back from the file that the first append created, so it is checked along
    // with the ledger.
    ASSERT_EQ(lireCle(cle), 0);
    const int fd = open(FICHIER_VENTES, O_RDONLY);
    Bilan bilan;
    ASSERT_EQ(verifierJournal(fd, lseek(fd, 0, SEEK_END), cle, bilan), 0);
    close(fd);
    EXPECT_TRUE(bilan) << bilan.ligne << " " << bilan.raison;
    EXPECT_EQ(bilan.ventes, 4);
    // In cents: 0 + 200000 + 200000 + 300. The empty sale adds nothing but still counts among the
    // four.
    EXPECT_EQ(bilan.cumul, 400300);
}

}  // namespace

namespace {

// The constants end with a newline, while lines taken from the ledger's tail come without one. The
// text must not be empty, or the length would wrap around.
std::string_view sansFin(const char* entete) {
    return std::string_view(entete, std::strlen(entete) - 1);
}

// Works on lines in memory, without files. A tail is the last two lines plus two flags: whether
// the last one is the format line, and whether the one before it is.
TEST(SuiteDuJournal, FormatAndLastDayClosedFromTheTail) {
    const std::string cle(TAILLE_CLE, 'k');
    const Vente vente{1, {{1001, 1, 2.0f, 2.0f, 2000}}, 2, 0, 0};
    std::string lignes[2][2];
    for (int format : {1, 2}) {
        SuiteJournal suite;
        suite.format = format;
        std::string* l = lignes[format - 1];
        // Composing moves the state on, so the second call yields record 2 chained to record 1,
        // and the state then stands at 3.
        ASSERT_EQ(composerEnregistrement(vente, DATE, "p", cle, suite, l[0]), 0);
        ASSERT_EQ(composerEnregistrement(vente, DATE, "p", cle, suite, l[1]), 0);
        const std::string_view entete = sansFin(format == 1 ? ENTETE_VENTES_1 : ENTETE_VENTES);
        // The next number is 1 after the format line alone, 2 after one record and 3 after two.
        const struct {
            QueueJournal queue;
            long long numero;
        } cas[] = {{{{}, entete, true, false}, 1},
                   {{entete, l[0], false, true}, 2},
                   {{l[0], l[1], false, false}, 3}};
        for (const auto& c : cas) {
            SuiteJournal lue;
            ASSERT_EQ(suiteDuJournal(c.queue, cle, lue), nullptr) << format << c.numero;
            EXPECT_EQ(lue.format, format);
            EXPECT_EQ(lue.numero, c.numero);
            EXPECT_EQ(lue.cloture, "");
        }
        EXPECT_EQ(suite.numero, 3);
    }
    SuiteJournal lue;
    // Records of the other format than the line before them, or than the format line.
    EXPECT_NE(suiteDuJournal({lignes[0][0], lignes[1][1], false, false}, cle, lue), nullptr);
    // Both records are correct in themselves; only the format line they are put after is wrong.
    EXPECT_NE(suiteDuJournal({sansFin(ENTETE_VENTES_1), lignes[1][0], false, true}, cle, lue),
              nullptr);
    EXPECT_NE(suiteDuJournal({{}, "magasin-ventes-3", true, false}, cle, lue), nullptr);

    // After the closure of a day, nothing more is recorded in it nor before it.
    SuiteJournal suite;
    std::string vente1, cloture, vente2, fausse;
    ASSERT_EQ(composerEnregistrement(vente, DATE, "p", cle, suite, vente1), 0);
    // Closes the 24th but is recorded on the morning of the 25th, and takes number 2 in the chain.
    ASSERT_EQ(composerCloture(Comptes(), "2026-12-24", "2026-12-25T08:00:00+01:00", "p", cle, suite,
                              cloture),
              0);
    ASSERT_EQ(suiteDuJournal({vente1, cloture, false, false}, cle, lue), nullptr);
    EXPECT_EQ(lue.cloture, "2026-12-24");
    EXPECT_EQ(lue.numero, 3);
    EXPECT_EQ(lue.cumul, 200);  // a closure adds nothing to the grand total
    for (const char* date : {DATE, "2026-12-20T10:00:00+01:00"})
        EXPECT_EQ(composerEnregistrement(vente, date, "p", cle, lue, vente2), EPERM) << date;
    // A refused record must not use up a number, or the ledger would have a gap.
    EXPECT_EQ(lue.numero, 3);
    // Days are compared, not times: midnight of the 25th is accepted although the closure was
    // recorded at 08:00 that same day.
    ASSERT_EQ(composerEnregistrement(vente, "2026-12-25T00:00:00+01:00", "p", cle, lue, vente2), 0);
    EXPECT_NE(vente2.find("\t2026-12-24\t1001:"), std::string::npos) << vente2;
    // The day closed is carried by each later record, so it is still known when the closure itself
    // is no longer within the last two lines.
    ASSERT_EQ(suiteDuJournal({cloture, vente2, false, false}, cle, lue), nullptr);
    EXPECT_EQ(lue.cloture, "2026-12-24");
    // A record that forgets the day closed before it.
    suite.cloture.clear();
    // The state has not moved since the closure, because the accepted sale advanced the other one.
    // Number, total and chaining are therefore right, and the closed day is the only fault.
    ASSERT_EQ(composerEnregistrement(vente, "2026-12-25T00:00:00+01:00", "p", cle, suite, fausse),
              0);
    EXPECT_STREQ(suiteDuJournal({cloture, fausse, false, false}, cle, lue),
                 "dernière journée clôturée fausse");
}

// The format is chosen by the ledger's first line, not by what the sale contains. Changing it
// midway would make the file fail its own verification.
TEST_F(PreparerVente, AFirstFormatLedgerGoesOnInTheFirstFormat) {
    const std::string cle(TAILLE_CLE, 'k');
    // A fixed key is put on disk so that the record composed here and the one preparerVente adds
    // are signed alike.
    ecrireFichier(FICHIER_CLE_VENTES, cle);
    SuiteJournal suite;
    suite.format = 1;
    std::string ancienne;
    ASSERT_EQ(composerEnregistrement({2, {{1001, 1, 2.0f, 2.0f}}, 2, 0, 0}, DATE, "caisse-1", cle,
                                     suite, ancienne),
              0);
    ecrireFichier(FICHIER_VENTES, std::string(ENTETE_VENTES_1) + ancienne + "\n");
    AjoutVente ajout;
    std::string message;
    // Has a rate, a label and a credit, none of which the first format can record.
    const Vente vente{3, {{1002, 2, 1.5f, 3.0f, 550, "Thé"}}, 3, 1, 0, false, 50};
    ASSERT_EQ(preparerVente(vente, ajout, message), 0) << message;
    appliquer(ajout);
    const std::string journal = contenuDe(FICHIER_VENTES);
    // Skips the format line and the first record; what is left is the appended record with its
    // newline.
    const std::string derniere = journal.substr(journal.find('\n', journal.find('\n') + 1) + 1);
    EXPECT_TRUE(derniere.starts_with("2\t2026-") && derniere.find("\tvente\t") == std::string::npos)
        << derniere;
    // Ten tabs separate eleven fields, the fingerprint included. The second format has fourteen.
    EXPECT_EQ(std::count(derniere.begin(), derniere.end(), '\t'), 10) << derniere;
    Enregistrement e;
    ASSERT_EQ(lireEnregistrement(derniere.substr(0, derniere.size() - 1), e, 1), nullptr);
    EXPECT_EQ(e.lignes.at(0).taux, TAUX_INCONNU);
    const int fd = open(FICHIER_VENTES, O_RDONLY);
    Bilan bilan;
    ASSERT_EQ(verifierJournal(fd, lseek(fd, 0, SEEK_END), cle, bilan), 0);
    close(fd);
    EXPECT_TRUE(bilan) << bilan.ligne << " " << bilan.raison;
    EXPECT_EQ(bilan.ventes, 2);
    // A record of the second format in it is a fault.
    ecrireFichier(FICHIER_VENTES, journal.substr(0, journal.find('\n') + 1) + ancienne + "\n");
    // A fresh state writes the second format. Number, previous fingerprint and running total are
    // then set by hand from the first record, so that the format is the only thing wrong with the
    // next one.
    suite = SuiteJournal();
    suite.numero = 2;
    Enregistrement premiere;
    ASSERT_EQ(lireEnregistrement(ancienne, premiere), nullptr);
    suite.precedente.assign(premiere.empreinte);
    suite.cumul = premiere.cumul;
    std::string nouvelle;
    ASSERT_EQ(composerEnregistrement(vente, DATE, "caisse-1", cle, suite, nouvelle), 0);
    ecrireFichier(FICHIER_VENTES, contenuDe(FICHIER_VENTES) + nouvelle + "\n");
    const int fd2 = open(FICHIER_VENTES, O_RDONLY);
    ASSERT_EQ(verifierJournal(fd2, lseek(fd2, 0, SEEK_END), cle, bilan), 0);
    close(fd2);
    EXPECT_EQ(bilan.ligne, 3);
    EXPECT_EQ(bilan.raison, "champs en trop");
}

}  // namespace

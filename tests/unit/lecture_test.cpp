#include "lecture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string decrire(Lu lu, const std::string& valeur) {
    switch (lu) {
        case Lu::fin:
            return "fin";
        case Lu::invalide:
            return "inv";
        case Lu::valeur:
            return valeur;
    }
    return "?";
}

template <typename T>
std::string formater(const char* format, T valeur) {
    char texte[64];
    std::snprintf(texte, sizeof texte, format, valeur);
    return texte;
}

// Runs one operation per letter of ops and describes what each gave, separated by spaces:
// i int, f float (%.9g), d double (%.17g), w word (in brackets), l discard the line,
// e end reached (oui/non).
std::string derouler(Lecteur& l, const std::string& ops) {
    std::string trace;
    for (char op : ops) {
        if (!trace.empty()) trace += ' ';
        if (op == 'i') {
            int v = 0;
            const Lu lu = l.lire(v);
            trace += decrire(lu, std::to_string(v));
        } else if (op == 'f') {
            float v = 0;
            const Lu lu = l.lire(v);
            trace += decrire(lu, formater("%.9g", static_cast<double>(v)));
        } else if (op == 'd') {
            double v = 0;
            const Lu lu = l.lire(v);
            trace += decrire(lu, formater("%.17g", v));
        } else if (op == 'w') {
            std::string v;
            const Lu lu = l.lire(v);
            trace += decrire(lu, "[" + v + "]");
        } else if (op == 'l') {
            l.ignorerLigne();
            trace += 'l';
        } else if (op == 'e') {
            trace += l.finAtteinte() ? "oui" : "non";
        }
    }
    return trace;
}

struct Cas {
    std::string entree, ops, attendu;
};

const Cas CAS[] = {
    // Integers: sign, longest prefix, 32-bit range, leading zeros.
    {"12abc", "iwi", "12 [abc] fin"},
    {"+5 -7 +0 -0", "iiii", "5 -7 0 0"},
    {"-", "iw", "inv [-]"},
    {"- 3", "iwi", "inv [-] 3"},
    {"+-3", "iw", "inv [+-3]"},
    {"3.7", "iw", "3 [.7]"},
    {"2147483647 -2147483648", "ii", "2147483647 -2147483648"},
    {"2147483648", "iw", "inv [2147483648]"},
    {"-2147483649", "iw", "inv [-2147483649]"},
    {"+2147483648", "iw", "inv [+2147483648]"},
    {"99999999999999999999", "iw", "inv [99999999999999999999]"},
    {"007 -0008 000000000000000000001", "iii", "7 -8 1"},
    // Numbers: optional parts, exponent only with a digit, no inf/nan/hex.
    {".5 5. -.25 +3", "ffff", "0.5 5 -0.25 3"},
    {".", "fw", "inv [.]"},
    {"-.e1", "fw", "inv [-.e1]"},
    {"1e", "fw", "1 [e]"},
    {"1e+", "fw", "1 [e+]"},
    {"2E-", "dw", "2 [E-]"},
    {"1.5e3x", "fw", "1500 [x]"},
    {"25E-2 1e+2", "dd", "0.25 100"},
    {"1.5.5", "ff", "1.5 0.5"},
    {"inf", "fw", "inv [inf]"},
    {"-infinity", "dw", "inv [-infinity]"},
    {"nan", "dw", "inv [nan]"},
    {"0x10", "fw", "0 [x10]"},
    {"12abc", "dw", "12 [abc]"},
    // The decimal comma, wherever the point is taken; integers stop before it.
    {"4,25 ,5 5, -,25 +3,", "fffff", "4.25 0.5 5 -0.25 3"},
    {"4,20", "d", "4.2000000000000002"},
    {",", "fw", "inv [,]"},
    {"-,e1", "fw", "inv [-,e1]"},
    {"1,5e3x 2,e1", "fwf", "1500 [x] 20"},
    {"1,5,5 1.5,5 1,5.5", "ffffff", "1.5 0.5 1.5 0.5 1.5 0.5"},
    {"2,5", "iw", "2 [,5]"},
    {",5", "iwe", "inv [,5] oui"},
    // Words and whitespace (the C isspace set, Windows line ends included).
    {"\v\f\r\t\n 7", "ie", "7 oui"},
    {"  ab\tcd\r\nef", "wwww", "[ab] [cd] [ef] fin"},
    {"\r\n", "iw", "fin fin"},
    // Only whitespace left is the end; a non-value is invalid and only whitespace is used up.
    {"   \n\t ", "ifdwe", "fin fin fin fin oui"},
    {"  x1", "ifdew", "inv inv inv non [x1]"},
    {" 4", "ei", "non 4"},
    // Discarding the line: up to and including the line end, or to the end of input.
    {"abc def\n5", "wli", "[abc] l 5"},
    {"5\n6", "ili", "5 l 6"},
    {"5 junk", "ile", "5 l oui"},
    {"a\r\nb", "lw", "l [b]"},
    {"", "lle", "l l oui"},
};

void verifierTous(Lecteur (*source)(const std::string&)) {
    for (const Cas& c : CAS) {
        SCOPED_TRACE("entree \"" + c.entree + "\", ops " + c.ops);
        Lecteur l = source(c.entree);
        EXPECT_EQ(derouler(l, c.ops), c.attendu);
    }
}

Lecteur depuisTexte(const std::string& entree) {
    return Lecteur(entree);
}

// A pipe fed one byte before each read of the reader, then closed: every value, sign,
// exponent and line end arrives split across reads.
std::string resteTube;
int ecritureTube = -1;
int lecturesTube = 0;

void livrerUnOctet() {
    ++lecturesTube;
    if (ecritureTube < 0) return;
    if (resteTube.empty()) {
        close(ecritureTube);
        ecritureTube = -1;
        return;
    }
    ASSERT_EQ(write(ecritureTube, resteTube.data(), 1), 1);
    resteTube.erase(0, 1);
}

Lecteur depuisTube(const std::string& entree) {
    int bouts[2];
    EXPECT_EQ(pipe(bouts), 0);
    if (ecritureTube >= 0) close(ecritureTube);
    ecritureTube = bouts[1];
    resteTube = entree;
    lecturesTube = 0;
    return Lecteur(bouts[0], livrerUnOctet);
}

// A file whose first 65534 bytes are spaces: the start of the case straddles the end of the
// reader's first block.
Lecteur depuisFichier(const std::string& entree) {
    char nom[] = "/tmp/lecteur-XXXXXX";
    const int fd = mkstemp(nom);
    EXPECT_GE(fd, 0);
    unlink(nom);
    const std::string contenu = std::string(65534, ' ') + entree;
    EXPECT_EQ(write(fd, contenu.data(), contenu.size()), static_cast<ssize_t>(contenu.size()));
    lseek(fd, 0, SEEK_SET);
    return Lecteur(fd);
}

}  // namespace

TEST(Lecteur, ValeursDepuisUnTexte) {
    verifierTous(depuisTexte);
}

TEST(Lecteur, ValeursDepuisUnTubeOctetParOctet) {
    verifierTous(depuisTube);
    // The last case is "": one read that meets the end at once, no further read after it.
    EXPECT_EQ(lecturesTube, 1);
}

// At a keyboard, a read must return once its line is typed: it may look at the byte that
// ends the value, never past the line end.
TEST(Lecteur, NeLitPasAuDelaDeLaFinDeLigne) {
    struct CasLecture {
        std::string ops;
        std::string entree;
        int lectures;  // bytes the reader asked for
    };
    const CasLecture cas[] = {
        {"l", "ab\ncd", 3}, {"i", "12\n34", 3},  {"f", "1.5\n2", 4},    {"d", "1e+\n2", 4},
        {"w", "ab\ncd", 3}, {"il", "7 x\n8", 4}, {"i", "  -4\t\n5", 5}, {"f", "5,\n2", 3},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.ops + " on \"" + c.entree + "\"");
        Lecteur l = depuisTube(c.entree);
        derouler(l, c.ops);
        EXPECT_EQ(lecturesTube, c.lectures);
    }
}

TEST(Lecteur, ValeursAChevalSurDeuxBlocsDUnFichier) {
    verifierTous(depuisFichier);
}

TEST(Lecteur, LignesEtMotsPlusLongsQu_unBloc) {
    const std::string longue(70000, 'x');
    Lecteur l = depuisFichier(longue + " " + longue + "\n42 " + longue);
    EXPECT_EQ(derouler(l, "li"), "l 42");
    std::string mot;
    EXPECT_EQ(l.lire(mot), Lu::valeur);
    EXPECT_EQ(mot, longue);
    EXPECT_TRUE(l.finAtteinte());
}

TEST(Lecteur, PrecisionDesNombres) {
    // Too large for its precision: refused and left pending.
    float f = 7;
    Lecteur grand("1e39 -1e39");
    EXPECT_EQ(grand.lire(f), Lu::invalide);
    EXPECT_EQ(f, 7);
    EXPECT_EQ(derouler(grand, "wf"), "[1e39] inv");
    double d = 0;
    Lecteur grandDouble("1e39 1e309");
    EXPECT_EQ(grandDouble.lire(d), Lu::valeur);
    EXPECT_EQ(d, 1e39);
    EXPECT_EQ(grandDouble.lire(d), Lu::invalide);

    Lecteur limite("3.4028234e38");
    EXPECT_EQ(limite.lire(f), Lu::valeur);
    EXPECT_EQ(f, FLT_MAX);

    // Just above the midpoint between 1 and the next float: rounded straight to float it is
    // that next float, while rounding first to double lands on the midpoint and then on 1.
    const char* pres = "1.00000005960464477539062501";
    ASSERT_EQ(static_cast<float>(std::strtod(pres, nullptr)), 1.0f);
    Lecteur direct(pres);
    EXPECT_EQ(direct.lire(f), Lu::valeur);
    EXPECT_EQ(f, 1.0f + FLT_EPSILON);
}

TEST(Lecteur, UnDescripteurIllisibleFinitEnErreur) {
    const int fd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    Lecteur l(fd);
    int v = 0;
    EXPECT_EQ(l.lire(v), Lu::fin);
    EXPECT_TRUE(l.enErreur());
    close(fd);
}

TEST(Lecteur, Enregistrements) {
    struct CasEnregistrement {
        std::string entree;
        int complets;  // records read before the last result
        Lu dernier;
    };
    const CasEnregistrement cas[] = {
        {"", 0, Lu::fin},
        {" \n ", 0, Lu::fin},
        {"1 2.5 3\n4 5 6\n", 2, Lu::fin},
        {"1 2.5 3 4", 1, Lu::invalide},        // cut short
        {"1 2.5 3 4 5.", 1, Lu::invalide},     // cut short after two fields
        {"1 2.5 3abc", 1, Lu::invalide},       // "abc" is left for the next record
        {"1 x 3", 0, Lu::invalide},            // malformed middle field
        {"x 2 3", 0, Lu::invalide},            // malformed first field
        {"1 2.5 2147483648", 0, Lu::invalide}  // out of range
    };
    for (const auto& c : cas) {
        SCOPED_TRACE("entree \"" + c.entree + "\"");
        Lecteur l(c.entree);
        int numero = 0, drapeau = 0;
        float montant = 0;
        int complets = 0;
        Lu lu;
        while ((lu = lireEnregistrement(l, numero, montant, drapeau)) == Lu::valeur) {
            if (complets == 0) {
                EXPECT_EQ(numero, 1);
                EXPECT_EQ(montant, 2.5f);
                EXPECT_EQ(drapeau, 3);
            }
            ++complets;
        }
        EXPECT_EQ(complets, c.complets);
        EXPECT_EQ(lu, c.dernier);
    }
}

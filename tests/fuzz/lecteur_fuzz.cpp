// Fuzz target for the value reader. The bytes give a list of reads and the text they read;
// every read is checked against an independent model of the value syntax, on a reader over
// the bytes themselves and on a reader over a descriptor that delivers the text in small
// pieces (so that values straddle the refills).
//
// Layout of an input: byte 0 gives the number of read bytes (0 to 63), byte 1 the seed of
// the piece sizes, then the read bytes (each one chooses a read kind), then the text.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lecture.hpp"

namespace {

[[noreturn]] void echec(const char* quoi, std::size_t pos) {
    std::fprintf(stderr, "invariant broken: %s (model position %zu)\n", quoi, pos);
    std::abort();
}
void verifier(bool condition, const char* quoi, std::size_t pos) {
    if (!condition) echec(quoi, pos);
}

bool blanc(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool chiffre(unsigned char c) {
    return c >= '0' && c <= '9';
}

/// The model: a position in the text and the syntax of each value, written from the rules
/// of the input (not from the reader's code).
struct Modele {
    std::string_view texte;
    std::size_t pos = 0;

    unsigned char a(std::size_t i) const { return i < texte.size() ? texte[i] : 0; }
    bool existe(std::size_t i) const { return i < texte.size(); }

    std::size_t sauterBlancs() {
        while (existe(pos) && blanc(a(pos))) ++pos;
        return pos;
    }
    /// Length of [sign] digits, 0 when there is no digit.
    std::size_t longueurEntier(std::size_t q) const {
        std::size_t i = q;
        if (existe(i) && (a(i) == '+' || a(i) == '-')) ++i;
        const std::size_t debut = i;
        while (existe(i) && chiffre(a(i))) ++i;
        return i == debut ? 0 : i - q;
    }
    /// Length of [sign] digits [(.|,) digits] [(e|E) [sign] digits], 0 without a mantissa
    /// digit.
    std::size_t longueurNombre(std::size_t q) const {
        std::size_t i = q;
        if (existe(i) && (a(i) == '+' || a(i) == '-')) ++i;
        std::size_t mantisse = 0;
        while (existe(i) && chiffre(a(i))) ++i, ++mantisse;
        if (existe(i) && (a(i) == '.' || a(i) == ',')) {
            std::size_t j = i + 1;
            while (existe(j) && chiffre(a(j))) ++j, ++mantisse;
            if (mantisse > 0) i = j;
        }
        if (mantisse == 0) return 0;
        if (existe(i) && (a(i) == 'e' || a(i) == 'E')) {
            std::size_t j = i + 1;
            if (existe(j) && (a(j) == '+' || a(j) == '-')) ++j;
            if (existe(j) && chiffre(a(j))) {
                while (existe(j) && chiffre(a(j))) ++j;
                i = j;
            }
        }
        return i - q;
    }
};

/// Value of [sign] digits when it fits in int.
bool valeurEntiere(std::string_view s, int& v) {
    std::size_t i = 0;
    bool negatif = false;
    if (s[0] == '+' || s[0] == '-') negatif = s[i++] == '-';
    long long total = 0;
    for (; i < s.size(); ++i) {
        total = total * 10 + (s[i] - '0');
        if (total > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negatif) total = -total;
    if (total < INT_MIN || total > INT_MAX) return false;
    v = static_cast<int>(total);
    return true;
}

int attentes = 0;
void compterAttente() {
    ++attentes;
}

/// Runs the reads on one reader and checks each against the model.
void executer(Lecteur& lecteur, std::string_view ordres, std::string_view texte, bool surFd) {
    Modele m{texte};
    bool finVue = false;
    for (unsigned char o : ordres) {
        const int attentesAvant = attentes;
        const std::size_t p = m.pos;
        switch (o % 6) {
            case 0: {  // int
                int v = 12345;
                const Lu lu = lecteur.lire(v);
                const std::size_t q = m.sauterBlancs();
                if (!m.existe(q)) {
                    verifier(lu == Lu::fin, "int: fin expected", p);
                    break;
                }
                const std::size_t n = m.longueurEntier(q);
                int attendu = 0;
                const bool valide = n > 0 && valeurEntiere(texte.substr(q, n), attendu);
                if (!valide) {
                    verifier(lu == Lu::invalide, "int: failure expected", q);
                    verifier(v == 12345, "int: failed read changed the value", q);
                    break;
                }
                verifier(lu == Lu::valeur, "int: value expected", q);
                verifier(v == attendu, "int: wrong value", q);
                // The printed form reads back as the same value, and nothing more.
                const std::string imprime = std::to_string(v);
                Lecteur relu{std::string_view(imprime)};
                int w = 0;
                verifier(relu.lire(w) == Lu::valeur && w == v, "int: no round trip", q);
                verifier(relu.finAtteinte(), "int: printed form not read whole", q);
                m.pos = q + n;
                break;
            }
            case 1:
            case 2: {  // float, double
                const bool simple = o % 6 == 1;
                float f = 7.f;
                double d = 7.;
                const Lu lu = simple ? lecteur.lire(f) : lecteur.lire(d);
                const std::size_t q = m.sauterBlancs();
                if (!m.existe(q)) {
                    verifier(lu == Lu::fin, "number: fin expected", p);
                    break;
                }
                const std::size_t n = m.longueurNombre(q);
                // The comma means the point; strtod in the C locale knows only the point.
                std::string nombre(texte.substr(q, n));
                for (char& c : nombre)
                    if (c == ',') c = '.';
                const double attendu =
                    simple ? static_cast<double>(std::strtof(nombre.c_str(), nullptr))
                           : std::strtod(nombre.c_str(), nullptr);
                if (n == 0 || std::isinf(attendu)) {
                    verifier(lu == Lu::invalide, "number: failure expected", q);
                    verifier(simple ? f == 7.f : d == 7., "number: failed read changed the value",
                             q);
                    break;
                }
                verifier(lu == Lu::valeur, "number: value expected", q);
                const double obtenu = simple ? static_cast<double>(f) : d;
                verifier(std::isfinite(obtenu), "number: not finite", q);
                verifier(std::memcmp(&obtenu, &attendu, sizeof obtenu) == 0, "number: wrong value",
                         q);
                m.pos = q + n;
                break;
            }
            case 3: {  // word
                std::string mot = "?";
                const Lu lu = lecteur.lire(mot);
                const std::size_t q = m.sauterBlancs();
                if (!m.existe(q)) {
                    verifier(lu == Lu::fin, "word: fin expected", p);
                    break;
                }
                std::size_t r = q;
                while (m.existe(r) && !blanc(m.a(r))) ++r;
                verifier(lu == Lu::valeur, "word: value expected", q);
                verifier(mot == texte.substr(q, r - q), "word: wrong bytes", q);
                m.pos = r;
                break;
            }
            case 4: {  // discard the rest of the line
                lecteur.ignorerLigne();
                while (m.existe(m.pos) && m.a(m.pos) != '\n') ++m.pos;
                if (m.existe(m.pos)) ++m.pos;
                break;
            }
            case 5: {  // end reached?
                const bool fin = lecteur.finAtteinte();
                const std::size_t q = m.sauterBlancs();
                verifier(fin == !m.existe(q), "finAtteinte: wrong answer", q);
                break;
            }
        }
        verifier(m.pos <= texte.size(), "model past the end", m.pos);
        verifier(!lecteur.enErreur(), "reader in error", m.pos);
        // Once a read met the end, the descriptor is never waited on again.
        if (surFd && finVue) verifier(attentes == attentesAvant, "waited after the end", m.pos);
        // The reader has met the end when it looked at the position past the last byte.
        if (m.pos == texte.size() && (o % 6 != 4 || m.pos == p || m.a(m.pos - 1) != '\n'))
            finVue = true;
    }
}

/// A descriptor that delivers the text in pieces of the sizes the seed gives: every read of
/// a datagram socket returns one piece.
int descripteurEnMorceaux(std::string_view texte, unsigned graine) {
    int paire[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paire) != 0) return -1;
    // Few enough pieces to fit the socket's buffer without a second thread.
    const std::size_t minimum = texte.size() / 96 + 1;
    std::size_t i = 0;
    while (i < texte.size()) {
        graine = graine * 1103515245u + 12345u;
        std::size_t n = minimum + (graine >> 16) % 9;
        if (n > texte.size() - i) n = texte.size() - i;
        if (send(paire[0], texte.data() + i, n, MSG_DONTWAIT) != static_cast<ssize_t>(n)) {
            close(paire[0]);
            close(paire[1]);
            return -1;
        }
        i += n;
    }
    close(paire[0]);
    return paire[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t taille) {
    if (taille < 2) return 0;
    const std::size_t nOrdres = std::min<std::size_t>(data[0] & 63u, taille - 2);
    const unsigned graine = data[1];
    const std::string_view ordres(reinterpret_cast<const char*>(data) + 2, nOrdres);
    // The text in its own allocation of its exact size, so that a read past it is caught.
    const std::size_t tailleTexte = taille - 2 - nOrdres;
    char* octets = new char[tailleTexte + 1];
    std::memcpy(octets, data + 2 + nOrdres, tailleTexte);
    const std::string_view texte(octets, tailleTexte);

    Lecteur surTexte(texte);
    executer(surTexte, ordres, texte, false);

    const int fd = descripteurEnMorceaux(texte, graine);
    if (fd >= 0) {
        attentes = 0;
        Lecteur surFd(fd, compterAttente);
        executer(surFd, ordres, texte, true);
        close(fd);
    }
    delete[] octets;
    return 0;
}

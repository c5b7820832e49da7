/*
 * Parses values from a growing buffer fed by a descriptor or filled once from given bytes. The
 * readers look ahead through octet, which calls remplir when the buffer runs short, and move pos_
 * only once a value is accepted. A refused value therefore stays pending, with only the whitespace
 * before it consumed. A failed read looks like the end of input to them, so callers tell the two
 * apart with enErreur.
 */
#include "lecture.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

constexpr std::size_t TAILLE_BLOC = 1 << 16;

bool estBlanc(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool estChiffre(int c) {
    return c >= '0' && c <= '9';
}
bool estSigne(int c) {
    return c == '+' || c == '-';
}
// French users type a decimal comma; files and keyboard accept it alike.
bool estSeparateurDecimal(int c) {
    return c == '.' || c == ',';
}

}  // namespace

Lecteur::Lecteur(int fd, void (*avantAttente)()) : fd_(fd), avantAttente_(avantAttente) {}

// finFichier_ starts true, so remplir returns before it could use the descriptor -1.
Lecteur::Lecteur(std::string_view octets)
    : fd_(-1), avantAttente_(nullptr), tampon_(octets), finFichier_(true) {}

bool Lecteur::remplir() {
    if (finFichier_) return false;
    // Drops the consumed bytes so that the buffer does not grow with the whole input. Distances
    // from pos_ stay valid, but a pointer into tampon_ does not survive a call that may refill.
    tampon_.erase(0, pos_);
    pos_ = 0;
    if (avantAttente_ != nullptr) avantAttente_();
    char bloc[TAILLE_BLOC];
    ssize_t n;
    do n = read(fd_, bloc, sizeof bloc);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Once ended, never read again: a terminal would otherwise wait for more.
        finFichier_ = true;
        erreur_ = n < 0 ? errno : 0;
        return false;
    }
    tampon_.append(bloc, static_cast<std::size_t>(n));
    return true;
}

int Lecteur::octet(std::size_t decalage) {
    while (pos_ + decalage >= tampon_.size())
        if (!remplir()) return -1;
    // The unsigned cast keeps a byte such as 0xFF at 255, distinct from the -1 that means end.
    return static_cast<unsigned char>(tampon_[pos_ + decalage]);
}

bool Lecteur::finAtteinte() {
    while (estBlanc(octet(0))) avancer(1);
    return octet(0) < 0;
}

void Lecteur::ignorerLigne() {
    for (int c = octet(0); c >= 0; c = octet(0)) {
        avancer(1);
        if (c == '\n') return;
    }
}

// Length of the longest number ahead, 0 when there is none.
std::size_t Lecteur::longueurNombre() {
    std::size_t n = estSigne(octet(0)) ? 1 : 0;
    std::size_t chiffres = 0;
    while (estChiffre(octet(n))) ++n, ++chiffres;
    if (estSeparateurDecimal(octet(n))) {
        std::size_t apres = n + 1;
        while (estChiffre(octet(apres))) ++apres, ++chiffres;
        // The separator counts only with a digit on at least one side: "12," gives 3 and ",5"
        // gives 2, while a lone "," gives 0.
        if (chiffres > 0) n = apres;
    }
    if (chiffres == 0) return 0;
    // An exponent is taken only if it has a digit: "1e5" gives 3, but "1e+" gives 1 and leaves
    // "e+" pending.
    if (octet(n) == 'e' || octet(n) == 'E') {
        std::size_t exposant = n + 1;
        if (estSigne(octet(exposant))) ++exposant;
        if (estChiffre(octet(exposant))) {
            while (estChiffre(octet(exposant))) ++exposant;
            n = exposant;
        }
    }
    return n;
}

Lu Lecteur::lire(int& valeur) {
    if (finAtteinte()) return Lu::fin;
    const std::size_t signe = estSigne(octet(0)) ? 1 : 0;
    std::size_t n = signe;
    while (estChiffre(octet(n))) ++n;
    if (n == signe) return Lu::invalide;
    // Taken only after the digit scan, since that scan may refill and move the buffer.
    const char* debut = tampon_.data() + pos_;
    const std::size_t saut = debut[0] == '+' ? 1 : 0;  // from_chars takes no '+'
    int lu = 0;
    auto [fin, ec] = std::from_chars(debut + saut, debut + n, lu);
    // Digits beyond the range of int make from_chars report an error; valeur is then untouched and
    // the digits stay pending.
    if (ec != std::errc() || fin != debut + n) return Lu::invalide;
    valeur = lu;
    avancer(n);
    return Lu::valeur;
}

// strtof and strtod round directly to their precision; the program never sets a locale, so
// they take only '.', and a comma is handed over as one. A value too large for the precision
// is refused.
template <typename T>
Lu Lecteur::lireReel(T& valeur, T (*convertir)(const char*, char**)) {
    if (finAtteinte()) return Lu::fin;
    const std::size_t n = longueurNombre();
    if (n == 0) return Lu::invalide;
    // Works on a copy, so that turning the comma into a point leaves the buffer as typed should
    // the value be refused.
    std::string texte = tampon_.substr(pos_, n);
    for (char& c : texte)
        if (c == ',') c = '.';
    const T lu = convertir(texte.c_str(), nullptr);
    // For a float, "1e39" converts to infinity and is refused; as a double the same text is
    // accepted.
    if (std::isinf(lu)) return Lu::invalide;
    valeur = lu;
    avancer(n);
    return Lu::valeur;
}

Lu Lecteur::lire(float& valeur) {
    return lireReel<float>(valeur, std::strtof);
}
Lu Lecteur::lire(double& valeur) {
    return lireReel<double>(valeur, std::strtod);
}

// finAtteinte has skipped the whitespace and found a byte, so the word is never empty when valeur
// is returned.
Lu Lecteur::lire(std::string& mot) {
    if (finAtteinte()) return Lu::fin;
    std::size_t n = 0;
    while (octet(n) >= 0 && !estBlanc(octet(n))) ++n;
    mot.assign(tampon_, pos_, n);
    avancer(n);
    return Lu::valeur;
}

namespace {

int chiffreHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decoderPourcent(std::string_view texte) {
    std::string clair;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        // Both digits must lie within the text: in "%41" the last index, 2, is below the size 3,
        // and 4 * 16 + 1 gives byte 65, "A". A "%4" at the end is copied as it is.
        if (texte[i] == '%' && i + 2 < texte.size() && chiffreHex(texte[i + 1]) >= 0 &&
            chiffreHex(texte[i + 2]) >= 0) {
            clair += static_cast<char>(chiffreHex(texte[i + 1]) * 16 + chiffreHex(texte[i + 2]));
            // With the loop's own step this passes the whole escape, and the decoded byte is not
            // examined again: "%2541" becomes "%41".
            i += 2;
        } else {
            clair += texte[i];
        }
    }
    return clair;
}

/*
 * Checks and hashes client codes, counts the attempts at them, and turns both tables into text and
 * back. Nothing is kept between calls: the caller holds the records, and does any locking and
 * storing. To check a typed code, reglageDuHache cuts the setting from the stored hash,
 * hacherSelon hashes the code under it, and memesOctets compares the two; compterEssai takes that
 * verdict as correct.
 */
#include "codes.hpp"

#include <crypt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

namespace {

// yescrypt, libxcrypt's default for new passwords; its default cost (0).
constexpr const char* METHODE = "$y$";

// Each line of texte, without its line end; false as soon as lire refuses one.
template <typename Lire>
bool parLignes(std::string_view texte, Lire lire) {
    // An empty text is valid and yields no line.
    while (!texte.empty()) {
        const std::size_t fin = texte.find('\n');
        if (fin == std::string_view::npos) return false;  // a line cut short
        if (!lire(texte.substr(0, fin))) return false;
        texte.remove_prefix(fin + 1);
    }
    return true;
}

template <typename T>
bool nombre(std::string_view s, T& n) {
    // from_chars reports overflow through ec and stops at the first character it cannot use, so
    // 12x is refused because fin falls short of the end.
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && ec == std::errc() && fin == s.data() + s.size();
}

}  // namespace

bool codeAdmis(std::string_view code) {
    return code.size() >= 4 && code.size() <= 8 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int hacherCode(const std::string& code, std::string& hache) {
    char reglage[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: libxcrypt draws them from the system.
    if (crypt_gensalt_rn(METHODE, 0, nullptr, 0, reglage, sizeof reglage) == nullptr)
        return errno != 0 ? errno : EINVAL;
    hache = hacherSelon(code, reglage);
    return hache.empty() ? EINVAL : 0;
}

std::string reglageDuHache(const std::string& hache) {
    const std::size_t fin = hache.rfind('$');
    // Cuts before the last '$': $y$a$b$c gives $y$a$b. With no '$', or only a leading one, there
    // is no setting to return.
    return fin == std::string::npos || fin == 0 ? std::string() : hache.substr(0, fin);
}

std::string hacherSelon(const std::string& code, const std::string& reglage) {
    const auto donnees = std::make_unique<crypt_data>();  // large: not on the stack
    const char* hache = crypt_r(code.c_str(), reglage.c_str(), donnees.get());
    // A failure is a string starting with '*', never a hash.
    if (hache == nullptr || hache[0] == '*') return {};
    return hache;
}

bool memesOctets(std::string_view a, std::string_view b) {
    // Differences are only ever OR-ed in, so unequal lengths stay unequal and the loop has no
    // early exit.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string texteCodes(const std::vector<CodeClient>& codes) {
    std::string texte;
    for (const CodeClient& c : codes) texte += std::to_string(c.numero) + '\t' + c.hache + '\n';
    return texte;
}

bool lireCodes(std::string_view texte, std::vector<CodeClient>& codes) {
    // On false, codes still holds the lines read before the refused one.
    codes.clear();
    return parLignes(texte, [&](std::string_view ligne) {
        const std::size_t tab = ligne.find('\t');
        CodeClient c{0, {}};
        if (tab == std::string_view::npos || !nombre(ligne.substr(0, tab), c.numero)) return false;
        c.hache.assign(ligne.substr(tab + 1));
        // A second tab lands in the hash part, so a line with an extra column is refused here.
        if (c.hache.empty() || c.hache.find_first_of(" \t") != std::string::npos) return false;
        codes.push_back(std::move(c));
        return true;
    });
}

bool codeBloque(const EssaisCode& essais, std::time_t maintenant) {
    return essais.bloqueJusqua > static_cast<long long>(maintenant);
}

IssueCode compterEssai(EssaisCode& essais, bool correct, std::time_t maintenant) {
    // Tested before correct, so even the right code is turned away during a block.
    if (codeBloque(essais, maintenant)) return IssueCode::bloque;
    if (correct) {
        essais.echecs = 0;
        return IssueCode::accepte;
    }
    // The third failure in a row still returns refuse; bloque starts with the next attempt. At
    // maintenant 1000 the block runs to 1300: 1299 is refused, 1300 is not. The count restarts at
    // 0, giving three new tries afterwards.
    if (++essais.echecs >= ESSAIS_CODE) {
        essais.echecs = 0;
        essais.bloqueJusqua = static_cast<long long>(maintenant) + BLOCAGE_CODE_S;
    }
    return IssueCode::refuse;
}

std::string texteEssais(const std::vector<EssaisCode>& essais) {
    std::string texte;
    for (const EssaisCode& e : essais)
        texte += std::to_string(e.numero) + ' ' + std::to_string(e.echecs) + ' ' +
                 std::to_string(e.bloqueJusqua) + '\n';
    return texte;
}

bool lireEssais(std::string_view texte, std::vector<EssaisCode>& essais) {
    essais.clear();
    return parLignes(texte, [&](std::string_view ligne) {
        // Without a first space, a + 1 wraps to 0, which is harmless: the npos tests below come
        // before any substr.
        const std::size_t a = ligne.find(' '), b = ligne.find(' ', a + 1);
        EssaisCode e{0};
        if (a == std::string_view::npos || b == std::string_view::npos ||
            !nombre(ligne.substr(0, a), e.numero) ||
            !nombre(ligne.substr(a + 1, b - a - 1), e.echecs) ||
            !nombre(ligne.substr(b + 1), e.bloqueJusqua))
            return false;
        essais.push_back(e);
        return true;
    });
}

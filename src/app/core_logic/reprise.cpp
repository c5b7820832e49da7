/*
 * Writes a session's unsaved work as plain words and reads it back. texteReprise puts a heading
 * and the date first, then three sections, each a name and a count followed by that many entries;
 * lireReprise walks the same order through Mots, which hands out one word at a time. The two must
 * change together, and a change of layout calls for another ENTETE so that text in the former
 * layout is refused.
 */
#include "reprise.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "table.hpp"

namespace {

constexpr std::string_view ENTETE = "magasin-reprise-1";

// Copying the bytes is the defined way to see a float as an integer; a pointer cast would break
// the aliasing rules. With IEEE floats, 1.0f is written as 1065353216, and depuisBits gives back
// exactly 1.0f.
std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float depuisBits(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The letters must stay distinct, as lireReprise finds the kind by comparing them. '?' stands for
// no kind there, so an entry written with it makes the whole text refused.
constexpr char lettre(OperationClient::Genre genre) {
    switch (genre) {
        case OperationClient::Genre::inscription:
            return 'i';
        case OperationClient::Genre::suppression:
            return 's';
        case OperationClient::Genre::suspension:
            return 'u';
        case OperationClient::Genre::reactivation:
            return 'r';
    }
    return '?';
}

// The words of the text, one after the other; false once one is missing or malformed.
class Mots {
   public:
    // Holds a view, not a copy: the text must outlive this object.
    explicit Mots(std::string_view texte) : reste_(texte) {}
    bool mot(std::string_view& m) {
        const std::size_t debut = reste_.find_first_not_of(" \n");
        if (debut == std::string_view::npos) return false;
        reste_.remove_prefix(debut);
        // The last word may have no separator after it: find_first_of then gives npos, which min
        // brings down to the length left.
        const std::size_t fin = std::min(reste_.find_first_of(" \n"), reste_.size());
        m = reste_.substr(0, fin);
        reste_.remove_prefix(fin);
        return true;
    }
    template <typename T>
    bool nombre(T& n) {
        std::string_view m;
        if (!mot(m)) return false;
        const auto [fin, ec] = std::from_chars(m.data(), m.data() + m.size(), n);
        // The whole word must be the number: "12x" is refused, and so is a value too large for T.
        return ec == std::errc() && fin == m.data() + m.size();
    }
    bool attendu(std::string_view m) {
        std::string_view lu;
        return mot(lu) && lu == m;
    }
    // A count of entries, within the tables' capacity.
    bool compte(std::string_view nom, std::size_t limite, std::size_t& n) {
        // The limit is tested here, before the caller sizes a vector with n, so a damaged count
        // cannot ask for a huge allocation.
        return attendu(nom) && nombre(n) && n <= limite;
    }
    bool fini() const { return reste_.find_first_not_of(" \n") == std::string_view::npos; }

   private:
    std::string_view reste_;
};

bool reel(Mots& mots, float& x) {
    std::uint32_t b = 0;
    if (!mots.nombre(b)) return false;
    x = depuisBits(b);
    return true;
}

}  // namespace

std::string texteReprise(const Reprise& r) {
    std::string t(ENTETE);
    t += "\ndate " + std::to_string(static_cast<long long>(r.date));
    t += "\narticles " + std::to_string(r.articles.size()) + "\n";
    for (const ArticleRepris& a : r.articles)
        t += std::to_string(a.ref) + ' ' + std::to_string(bits(a.poids)) + ' ' +
             std::to_string(bits(a.volume)) + ' ' + std::to_string(bits(a.prix)) + '\n';
    t += "reductions " + std::to_string(r.reductions.size()) + "\n";
    for (const ReductionReprise& p : r.reductions)
        t += std::to_string(p.ref) + ' ' + std::to_string(p.pourcentage) + '\n';
    t += "operations " + std::to_string(r.operations.size()) + "\n";
    for (const OperationClient& o : r.operations)
        t += std::string(1, lettre(o.genre)) + ' ' + std::to_string(o.numClient) + '\n';
    return t;
}

// r is emptied first and then filled along the way, so after a false return it may hold part of
// the text.
bool lireReprise(std::string_view texte, Reprise& r, int tPhysique) {
    r = Reprise();
    Mots mots(texte);
    long long date = 0;
    std::size_t n = 0;
    if (!mots.attendu(ENTETE) || !mots.attendu("date") || !mots.nombre(date) ||
        !mots.compte("articles", static_cast<std::size_t>(tPhysique), n))
        return false;
    r.date = static_cast<std::time_t>(date);
    r.articles.resize(n);
    for (ArticleRepris& a : r.articles)
        if (!mots.nombre(a.ref) || !reel(mots, a.poids) || !reel(mots, a.volume) ||
            !reel(mots, a.prix))
            return false;
    if (!mots.compte("reductions", static_cast<std::size_t>(tPhysique), n)) return false;
    r.reductions.resize(n);
    for (ReductionReprise& p : r.reductions)
        if (!mots.nombre(p.ref) || !mots.nombre(p.pourcentage)) return false;
    // Each dialogue changes one client at most: no session makes more changes than its input.
    if (!mots.compte("operations", std::size_t(1) << 24, n)) return false;
    using Genre = OperationClient::Genre;
    // Grown entry by entry and not resized ahead, since the limit of 16,777,216 is far above what
    // a session is likely to hold.
    for (std::size_t k = 0; k < n; ++k) {
        std::string_view genre;
        int numero = 0;
        if (!mots.mot(genre) || genre.size() != 1 || !mots.nombre(numero)) return false;
        bool connu = false;
        // Goes through lettre in reverse, so the letters are spelled in one place only. A kind
        // added to the enumeration must be listed here too, or its entries are refused.
        for (const Genre g :
             {Genre::inscription, Genre::suppression, Genre::suspension, Genre::reactivation}) {
            if (lettre(g) != genre[0]) continue;
            r.operations.push_back({g, numero});
            connu = true;
        }
        if (!connu) return false;
    }
    // Anything but blanks after the last operation refuses the text.
    return mots.fini();
}

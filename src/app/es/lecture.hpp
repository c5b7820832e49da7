#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// What one read delivered.
enum class Lu {
    valeur,    ///< a value was read
    invalide,  ///< what follows the whitespace is no value; it stays pending
    fin,       ///< nothing but whitespace is left before the end of input
};

/// The value syntax of the whole program, keyboard and data files alike: every read skips
/// whitespace, then takes the longest prefix that forms a value and leaves the rest pending.
class Lecteur {
   public:
    /// Reads from fd; when avantAttente is given, it is called before each blocking read.
    explicit Lecteur(int fd, void (*avantAttente)() = nullptr);
    /// Reads from the given bytes only.
    explicit Lecteur(std::string_view octets);

    /// Optional sign and digits, within the range of int.
    Lu lire(int& valeur);
    /// [sign] digits [(.|,) digits] [(e|E) [sign] digits], at least one mantissa digit, finite.
    Lu lire(float& valeur);
    Lu lire(double& valeur);
    /// The next run of non-whitespace bytes; fails only at the end of input.
    Lu lire(std::string& mot);
    /// Consumes up to and including the next line end, or to the end of input.
    void ignorerLigne();
    /// Skips whitespace; true when the end of input follows.
    bool finAtteinte();
    /// True once reading the descriptor failed (the data read before stays usable).
    bool enErreur() const { return erreur_ != 0; }
    /// The errno of that failed read, else 0.
    int erreurLecture() const { return erreur_; }

   private:
    int octet(std::size_t decalage);  // the byte at that distance ahead, or -1 at the end
    void avancer(std::size_t n) { pos_ += n; }
    bool remplir();
    std::size_t longueurNombre();
    template <typename T>
    Lu lireReel(T& valeur, T (*convertir)(const char*, char**));

    int fd_;
    void (*avantAttente_)();
    std::string tampon_;
    std::size_t pos_ = 0;
    bool finFichier_ = false;
    int erreur_ = 0;
};

/// Reads one record: fin when the input ends cleanly before it, valeur when every field was
/// read, invalide otherwise (a malformed field or a record cut short).
template <typename Premier, typename... Suite>
Lu lireEnregistrement(Lecteur& lecteur, Premier& premier, Suite&... suite) {
    Lu lu = lecteur.lire(premier);
    if (lu != Lu::valeur) return lu;
    return ((lecteur.lire(suite) == Lu::valeur) && ...) ? Lu::valeur : Lu::invalide;
}

/// The text with each %XX (two hex digits, either case) decoded to its byte; a '%' that does
/// not begin such an escape stays as it is.
std::string decoderPourcent(std::string_view texte);

#include "sortie.hpp"

#include <cstdarg>
#include <cstdio>

void erreur(const char* format, ...) {
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void erreurSysteme(const char* appel) {
    std::fflush(stdout);
    std::perror(appel);
}

void ajouterFormat(std::string& texte, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copie;
    va_copy(copie, arguments);
    const int longueur = std::vsnprintf(nullptr, 0, format, copie);
    va_end(copie);
    if (longueur > 0) {
        const std::size_t debut = texte.size();
        texte.resize(debut + static_cast<std::size_t>(longueur) + 1);
        std::vsnprintf(texte.data() + debut, static_cast<std::size_t>(longueur) + 1, format,
                       arguments);
        texte.pop_back();
    }
    va_end(arguments);
}

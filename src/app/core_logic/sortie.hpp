#pragma once

#include <string>

/// Writes on the error stream, after flushing standard output so that a combined
/// transcript keeps the program's order.
[[gnu::format(printf, 1, 2)]] void erreur(const char* format, ...);
/// perror(appel), after flushing standard output.
void erreurSysteme(const char* appel);
/// Appends printf-formatted text to texte.
[[gnu::format(printf, 2, 3)]] void ajouterFormat(std::string& texte, const char* format, ...);

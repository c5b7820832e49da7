#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Makes standard output fully buffered in 64 KiB blocks, and keeps it going when writing
/// fails (a closed pipe, a full device): the dialogue goes on, and at the end one line on the
/// error stream tells the first error.
void installerSortie();

/// While the data lock is held nothing may wait on a terminal or a pipe: from
/// retenirSorties to libererSorties, standard output is not written out and the error
/// stream's texts are kept; libererSorties writes them all, in the program's order.
void retenirSorties();
void libererSorties();

/// Writes on the error stream, after flushing standard output so that a combined
/// transcript keeps the program's order.
[[gnu::format(printf, 1, 2)]] void erreur(const char* format, ...);
/// perror(appel), after flushing standard output.
void erreurSysteme(const char* appel);
/// Appends printf-formatted text to texte.
[[gnu::format(printf, 2, 3)]] void ajouterFormat(std::string& texte, const char* format, ...);

/// Writes every byte of octets to fd, going on after an interrupted write: false, with errno,
/// when a write fails.
bool ecrireTout(int fd, std::string_view octets);

struct Chargement;
/// Tells on the error stream why a load stopped before the end of chemin: the store's own
/// line when it gave one, else a malformed record, or with signalerPlein a record past the
/// capacity ("Tableau plein").
void signalerChargement(const char* chemin, const Chargement& chargement);
/// Tells on the error stream that the former content of each of these files was kept as .bak.
void signalerCopies(const std::vector<std::string>& chemins);
/// Tells on the error stream that a save, done, may not be on disk yet (errno erreur).
void signalerEnregistrementIncertain(int erreur);

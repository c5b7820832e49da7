#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "lecture.hpp"

inline constexpr const char* DOSSIER_DONNEES = "donnee";

/// Replaces the file at chemin by contenu, atomically: a reader sees the old content or the
/// new one, never a mix, and on any failure the old file stays as it was. With
/// conserverAncien, the current content is first kept as chemin.bak (and said so on the
/// error stream). Returns false on failure, with errno telling why.
bool remplacerFichier(const char* chemin, const std::string& contenu, bool conserverAncien,
                      mode_t mode = 0666);

/// Saves a table's file with remplacerFichier, unless the file already holds exactly
/// contenu: a visit that changed nothing writes nothing.
bool enregistrerTable(const char* chemin, const std::string& contenu, bool conserverAncien);

/// Loads the records of a data file: lireUn reads one record, stocker keeps the last one
/// read at the given index. Returns the number stored, or -1 when the file cannot be opened
/// (errno tells why). incomplet tells whether the file holds more than was loaded, so that
/// the next save keeps a copy of it. A malformed record is reported on the error stream;
/// past tPhysique records, signalerPlein writes "Tableau plein", else the stop is silent.
int chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein, bool& incomplet,
                           const std::function<Lu(Lecteur&)>& lireUn,
                           const std::function<void(int)>& stocker);

/// Outcome of taking the lock on the data directory.
enum class Verrou { pris, impossible, occupe };
/// Takes the exclusive lock on the data directory, held until the program ends. Without a
/// data directory (or where the file system has no locks) there is nothing to lock.
Verrou verrouillerDonnees();

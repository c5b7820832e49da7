#pragma once

// Reading the data files: opened without ever blocking, read whole, or record by record with
// the value reader.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "lecture.hpp"

/// What reading a data file gave.
struct Chargement {
    int nombre = 0;          ///< records stored
    int erreur = 0;          ///< errno when the file could not be opened or read, else 0
    bool illisible = false;  ///< reading stopped at a malformed record
    bool plein = false;      ///< a record came past the capacity
    /// The file holds more than was loaded: its next save keeps a copy of it.
    bool incomplet = false;
    /// The store's own error line about this load, written in place of the files' texts
    /// (empty for the files).
    std::string texte;
};

/// Loads the records of a data file: lireUn reads one record, stocker keeps the last one
/// read at the given index. A file that is not a regular file counts as one that cannot be
/// opened (EISDIR for a folder, EINVAL otherwise), and opening it never blocks. A read that
/// fails sets erreur (what was read before stays in nombre). Past tPhysique records the load
/// stops; with signalerPlein one more record is read first, to tell a full file from a
/// longer one.
Chargement chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein,
                                  const std::function<Lu(Lecteur&)>& lireUn,
                                  const std::function<void(int)>& stocker);

/// Loads records as chargerEnregistrements does, from the bytes of a file already read.
Chargement chargerOctets(std::string_view octets, int tPhysique, bool signalerPlein,
                         const std::function<Lu(Lecteur&)>& lireUn,
                         const std::function<void(int)>& stocker);

/// Opens a data file for reading as chargerEnregistrements does: -1 with errno on failure.
int ouvrirDonnee(const char* chemin);
/// Reads a whole file opened with ouvrirDonnee: 0, or the errno of the call that failed.
int lireFichier(const std::string& chemin, std::string& contenu);

/// The errno that tells a file that is not a regular one: EISDIR for a folder, else EINVAL.
int erreurNonReguliere(const struct stat& etat);

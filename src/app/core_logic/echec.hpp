#pragma once

#include <string>

/// The table a store's failure concerns: the dialogue writes that table's failure message.
enum class TableEnCause { aucune, articles, clients, reductions };

/// A store's failure, as data that the dialogue turns into its texts: an errno-like code, the
/// table it concerns, and the store's own error line, written before the dialogue's failure
/// text (empty: the dialogue writes the table's message with the system's text for the code).
struct Echec {
    int erreur = 0;
    TableEnCause table = TableEnCause::aucune;
    std::string texte;
    explicit operator bool() const { return erreur != 0; }
};

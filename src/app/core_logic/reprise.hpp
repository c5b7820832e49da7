#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"

/// A manager's work not saved yet, kept aside after each change that alters a table so that a
/// session killed (a closed terminal, Ctrl-C) loses none of it: donnee/.reprise on files, a row
/// on a base (FICHIER_REPRISE). Removed by a successful save (choice 14) and at the end of
/// input.

struct ArticleRepris {
    int ref;
    float poids, volume, prix;
};
struct ReductionReprise {
    int ref, pourcentage;
};
/// The articles and reductions as the session had them, and the changes it made to the
/// register (replayed at its save as they are at any save).
struct Reprise {
    std::time_t date = 0;  ///< when it was kept aside, the last change
    std::vector<ArticleRepris> articles;
    std::vector<ReductionReprise> reductions;
    std::vector<OperationClient> operations;
};

/// The text kept aside; figures as their exact bits, so that the session's own prices come
/// back, not their two-decimal spelling.
std::string texteReprise(const Reprise& reprise);
/// Reads what texteReprise wrote: false when the text is not one whole, or holds more
/// articles or reductions than tables of tPhysique entries (then reprise is not to be used).
bool lireReprise(std::string_view texte, Reprise& reprise, int tPhysique);

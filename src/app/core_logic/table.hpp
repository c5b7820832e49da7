#pragma once

/// Capacity of every table of the program.
inline constexpr int CAPACITE = 100;

/// Removes entry index from parallel columns: every later entry moves down one place.
template <typename... Colonne>
void retirerEntree(int index, int& tLogique, Colonne*... colonnes) {
    for (int i = index; i + 1 < tLogique; ++i) ((colonnes[i] = colonnes[i + 1]), ...);
    --tLogique;
}

#pragma once

/// Capacity of every table of the program.
inline constexpr int CAPACITE = 100;
/// The largest weight, volume or price that the dialogues accept for an article, and for
/// each total of a cart line: far enough from the end of single precision that no total,
/// credit or balance the program computes and saves can overflow.
inline constexpr float FIGURE_MAX = 1000000;

/// Removes entry index from parallel columns: every later entry moves down one place.
template <typename... Colonne>
void retirerEntree(int index, int& tLogique, Colonne*... colonnes) {
    for (int i = index; i + 1 < tLogique; ++i) ((colonnes[i] = colonnes[i + 1]), ...);
    --tLogique;
}

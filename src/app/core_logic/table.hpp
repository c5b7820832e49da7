#pragma once

#include <cstddef>
#include <memory>

/// Capacity of every table when the shop's settings do not raise it.
inline constexpr int CAPACITE = 100;
/// The largest capacity the settings may give the tables.
inline constexpr int CAPACITE_MAX = 1000000;

/// One column of a table, allocated once at the table's capacity. Like the fixed array it
/// stands for, its entries start uninitialised, so that pages past the entries in use cost
/// no memory; it converts to the pointer that every operation takes.
template <typename T>
class Colonne {
   public:
    Colonne() = default;
    explicit Colonne(int tPhysique)
        : valeurs_(std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(tPhysique))) {}
    operator T*() const { return valeurs_.get(); }

   private:
    std::unique_ptr<T[]> valeurs_;
};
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

#pragma once

#include <functional>
#include <initializer_list>
#include <string>

/// How a refused value is reported before the value is asked again.
enum class Style {
    ligne,   ///< the error text as a line, then the rest of the input line discarded
    invite,  ///< the rest of the input line discarded, then the error text as the new prompt
    texte,   ///< the error text, then the rest of the input line discarded
};

/// Reads a value from standard input: false when none stands there (it stays pending).
/// At the end of input the program ends, without saving.
bool lire(int& valeur);
bool lire(float& valeur);
bool lire(double& valeur);
/// The next word of standard input.
std::string lireMot();
/// Writes invite, then reads the next word, not echoed when standard input is a terminal.
/// After a stop (Ctrl-Z) and resume, invite is written again on a new line and the word is
/// read from its start.
std::string lireMotSecret(const char* invite = "");
/// Discards standard input up to and including the next line end.
void ignorerLigne();
/// Ends the program at the end of input: a line end, the notice, status 0 (or the one set
/// by statutFinEntree), nothing saved.
[[noreturn]] void finEntree();
/// The exit status of finEntree: a command that the end of input leaves undone fails.
void statutFinEntree(int statut);
/// What finEntree does before the program ends (an empty function: nothing).
void avantFinEntree(std::function<void()> action);

/// Reports a refused value with texte, in the given style.
void signaler(const char* texte, Style style);

struct Echec;
/// Writes what a store's failure says on the error stream: the store's own error line, or
/// else the failure message of the table it concerns with the system's text for its code.
void signalerEchec(const Echec& echec);

/// Writes each text as a line.
void ecrireLignes(std::initializer_list<const char*> lignes);
/// The head shared by both menus: a line end, the greeting box, the top of the menu box.
void ecrireEnteteMenu();
/// The bottom of the menu box.
inline constexpr const char* BORD_MENU =
    "+----------------------------------------------------------------+";

/// Reads until accepte (any callable taking a T) accepts a value, reporting every refusal
/// with erreur in the given style.
template <typename T, typename Accepte>
T demander(const Accepte& accepte, const char* erreur, Style style) {
    T valeur{};
    while (!lire(valeur) || !accepte(valeur)) signaler(erreur, style);
    return valeur;
}

// Function objects rather than overloads, so that demander can take them as they are.
inline constexpr auto positif = [](auto valeur) { return valeur > 0; };
inline constexpr auto positifOuNul = [](auto valeur) { return valeur >= 0; };
/// 0 or 1: the answer to a yes-or-no question.
bool ouiNon(int valeur);

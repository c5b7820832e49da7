#include "console.hpp"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lecture.hpp"
#include "sortie.hpp"

namespace {

// The prompt must be on the screen before the program waits for the answer.
void viderSortie() {
    std::fflush(stdout);
}

Lecteur& entree() {
    static Lecteur lecteur(STDIN_FILENO, viderSortie);
    return lecteur;
}

template <typename T>
bool lireValeur(T& valeur) {
    const Lu lu = entree().lire(valeur);
    if (lu == Lu::fin) finEntree();
    return lu == Lu::valeur;
}

// The terminal's settings while echo is off, to restore them if a signal ends the program.
termios terminalAvecEcho;

void restaurerEcho() {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalAvecEcho);
}

void restaurerEchoPuisMourir(int signal) {
    restaurerEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int SIGNAUX_FATALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

bool lire(int& valeur) {
    return lireValeur(valeur);
}
bool lire(float& valeur) {
    return lireValeur(valeur);
}
bool lire(double& valeur) {
    return lireValeur(valeur);
}

std::string lireMot() {
    std::string mot;
    lireValeur(mot);
    return mot;
}

std::string lireMotSecret() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminalAvecEcho) != 0) return lireMot();
    termios sansEcho = terminalAvecEcho;
    sansEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (int s : SIGNAUX_FATALS) std::signal(s, restaurerEchoPuisMourir);
    tcsetattr(STDIN_FILENO, TCSANOW, &sansEcho);
    std::string mot;
    const Lu lu = entree().lire(mot);
    restaurerEcho();
    for (int s : SIGNAUX_FATALS) std::signal(s, SIG_DFL);
    if (lu == Lu::fin) finEntree();
    std::fputc('\n', stdout);  // the line end that the terminal did not echo
    return mot;
}

void ignorerLigne() {
    entree().ignorerLigne();
}

void finEntree() {
    std::fputc('\n', stdout);
    erreur("Fin de l'entrée : le programme s'arrête sans enregistrer.\n");
    std::exit(0);
}

void signaler(const char* texte, Style style) {
    switch (style) {
        case Style::ligne:
            std::puts(texte);
            ignorerLigne();
            break;
        case Style::invite:
            ignorerLigne();
            std::fputs(texte, stdout);
            break;
        case Style::texte:
            std::fputs(texte, stdout);
            ignorerLigne();
            break;
    }
}

void ecrireLignes(std::initializer_list<const char*> lignes) {
    for (const char* ligne : lignes) std::puts(ligne);
}

void ecrireEnteteMenu() {
    std::fputc('\n', stdout);
    ecrireLignes({"+-------------+", "|| Bonjour ! ||", "+-------------+", "", BORD_MENU,
                  "|| Que voulez-vous faire ?\t\t\t\t\t||"});
}

bool ouiNon(int valeur) {
    return valeur == 0 || valeur == 1;
}

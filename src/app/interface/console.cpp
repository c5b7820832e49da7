#include "console.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The terminal's settings with echo, to restore them when a signal stops or ends the
// program while echo is off, and without it, to hide the typing again on resuming.
termios terminalAvecEcho, terminalSansEcho;
// The prompt of the hidden read under way, shown again on resuming.
const char* inviteSecrete = "";

// Writes a text from a signal handler, where stdio may not be used.
void ecrireDansUnSignal(const char* texte) {
    for (std::size_t reste = std::strlen(texte); reste > 0;) {
        const ssize_t n = write(STDOUT_FILENO, texte, reste);
        if (n <= 0) return;
        texte += n;
        reste -= static_cast<std::size_t>(n);
    }
}

void restaurerEcho() {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalAvecEcho);
}

void restaurerEchoPuisMourir(int signal) {
    restaurerEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ctrl-Z and the background stops: the shell gets its echo back while the program is
// stopped. Once it resumes the typing is hidden again, and as the terminal dropped what was
// typed before the stop (or would give it with the rest unseen), the prompt is shown again
// and the answer starts afresh.
void suspendreAvecEcho(int signal) {
    const int erreurAvant = errno;
    restaurerEcho();
    std::signal(signal, SIG_DFL);
    sigset_t masque;
    sigemptyset(&masque);
    sigaddset(&masque, signal);
    sigprocmask(SIG_UNBLOCK, &masque, nullptr);
    std::raise(signal);  // stops here until SIGCONT
    std::signal(signal, suspendreAvecEcho);
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalSansEcho);
    tcflush(STDIN_FILENO, TCIFLUSH);
    ecrireDansUnSignal("\n");
    ecrireDansUnSignal(inviteSecrete);
    errno = erreurAvant;
}

int statutEnFin = 0;                // the exit status of finEntree
std::function<void()> actionEnFin;  // what the end of input does first

constexpr int SIGNAUX_FATALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int SIGNAUX_ARRET[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void gererSignaux(void (*fatal)(int), void (*arret)(int)) {
    for (int s : SIGNAUX_FATALS) std::signal(s, fatal);
    for (int s : SIGNAUX_ARRET) std::signal(s, arret);
}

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

std::string lireMotSecret(const char* invite) {
    std::fputs(invite, stdout);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminalAvecEcho) != 0) return lireMot();
    // On the screen now, so that the prompt shown again on resuming comes after it.
    viderSortie();
    inviteSecrete = invite;
    terminalSansEcho = terminalAvecEcho;
    terminalSansEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gererSignaux(restaurerEchoPuisMourir, suspendreAvecEcho);
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalSansEcho);
    std::string mot;
    const Lu lu = entree().lire(mot);
    restaurerEcho();
    gererSignaux(SIG_DFL, SIG_DFL);
    if (lu == Lu::fin) finEntree();
    std::fputc('\n', stdout);  // the line end that the terminal did not echo
    return mot;
}

void ignorerLigne() {
    entree().ignorerLigne();
}

void statutFinEntree(int statut) {
    statutEnFin = statut;
}

void avantFinEntree(std::function<void()> action) {
    actionEnFin = std::move(action);
}

void finEntree() {
    if (actionEnFin) actionEnFin();
    std::fputc('\n', stdout);
    erreur("Fin de l'entrée : le programme s'arrête sans enregistrer.\n");
    std::exit(statutEnFin);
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

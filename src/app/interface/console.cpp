#include "console.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "client.hpp"
#include "echec.hpp"
#include "lecture.hpp"
#include "responsable.hpp"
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

// The dispositions the hidden read found, restored after it: a signal the run inherited
// ignored (a kiosk launcher ignoring Ctrl-Z) stays ignored, during the read as well.
struct sigaction heriteesFatals[std::size(SIGNAUX_FATALS)], heriteesArret[std::size(SIGNAUX_ARRET)];

void prendreSignal(int signal, void (*gestion)(int), struct sigaction& heritee) {
    sigaction(signal, nullptr, &heritee);
    if (heritee.sa_handler != SIG_IGN) std::signal(signal, gestion);
}

void gererSignaux(void (*fatal)(int), void (*arret)(int)) {
    for (std::size_t i = 0; i < std::size(SIGNAUX_FATALS); ++i)
        prendreSignal(SIGNAUX_FATALS[i], fatal, heriteesFatals[i]);
    for (std::size_t i = 0; i < std::size(SIGNAUX_ARRET); ++i)
        prendreSignal(SIGNAUX_ARRET[i], arret, heriteesArret[i]);
}

void restaurerSignaux() {
    for (std::size_t i = 0; i < std::size(SIGNAUX_FATALS); ++i)
        sigaction(SIGNAUX_FATALS[i], &heriteesFatals[i], nullptr);
    for (std::size_t i = 0; i < std::size(SIGNAUX_ARRET); ++i)
        sigaction(SIGNAUX_ARRET[i], &heriteesArret[i], nullptr);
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
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminalAvecEcho) != 0) {
        std::fputs(invite, stdout);
        return lireMot();
    }
    // What came before is on the screen, so that a stop from now on shows it before the
    // prompt it writes again.
    viderSortie();
    inviteSecrete = "";
    terminalSansEcho = terminalAvecEcho;
    terminalSansEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gererSignaux(restaurerEchoPuisMourir, suspendreAvecEcho);
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalSansEcho);
    // Echo is off before the prompt shows, so that nothing typed as soon as it appears is
    // echoed; from here on a stop shows the prompt again.
    std::fputs(invite, stdout);
    viderSortie();
    inviteSecrete = invite;
    std::string mot;
    const Lu lu = entree().lire(mot);
    restaurerEcho();
    restaurerSignaux();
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

void signalerEchec(const Echec& echec) {
    if (!echec.texte.empty()) {
        erreur("%s", echec.texte.c_str());
        return;
    }
    errno = echec.erreur;
    switch (echec.table) {
        case TableEnCause::articles:
            signalerEchecArticles();
            break;
        case TableEnCause::reductions:
            signalerEchecReduc();
            break;
        case TableEnCause::clients:
        case TableEnCause::aucune:
            signalerEchecClients();
            break;
    }
}

#include "boutique.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "fichier.hpp"
#include "reglages.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "verrou.hpp"

namespace {

std::string joindre(const std::string& dossier, const std::string& nom) {
    return !dossier.empty() && dossier.back() == '/' ? dossier + nom : dossier + "/" + nom;
}

// The signal that asked the run to end while a folder was being written, else 0.
volatile std::sig_atomic_t signalRecu = 0;

void noterSignal(int signal) {
    signalRecu = signal;
}

// While a folder is being written, the signals that end a run (but those the run inherited
// ignored) only take note, so that the partial folder goes before the run ends by them: on
// leaving, the dispositions are restored and the signal noted, if any, raised again.
class FinsRetenues {
   public:
    FinsRetenues() {
        struct sigaction action {};
        action.sa_handler = noterSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(SIGNAUX); ++i) {
            sigaction(SIGNAUX[i], nullptr, &avant_[i]);
            if (avant_[i].sa_handler != SIG_IGN) sigaction(SIGNAUX[i], &action, nullptr);
        }
    }
    ~FinsRetenues() {
        for (std::size_t i = 0; i < std::size(SIGNAUX); ++i)
            sigaction(SIGNAUX[i], &avant_[i], nullptr);
        if (const int signal = signalRecu) raise(signal);
    }
    FinsRetenues(const FinsRetenues&) = delete;
    FinsRetenues& operator=(const FinsRetenues&) = delete;

   private:
    static constexpr int SIGNAUX[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction avant_[std::size(SIGNAUX)]{};
};

// Bytes written per call, so that a signal noted meanwhile is seen within a few milliseconds.
constexpr std::size_t TRANCHE = 1 << 20;

// A new file holding contenu with exactly this mode, flushed to disk and closed.
int ecrireFichierNeuf(const std::string& chemin, const std::string& contenu, mode_t mode) {
    const int fd = open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int erreur = fchmod(fd, mode) == 0 ? 0 : errno;
    for (std::size_t ecrit = 0; erreur == 0 && ecrit < contenu.size();) {
        if (signalRecu != 0) {
            erreur = EINTR;
            break;
        }
        const ssize_t n =
            write(fd, contenu.data() + ecrit, std::min(TRANCHE, contenu.size() - ecrit));
        if (n >= 0)
            ecrit += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            erreur = errno;
    }
    if (erreur == 0 && fsync(fd) != 0) erreur = errno;
    if (close(fd) != 0 && erreur == 0) erreur = errno;
    return erreur;
}

void retirerDossier(const std::string& dossier, const std::vector<FichierCopie>& fichiers) {
    for (const FichierCopie& fichier : fichiers) unlink(joindre(dossier, fichier.nom).c_str());
    rmdir(dossier.c_str());
}

int renommerSansRemplacer(const std::string& ancien, const std::string& nouveau) {
    if (renameat2(AT_FDCWD, ancien.c_str(), AT_FDCWD, nouveau.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag (some network ones): check, then rename, which
    // refuses a file or a folder that is not empty anyway.
    struct stat etat {};
    if (lstat(nouveau.c_str(), &etat) == 0) return EEXIST;
    return rename(ancien.c_str(), nouveau.c_str()) == 0 ? 0 : errno;
}

// The sales ledger, only ever appended to: under the lock it is opened and its size read;
// its bytes up to that size are read once the lock is released, so that no till waits for
// them, and they are whole.
struct CopieDifferee {
    std::size_t index;  // in the files read
    int fd;
    off_t taille;
};

bool estLeJournalDesVentes(const std::string& nom) {
    return std::string(DOSSIER_DONNEES) + "/" + nom == FICHIER_VENTES;
}

// Opens the ledger for a copy after the lock: 0, or the errno.
int differerCopie(const std::string& chemin, std::size_t index, CopieDifferee& copie) {
    const int fd = ouvrirDonnee(chemin.c_str());
    if (fd < 0) return errno;
    struct stat etat {};
    if (fstat(fd, &etat) != 0) {
        const int erreur = errno;
        close(fd);
        return erreur;
    }
    copie = {index, fd, etat.st_size};
    return 0;
}

// Reads the first copie.taille bytes: 0, or the errno (EIO when the file is shorter now).
int lireDifferee(const CopieDifferee& copie, std::string& contenu) {
    contenu.resize(static_cast<std::size_t>(copie.taille));
    for (std::size_t lu = 0; lu < contenu.size();) {
        const ssize_t n = pread(copie.fd, contenu.data() + lu,
                                std::min(TRANCHE, contenu.size() - lu), static_cast<off_t>(lu));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        lu += static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads every file of donnee/ but the program's own, sorted by name; other kinds of
// entries (folders, FIFOs) are no data and are left out. The ledger is only opened (see
// CopieDifferee).
int lireDonnees(std::vector<FichierCopie>& fichiers, std::string& fautif,
                std::vector<CopieDifferee>& differees) {
    DIR* dossier = opendir(DOSSIER_DONNEES);
    if (dossier == nullptr) {
        fautif = DOSSIER_DONNEES;
        return errno;
    }
    int erreur = 0;
    for (;;) {
        errno = 0;
        const dirent* entree = readdir(dossier);
        if (entree == nullptr) {
            if ((erreur = errno) != 0) fautif = DOSSIER_DONNEES;
            break;
        }
        if (entree->d_name[0] == '.') continue;
        const std::string chemin = joindre(DOSSIER_DONNEES, entree->d_name);
        struct stat etat {};
        const int inaccessible = stat(chemin.c_str(), &etat) == 0 ? 0 : errno;
        if (inaccessible == 0 && !S_ISREG(etat.st_mode)) continue;
        FichierCopie fichier{entree->d_name, "", etat.st_mode & 07777};
        CopieDifferee differee{};
        erreur = inaccessible != 0 ? inaccessible
                 : estLeJournalDesVentes(fichier.nom)
                     ? differerCopie(chemin, fichiers.size(), differee)
                     : lireFichier(chemin, fichier.contenu);
        if (erreur != 0) {
            fautif = chemin;
            break;
        }
        if (estLeJournalDesVentes(fichier.nom)) differees.push_back(differee);
        fichiers.push_back(std::move(fichier));
    }
    closedir(dossier);
    return erreur;
}

// Reads what lireDonnees left for after the lock unless it failed (erreur), closing each, then
// sorts the files by name. Returns erreur, or the errno of a failed read.
int lireDifferees(std::vector<FichierCopie>& fichiers, const std::vector<CopieDifferee>& differees,
                  int erreur, std::string& fautif) {
    for (const CopieDifferee& copie : differees) {
        if (erreur == 0 && (erreur = lireDifferee(copie, fichiers[copie.index].contenu)) != 0)
            fautif = joindre(DOSSIER_DONNEES, fichiers[copie.index].nom);
        close(copie.fd);  // only read: its close loses nothing
    }
    std::sort(fichiers.begin(), fichiers.end(),
              [](const FichierCopie& a, const FichierCopie& b) { return a.nom < b.nom; });
    return erreur;
}

std::string nomDeSauvegarde() {
    const std::time_t maintenant = std::time(nullptr);
    std::tm local{};
    localtime_r(&maintenant, &local);
    char nom[64];
    std::strftime(nom, sizeof nom, "magasin-%Y%m%d-%H%M%S", &local);
    return nom;
}

}  // namespace

int ecrireDossier(const std::string& parent, const std::string& nom,
                  const std::vector<FichierCopie>& fichiers, mode_t modeDossier) {
    const std::string cible = joindre(parent, nom);
    struct stat etat {};
    if (lstat(cible.c_str(), &etat) == 0) return EEXIST;
    const FinsRetenues fins;  // a kill removes the partial folder first
    std::string temporaire = joindre(parent, "." + nom + ".magasin-XXXXXX");
    if (mkdtemp(temporaire.data()) == nullptr) return errno;
    int erreur = 0;
    for (const FichierCopie& fichier : fichiers) {
        erreur = ecrireFichierNeuf(joindre(temporaire, fichier.nom), fichier.contenu, fichier.mode);
        if (erreur == 0 && signalRecu != 0) erreur = EINTR;
        if (erreur != 0) break;
    }
    // A folder made in a setgid folder inherits its bit, as with mkdir: chmod must keep it.
    if (erreur == 0 && stat(temporaire.c_str(), &etat) != 0) erreur = errno;
    if (erreur == 0 && chmod(temporaire.c_str(), modeDossier | (etat.st_mode & S_ISGID)) != 0)
        erreur = errno;
    if (erreur == 0) erreur = synchroniserDossier(temporaire);
    if (erreur == 0 && signalRecu != 0) erreur = EINTR;
    if (erreur == 0) erreur = renommerSansRemplacer(temporaire, cible);
    if (erreur != 0) {
        retirerDossier(temporaire, fichiers);
        return erreur;
    }
    // Not durable until its parent is: else it goes, as after any failure.
    erreur = synchroniserDossier(parent);
    if (erreur != 0) retirerDossier(cible, fichiers);
    return erreur;
}

bool motDePasseAdmis(const std::string& mdp) {
    return !mdp.empty() && mdp.size() <= LONGUEUR_MAX_MDP &&
           std::all_of(mdp.begin(), mdp.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

int decalageAuHasard(int& decalage) {
    unsigned char hasard = 0;
    if (getrandom(&hasard, 1, 0) != 1) return errno;
    decalage = 1 + hasard % 25;
    return 0;
}

int creerDonnees(const std::string& mdpStocke) {
    const mode_t masque = masqueCourant();
    const mode_t modeTable = 0666 & ~masque;
    // The cipher only hides the password from a glance: its file is the owner's alone.
    const std::vector<FichierCopie> fichiers = {
        {"articles.txt", "", modeTable},
        {"client.txt", "", modeTable},
        {"promotion.txt", "", modeTable},
        {"mdp.txt", mdpStocke, 0600},
        {"boutique.txt", texteReglagesInitial(), modeTable},
    };
    return ecrireDossier(".", DOSSIER_DONNEES, fichiers, 0777 & ~masque);
}

Sauvegarde sauvegarderDonnees(const std::string& cible) {
    Sauvegarde sauvegarde;
    struct stat etat {};
    sauvegarde.fichier = DOSSIER_DONNEES;
    if (cible.empty()) {
        sauvegarde.fichier = cible;
        sauvegarde.erreur = ENOENT;  // as for any path that names nothing
        return sauvegarde;
    }
    if (stat(DOSSIER_DONNEES, &etat) != 0)
        sauvegarde.erreur = errno;
    else if (!S_ISDIR(etat.st_mode))
        sauvegarde.erreur = ENOTDIR;
    else
        sauvegarde.erreur = ouvrirDonnees();
    if (sauvegarde.erreur != 0) return sauvegarde;
    std::vector<FichierCopie> fichiers;
    std::vector<CopieDifferee> differees;
    {
        const VerrouDonnees verrou;
        sauvegarde.erreur = verrou.erreur();
        if (sauvegarde.erreur == 0)
            sauvegarde.erreur = lireDonnees(fichiers, sauvegarde.fichier, differees);
    }
    sauvegarde.erreur = lireDifferees(fichiers, differees, sauvegarde.erreur, sauvegarde.fichier);
    if (sauvegarde.erreur != 0) return sauvegarde;
    const std::string nom = nomDeSauvegarde();
    // Told as an absolute path: the folder given with -C is not where the user stands.
    char ici[PATH_MAX];
    const bool relatif = cible[0] != '/' && getcwd(ici, sizeof ici) != nullptr;
    sauvegarde.fichier = joindre(relatif ? joindre(ici, cible) : cible, nom);
    sauvegarde.erreur = ecrireDossier(cible, nom, fichiers, etat.st_mode & 07777);
    if (sauvegarde.erreur == 0) sauvegarde.chemin = sauvegarde.fichier;
    return sauvegarde;
}

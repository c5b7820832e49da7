#include "fichier.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Every temporary file of a save is named ".<file>.magasin-XXXXXX" beside the file it
// stands for, so that a leftover is recognised for sure and nothing else is ever touched.
constexpr const char* MARQUE_TEMPORAIRE = ".magasin-";
constexpr std::size_t LONGUEUR_SUFFIXE = 6;
constexpr const char* ENTETE_JOURNAL = "magasin-journal-1";
constexpr const char* FIN_JOURNAL = "fin";

std::string dossierDe(const std::string& chemin) {
    const auto barre = chemin.rfind('/');
    return barre == std::string::npos ? "." : chemin.substr(0, barre);
}

std::string nomDe(const std::string& chemin) {
    const auto barre = chemin.rfind('/');
    return barre == std::string::npos ? chemin : chemin.substr(barre + 1);
}

// A file's name as its temporaries carry it: without its leading dots.
std::string sansPoints(const std::string& nom) {
    const auto debut = nom.find_first_not_of('.');
    return debut == std::string::npos ? nom : nom.substr(debut);
}

// ".client.txt.magasin-", the start of every temporary name of that file.
std::string prefixeTemporaire(const std::string& nom) {
    return "." + sansPoints(nom) + MARQUE_TEMPORAIRE;
}

// The name, without leading dots, of the file that nom is a temporary of ("client.txt" for
// ".client.txt.magasin-Ab3dE6"); empty when nom is not one of the program's temporaries.
std::string fichierDuTemporaire(const std::string& nom) {
    const auto marque = nom.rfind(MARQUE_TEMPORAIRE);
    if (nom.size() < 2 || nom[0] != '.' || marque == std::string::npos || marque < 2 ||
        nom.size() != marque + std::strlen(MARQUE_TEMPORAIRE) + LONGUEUR_SUFFIXE)
        return "";
    for (std::size_t i = nom.size() - LONGUEUR_SUFFIXE; i < nom.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(nom[i]))) return "";
    return nom.substr(1, marque - 1);
}

bool estTemporaireDe(const std::string& nom, const std::string& fichier) {
    const std::string de = fichierDuTemporaire(nom);
    return !de.empty() && de == sansPoints(fichier);
}

// A waiting visit's file, ".cagnotte-<number>", its number through numClient.
bool estDemande(const std::string& nom, int& numClient) {
    const std::string prefixe = nomDe(PREFIXE_DEMANDE);
    if (nom.compare(0, prefixe.size(), prefixe) != 0) return false;
    const char* debut = nom.c_str() + prefixe.size();
    const char* fin = nom.c_str() + nom.size();
    if (debut == fin || *debut == '+') return false;
    const auto [arret, ec] = std::from_chars(debut, fin, numClient);
    return ec == std::errc() && arret == fin;
}

std::string nomTemporaire(const std::string& cible) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char hasard[LONGUEUR_SUFFIXE];
    if (getrandom(hasard, sizeof hasard, 0) != static_cast<ssize_t>(sizeof hasard)) {
        static unsigned compteur = 0;
        const unsigned graine = static_cast<unsigned>(getpid()) * 2654435761u + ++compteur;
        for (std::size_t i = 0; i < sizeof hasard; ++i)
            hasard[i] = static_cast<unsigned char>(graine >> (i * 5));
    }
    std::string nom = dossierDe(cible) + "/" + prefixeTemporaire(nomDe(cible));
    for (unsigned char octet : hasard) nom += ALPHABET[octet % (sizeof ALPHABET - 1)];
    return nom;
}

// The file that chemin names once symbolic links are followed; it may not exist yet.
std::string cheminReel(std::string chemin) {
    for (int sauts = 0; sauts < 40; ++sauts) {
        char lien[PATH_MAX];
        const ssize_t n = readlink(chemin.c_str(), lien, sizeof lien);
        if (n < 0 || static_cast<std::size_t>(n) == sizeof lien) break;
        const std::string suite(lien, static_cast<std::size_t>(n));
        chemin = suite[0] == '/' ? suite : dossierDe(chemin) + "/" + suite;
    }
    return chemin;
}

mode_t masqueCourant() {
    const mode_t masque = umask(0);
    umask(masque);
    return masque;
}

int erreurNonReguliere(const struct stat& etat) {
    return S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
}

bool ecrireTout(int fd, const std::string& contenu) {
    std::size_t ecrit = 0;
    while (ecrit < contenu.size()) {
        const ssize_t n = write(fd, contenu.data() + ecrit, contenu.size() - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        ecrit += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int lireFichier(const std::string& chemin, std::string& contenu) {
    const int fd = ouvrirDonnee(chemin.c_str());
    if (fd < 0) return errno;
    char bloc[1 << 16];
    ssize_t n;
    while ((n = read(fd, bloc, sizeof bloc)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) contenu.append(bloc, static_cast<std::size_t>(n));
    const int erreur = n < 0 ? errno : 0;
    close(fd);
    return erreur;
}

int ecrirePassager(const std::string& chemin, const std::string& contenu) {
    const int fd =
        open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int erreur = ecrireTout(fd, contenu) ? 0 : errno;
    if (close(fd) != 0 && erreur == 0) erreur = errno;
    if (erreur != 0) unlink(chemin.c_str());
    return erreur;
}

namespace {

// Makes a rename or an unlink in dossier durable.
int synchroniserDossier(const std::string& dossier) {
    const int fd = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int erreur = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return erreur;
}

struct Proprietes {
    mode_t mode;
    gid_t groupe;
    bool garderGroupe;
    bool durable = true;  // flushed to disk before it is closed
};

// Writes contenu to a new temporary file for cible: written, flushed to disk, closed.
int ecrireTemporaire(const std::string& cible, const std::string& contenu,
                     const Proprietes& proprietes, std::string& nom) {
    int fd;
    do {
        nom = nomTemporaire(cible);
        fd = open(nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) return nom.clear(), errno;
    // The group first: changing it may clear mode bits. A group the process may not set
    // is left as it comes.
    if (proprietes.garderGroupe && fchown(fd, static_cast<uid_t>(-1), proprietes.groupe) != 0)
        errno = 0;
    bool reussi = fchmod(fd, proprietes.mode) == 0 && ecrireTout(fd, contenu) &&
                  (!proprietes.durable || fsync(fd) == 0);
    int erreur = reussi ? 0 : errno;
    if (close(fd) != 0 && reussi) erreur = errno;
    if (erreur != 0) {
        unlink(nom.c_str());
        nom.clear();
    }
    return erreur;
}

// Keeps the current content of source under a temporary name for cible: a hard link where
// the file system has them, else a copy with the same mode and group.
int garderCopie(const std::string& source, const std::string& cible, std::string& nom) {
    for (;;) {
        nom = nomTemporaire(cible);
        if (link(source.c_str(), nom.c_str()) == 0) return 0;
        if (errno != EEXIST) break;
    }
    struct stat etat {};
    if (stat(source.c_str(), &etat) != 0) return nom.clear(), errno;
    std::string contenu;
    if (const int erreur = lireFichier(source, contenu)) return nom.clear(), erreur;
    return ecrireTemporaire(cible, contenu,
                            {static_cast<mode_t>(etat.st_mode & 0777), etat.st_gid, true}, nom);
}

void retirer(std::string& nom) {
    if (!nom.empty()) unlink(nom.c_str());
    nom.clear();
}

// The journal lists, for each file, its staged content, its kept content and itself,
// separated by NUL bytes, between a head and an end mark.
std::string texteJournal(const std::vector<std::string>& champs) {
    std::string texte = ENTETE_JOURNAL;
    texte += '\0';
    for (const std::string& champ : champs) texte += champ + '\0';
    texte += FIN_JOURNAL;
    texte += '\0';
    return texte;
}

// The (new, kept, target) triples of a journal; false when it is not a whole journal of
// this program whose temporary files all stand beside their targets.
bool lireJournal(const std::string& texte, std::vector<std::string>& champs) {
    std::size_t debut = 0;
    std::vector<std::string> morceaux;
    for (std::size_t fin; (fin = texte.find('\0', debut)) != std::string::npos; debut = fin + 1)
        morceaux.push_back(texte.substr(debut, fin - debut));
    if (debut != texte.size() || morceaux.size() < 2 || morceaux.front() != ENTETE_JOURNAL ||
        morceaux.back() != FIN_JOURNAL || (morceaux.size() - 2) % 3 != 0)
        return false;
    champs.assign(morceaux.begin() + 1, morceaux.end() - 1);
    for (std::size_t i = 0; i < champs.size(); i += 3) {
        const std::string& cible = champs[i + 2];
        for (const std::string* temporaire : {&champs[i], &champs[i + 1]})
            if (!temporaire->empty() && (dossierDe(*temporaire) != dossierDe(cible) ||
                                         !estTemporaireDe(nomDe(*temporaire), nomDe(cible))))
                return false;
    }
    return true;
}

int synchroniserDossiers(const std::set<std::string>& dossiers) {
    int erreur = 0;
    for (const std::string& dossier : dossiers)
        if (const int e = synchroniserDossier(dossier); e != 0 && erreur == 0) erreur = e;
    return erreur;
}

// Removes the temporary files that an interrupted save left beside the given files, and
// beside waiting visits' files.
void retirerTemporaires(const std::string& dossier, const std::set<std::string>& fichiers) {
    DIR* flux = opendir(dossier.c_str());
    if (flux == nullptr) return;
    std::vector<std::string> restes;
    while (const dirent* entree = readdir(flux)) {
        const std::string de = fichierDuTemporaire(entree->d_name);
        int numClient;
        if (!de.empty() && (fichiers.count(de) != 0 || estDemande("." + de, numClient)))
            restes.push_back(entree->d_name);
    }
    closedir(flux);
    for (const std::string& reste : restes) unlink((dossier + "/" + reste).c_str());
}

}  // namespace

std::vector<int> demandesEnAttente() {
    std::vector<int> numeros;
    DIR* flux = opendir(DOSSIER_DONNEES);
    if (flux == nullptr) return numeros;
    while (const dirent* entree = readdir(flux)) {
        int numClient;
        if (estDemande(entree->d_name, numClient)) numeros.push_back(numClient);
    }
    closedir(flux);
    return numeros;
}

int ouvrirDonnee(const char* chemin) {
    // Non-blocking, so that a FIFO in place of the file cannot hang the program.
    const int fd = open(chemin, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat etat {};
    int erreur = fstat(fd, &etat) != 0 ? errno : 0;
    if (erreur == 0 && !S_ISREG(etat.st_mode)) erreur = erreurNonReguliere(etat);
    if (erreur == 0 && fcntl(fd, F_SETFL, 0) != 0) erreur = errno;
    if (erreur == 0) return fd;
    close(fd);
    errno = erreur;
    return -1;
}

Chargement chargerEnregistrements(const char* chemin, int tPhysique, bool signalerPlein,
                                  const std::function<Lu(Lecteur&)>& lireUn,
                                  const std::function<void(int)>& stocker) {
    Chargement chargement;
    const int fd = ouvrirDonnee(chemin);
    if (fd < 0) {
        chargement.erreur = errno;
        chargement.incomplet = errno != ENOENT;  // a missing file holds nothing to lose
        return chargement;
    }
    Lecteur lecteur(fd);
    int& n = chargement.nombre;
    for (;;) {
        if (n == tPhysique && !signalerPlein) {
            chargement.incomplet = !lecteur.finAtteinte() || lecteur.enErreur();
            break;
        }
        const Lu lu = lireUn(lecteur);
        if (lu == Lu::fin && !lecteur.enErreur()) break;
        if (lu != Lu::valeur) {
            chargement.illisible = chargement.incomplet = true;
            break;
        }
        if (n == tPhysique) {
            chargement.plein = chargement.incomplet = true;
            break;
        }
        stocker(n++);
    }
    close(fd);
    return chargement;
}

Transaction::~Transaction() {
    for (Remplacement& r : remplacements_) {
        retirer(r.nouveau);
        retirer(r.ancien);
    }
    synchroniser();
}

void Transaction::synchroniser() {
    // The new files are in place already; this makes their last rename durable.
    synchroniserDossiers(aSynchroniser_);
    aSynchroniser_.clear();
}

int Transaction::preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                          Droits droits, void (*signaler)()) {
    return preparerFichier(chemin, contenu, conserverAncien, droits, signaler, true);
}

int Transaction::preparerPassager(const char* chemin, const std::string& contenu) {
    return preparerFichier(chemin, contenu, false, Droits::conserves, nullptr, false);
}

int Transaction::preparerFichier(const char* chemin, const std::string& contenu,
                                 bool conserverAncien, Droits droits, void (*signaler)(),
                                 bool durable) {
    Remplacement r{"", "", cheminReel(chemin), signaler, ""};
    struct stat etat {};
    const bool existe = stat(r.cible.c_str(), &etat) == 0;
    if (!existe && errno != ENOENT) return errno;
    if (existe && !S_ISREG(etat.st_mode)) return erreurNonReguliere(etat);
    const mode_t modeVoulu = droits == Droits::prive ? 0600
                             : existe                ? etat.st_mode & 0777
                                                     : 0666 & ~masqueCourant();
    if (existe && !conserverAncien && (etat.st_mode & 0777) == modeVoulu) {
        std::string actuel;
        if (lireFichier(r.cible, actuel) == 0 && actuel == contenu) return 0;
    }
    Remplacement copie{"", "", cheminReel(std::string(chemin) + ".bak"), signaler, chemin};
    if (conserverAncien && existe)
        if (const int erreur = garderCopie(r.cible, copie.cible, copie.nouveau)) return erreur;
    const Proprietes proprietes{modeVoulu, etat.st_gid, existe && droits == Droits::conserves,
                                durable};
    if (const int erreur = ecrireTemporaire(r.cible, contenu, proprietes, r.nouveau)) {
        retirer(copie.nouveau);
        return erreur;
    }
    if (!copie.nouveau.empty()) remplacements_.push_back(copie);
    remplacements_.push_back(r);
    return 0;
}

Echec Transaction::valider() {
    copies_.clear();
    if (remplacements_.empty()) return {};
    if (remplacements_.size() == 1) {
        // One rename replaces one file atomically: no record needed.
        Remplacement& r = remplacements_.front();
        if (rename(r.nouveau.c_str(), r.cible.c_str()) != 0) return {errno, r.signaler};
        r.nouveau.clear();
        aSynchroniser_.insert(dossierDe(r.cible));
    } else if (const Echec echec = validerPlusieurs()) {
        return echec;
    }
    for (const Remplacement& r : remplacements_)
        if (!r.copieDe.empty()) copies_.push_back(r.copieDe);
    remplacements_.clear();
    return {};
}

// Several files: each current file is kept aside, the commit is recorded, then every file
// is renamed into place. Until the record is removed, a crash is completed by the next run;
// a failure here puts the former files back.
Echec Transaction::validerPlusieurs() {
    void (*signalerPremier)() = remplacements_.front().signaler;
    std::set<std::string> dossiers;
    std::vector<std::string> champs;
    for (Remplacement& r : remplacements_) {
        if (access(r.cible.c_str(), F_OK) == 0)
            if (const int erreur = garderCopie(r.cible, r.cible, r.ancien))
                return {erreur, signalerPremier};
        dossiers.insert(dossierDe(r.cible));
        champs.insert(champs.end(), {r.nouveau, r.ancien, r.cible});
    }
    // The staged files must be on disk before the record that names them.
    if (const int erreur = synchroniserDossiers(dossiers)) return {erreur, signalerPremier};
    std::string journalTemporaire;
    if (const int erreur = ecrireTemporaire(FICHIER_JOURNAL, texteJournal(champs), {0600, 0, false},
                                            journalTemporaire))
        return {erreur, signalerPremier};
    if (rename(journalTemporaire.c_str(), FICHIER_JOURNAL) != 0) {
        const int erreur = errno;
        retirer(journalTemporaire);
        return {erreur, signalerPremier};
    }
    if (const int erreur = synchroniserDossier(DOSSIER_DONNEES)) {
        unlink(FICHIER_JOURNAL);
        return {erreur, signalerPremier};
    }
    for (std::size_t i = 0; i < remplacements_.size(); ++i) {
        Remplacement& r = remplacements_[i];
        if (rename(r.nouveau.c_str(), r.cible.c_str()) != 0) {
            const Echec echec{errno, r.signaler};
            remettre(i);
            return echec;
        }
    }
    synchroniserDossiers(dossiers);
    if (unlink(FICHIER_JOURNAL) != 0) {
        const Echec echec{errno, signalerPremier};
        remettre(remplacements_.size());
        return echec;
    }
    aSynchroniser_.insert(DOSSIER_DONNEES);
    for (Remplacement& r : remplacements_) {
        r.nouveau.clear();
        retirer(r.ancien);
    }
    return {};
}

// Undoes the first n renames of a commit that failed. Each new file goes back to its
// temporary name before the former file returns, so that at every step a crash still
// leaves a state that the recorded commit completes.
void Transaction::remettre(std::size_t n) {
    bool remis = true;
    for (std::size_t i = 0; i < n; ++i) {
        Remplacement& r = remplacements_[i];
        if (rename(r.cible.c_str(), r.nouveau.c_str()) != 0) {
            remis = false;
            continue;
        }
        if (r.ancien.empty() || rename(r.ancien.c_str(), r.cible.c_str()) == 0)
            r.ancien.clear();
        else
            remis = false;
    }
    std::set<std::string> dossiers{DOSSIER_DONNEES};
    for (const Remplacement& r : remplacements_) dossiers.insert(dossierDe(r.cible));
    synchroniserDossiers(dossiers);
    // A file that cannot be put back would leave old and new tables mixed: the record and
    // every staged file stay, so that the next taking of the lock completes the commit.
    if (!remis) {
        for (Remplacement& r : remplacements_) r.nouveau.clear();
        return;
    }
    // Once the record is gone the former files stand; where it cannot be removed, the
    // staged files go, so that the record completes nothing.
    if (unlink(FICHIER_JOURNAL) == 0) {
        synchroniserDossier(DOSSIER_DONNEES);
    } else {
        for (Remplacement& r : remplacements_) retirer(r.nouveau);
    }
}

int reprendreEnregistrement() {
    std::string texte;
    const int lu = lireFichier(FICHIER_JOURNAL, texte);
    if (lu != 0 && lu != ENOENT) return lu;
    if (lu == 0) {
        std::vector<std::string> champs;
        if (lireJournal(texte, champs)) {
            std::set<std::string> dossiers;
            for (std::size_t i = 0; i < champs.size(); i += 3) {
                const std::string &nouveau = champs[i], &cible = champs[i + 2];
                if (access(nouveau.c_str(), F_OK) == 0 &&
                    rename(nouveau.c_str(), cible.c_str()) != 0)
                    return errno;
                dossiers.insert(dossierDe(cible));
            }
            if (const int erreur = synchroniserDossiers(dossiers)) return erreur;
        }
        if (unlink(FICHIER_JOURNAL) != 0) return errno;
        synchroniserDossier(DOSSIER_DONNEES);
        retirerRestes();  // the files kept aside by the interrupted commit
    }
    return 0;
}

void retirerRestes() {
    // Leftovers beside each data file, its .bak and the journal, and beside the target of a
    // data file that is a symbolic link.
    std::set<std::string> ici{sansPoints(nomDe(FICHIER_JOURNAL))};
    for (const char* fichier : {FICHIER_ARTICLES, FICHIER_CLIENTS, FICHIER_REDUC, FICHIER_MDP}) {
        ici.insert(nomDe(fichier));
        ici.insert(nomDe(fichier) + ".bak");
        const std::string cible = cheminReel(fichier);
        if (cible != fichier) retirerTemporaires(dossierDe(cible), {sansPoints(nomDe(cible))});
    }
    retirerTemporaires(DOSSIER_DONNEES, ici);
}

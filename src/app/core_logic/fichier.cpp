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

#include "sortie.hpp"

namespace {

// Every temporary file of a save is named ".<file>.magasin-XXXXXX" beside the file it
// stands for, so that a leftover is recognised for sure and nothing else is ever touched.
constexpr const char* MARQUE_TEMPORAIRE = ".magasin-";
constexpr std::size_t LONGUEUR_SUFFIXE = 6;
// Version 1 records (an older version's) hold renames only; they are still completed.
constexpr const char* ENTETE_JOURNAL_1 = "magasin-journal-1";
constexpr const char* ENTETE_JOURNAL = "magasin-journal-2";
constexpr const char* FIN_JOURNAL = "fin";
// An older version's waiting checkout: ".cagnotte-<number>".
constexpr const char* PREFIXE_DEMANDE = ".cagnotte-";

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

// ".cagnotte-<number>", an older version's waiting checkout.
bool estDemande(const std::string& nom) {
    const std::size_t longueur = std::strlen(PREFIXE_DEMANDE);
    if (nom.compare(0, longueur, PREFIXE_DEMANDE) != 0) return false;
    const char* debut = nom.c_str() + longueur;
    const char* fin = nom.c_str() + nom.size();
    int numClient;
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

// Closes a descriptor that was written to: 0, or the errno of the first failure (erreur if
// there was one already).
int fermer(int fd, int erreur) {
    if (close(fd) != 0 && erreur == 0) return errno;
    return erreur;
}

// Makes a rename, a creation or an unlink in dossier durable.
int synchroniserDossier(const std::string& dossier) {
    const int fd = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    return fermer(fd, fsync(fd) == 0 ? 0 : errno);
}

int synchroniserDossiers(const std::set<std::string>& dossiers) {
    int erreur = 0;
    for (const std::string& dossier : dossiers)
        if (const int e = synchroniserDossier(dossier); e != 0 && erreur == 0) erreur = e;
    return erreur;
}

gid_t groupeDuDossier() {
    struct stat etat {};
    return stat(DOSSIER_DONNEES, &etat) == 0 ? etat.st_gid : static_cast<gid_t>(-1);
}

mode_t modeDesClients() {
    struct stat etat {};
    return stat(FICHIER_CLIENTS, &etat) == 0 ? etat.st_mode : 0;
}

Appartenance appartenanceSecrete() {
    if ((modeDesClients() & S_IWGRP) == 0) return {0600, static_cast<gid_t>(-1)};
    return {0660, groupeDuDossier()};
}

// Writes contenu to a new temporary file for cible: written, flushed to disk, closed.
int ecrireTemporaire(const std::string& cible, const std::string& contenu,
                     const Appartenance& appartenance, std::string& nom) {
    int fd;
    do {
        nom = nomTemporaire(cible);
        fd = open(nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) return nom.clear(), errno;
    int erreur = appliquerAppartenance(fd, appartenance);
    if (erreur == 0 && !ecrireTout(fd, contenu)) erreur = errno;
    if (erreur == 0 && fsync(fd) != 0) erreur = errno;
    erreur = fermer(fd, erreur);
    if (erreur != 0) {
        unlink(nom.c_str());  // a leftover, should this fail: the next start removes it
        nom.clear();
    }
    return erreur;
}

// Stages the current content of source under a temporary name for cible: a hard link where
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
    return ecrireTemporaire(cible, contenu, {static_cast<mode_t>(etat.st_mode & 0777), etat.st_gid},
                            nom);
}

void retirer(std::string& nom) {
    if (!nom.empty()) unlink(nom.c_str());  // a leftover, should this fail: see above
    nom.clear();
}

// --- the commit record ---

struct Renommage {
    std::string nouveau, cible;
};
struct Ecriture {
    std::string cible;
    off_t tailleAvant;
    mode_t mode;
    std::string octets;
};
struct Journal {
    std::vector<Renommage> renommages;
    std::vector<Ecriture> ajouts;
};

// The record: a head, then "R" new target for a rename and "A" target size-before mode
// length bytes for an append, then an end mark; each field ends with a NUL byte.
std::string texteJournal(const Journal& journal) {
    std::string texte;
    const auto champ = [&](const std::string& valeur) { texte += valeur + '\0'; };
    champ(ENTETE_JOURNAL);
    for (const Renommage& r : journal.renommages) {
        champ("R");
        champ(r.nouveau);
        champ(r.cible);
    }
    for (const Ecriture& a : journal.ajouts) {
        champ("A");
        champ(a.cible);
        champ(std::to_string(a.tailleAvant));
        champ(std::to_string(a.mode));
        champ(std::to_string(a.octets.size()));
        champ(a.octets);
    }
    champ(FIN_JOURNAL);
    return texte;
}

// Reads the fields of a record in turn.
class LectureJournal {
   public:
    explicit LectureJournal(const std::string& texte) : texte_(texte) {}
    bool champ(std::string& valeur) {
        const auto fin = texte_.find('\0', pos_);
        if (fin == std::string::npos) return false;
        valeur = texte_.substr(pos_, fin - pos_);
        pos_ = fin + 1;
        return true;
    }
    template <typename T>
    bool nombre(T& valeur) {
        std::string texte;
        if (!champ(texte) || texte.empty()) return false;
        const auto [arret, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
        return ec == std::errc() && arret == texte.data() + texte.size() && valeur >= 0;
    }
    // Exactly longueur bytes, then the field's end.
    bool octets(std::size_t longueur, std::string& valeur) {
        if (texte_.size() - pos_ < longueur + 1 || texte_[pos_ + longueur] != '\0') return false;
        valeur = texte_.substr(pos_, longueur);
        pos_ += longueur + 1;
        return true;
    }
    bool toutLu() const { return pos_ == texte_.size(); }

   private:
    const std::string& texte_;
    std::size_t pos_ = 0;
};

bool lireEntree(LectureJournal& lecture, const std::string& genre, Journal& journal) {
    if (genre == "R") {
        Renommage r;
        if (!lecture.champ(r.nouveau) || !lecture.champ(r.cible)) return false;
        journal.renommages.push_back(r);
        return true;
    }
    Ecriture a;
    std::size_t longueur;
    if (genre != "A" || !lecture.champ(a.cible) || !lecture.nombre(a.tailleAvant) ||
        !lecture.nombre(a.mode) || !lecture.nombre(longueur) || !lecture.octets(longueur, a.octets))
        return false;
    journal.ajouts.push_back(a);
    return true;
}

// Version 1: (new, kept, target) triples; the kept copy is a leftover now.
bool lireJournal1(LectureJournal& lecture, Journal& journal) {
    for (std::string nouveau; lecture.champ(nouveau);) {
        if (nouveau == FIN_JOURNAL) return lecture.toutLu();
        std::string garde, cible;
        if (!lecture.champ(garde) || !lecture.champ(cible)) return false;
        if (!garde.empty() && !estTemporaireDe(nomDe(garde), nomDe(cible))) return false;
        journal.renommages.push_back({nouveau, cible});
    }
    return false;
}

bool lireJournal(const std::string& texte, Journal& journal) {
    LectureJournal lecture(texte);
    std::string champ;
    if (!lecture.champ(champ)) return false;
    if (champ == ENTETE_JOURNAL_1) return lireJournal1(lecture, journal);
    if (champ != ENTETE_JOURNAL) return false;
    while (lecture.champ(champ)) {
        if (champ == FIN_JOURNAL) return lecture.toutLu();
        if (!lireEntree(lecture, champ, journal)) return false;
    }
    return false;
}

// A record may name only the program's files, their .bak, and temporaries beside them, as
// those files resolve now: anything else was not written by this program.
bool journalPermis(const Journal& journal) {
    std::set<std::string> permis;
    for (const char* fichier : FICHIERS_DU_MAGASIN) {
        permis.insert(cheminReel(fichier));
        permis.insert(cheminReel(std::string(fichier) + ".bak"));
    }
    for (const Renommage& r : journal.renommages)
        if (permis.count(r.cible) == 0 || dossierDe(r.nouveau) != dossierDe(r.cible) ||
            !estTemporaireDe(nomDe(r.nouveau), nomDe(r.cible)))
            return false;
    for (const Ecriture& a : journal.ajouts)
        if (permis.count(a.cible) == 0) return false;
    return true;
}

// Cuts the file back to its size before the append, then writes the bytes there: done
// twice, it gives the same file.
int ajouter(const Ecriture& a) {
    int fd = open(a.cible.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool creer = fd < 0 && errno == ENOENT && a.tailleAvant == 0;
    if (creer)
        fd = open(a.cible.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat etat {};
    int erreur = fstat(fd, &etat) != 0 ? errno : S_ISREG(etat.st_mode) ? 0 : EINVAL;
    if (erreur == 0 && creer)
        erreur = appliquerAppartenance(
            fd, {a.mode, (a.mode & 0070) != 0 ? groupeDuDossier() : static_cast<gid_t>(-1)});
    if (erreur == 0 &&
        (ftruncate(fd, a.tailleAvant) != 0 || lseek(fd, a.tailleAvant, SEEK_SET) != a.tailleAvant ||
         !ecrireTout(fd, a.octets) || fsync(fd) != 0))
        erreur = errno;
    return fermer(fd, erreur);
}

// Completes a recorded commit: each rename, each append, the folders flushed, then the
// record removed. In a redo, a temporary that is gone was renamed before.
int achever(const Journal& journal, bool reprise) {
    std::set<std::string> dossiers;
    for (const Renommage& r : journal.renommages) {
        if (rename(r.nouveau.c_str(), r.cible.c_str()) != 0) {
            struct stat etat {};
            if (!reprise || errno != ENOENT || lstat(r.nouveau.c_str(), &etat) == 0) return errno;
        }
        dossiers.insert(dossierDe(r.cible));
    }
    for (const Ecriture& a : journal.ajouts) {
        if (const int erreur = ajouter(a)) return erreur;
        dossiers.insert(dossierDe(a.cible));
    }
    if (const int erreur = synchroniserDossiers(dossiers)) return erreur;
    if (unlink(FICHIER_JOURNAL) != 0) return errno;
    return synchroniserDossier(DOSSIER_DONNEES);
}

// Removes the temporaries beside the given files in dossier, and there an older version's
// waiting checkouts with their temporaries; the names of program files that are links go to
// liens.
void retirerTemporaires(const std::string& dossier, const std::set<std::string>& fichiers,
                        std::vector<std::string>* liens) {
    DIR* flux = opendir(dossier.c_str());
    if (flux == nullptr) return;
    std::vector<std::string> restes;
    while (const dirent* entree = readdir(flux)) {
        const std::string nom = entree->d_name;
        const std::string de = fichierDuTemporaire(nom);
        const bool demande = liens != nullptr && (estDemande(nom) || estDemande("." + de));
        if ((!de.empty() && fichiers.count(de) != 0) || demande)
            restes.push_back(nom);
        else if (liens != nullptr && entree->d_type != DT_REG && fichiers.count(nom) != 0)
            liens->push_back(nom);  // a link, or a file system that gives no type
    }
    closedir(flux);
    // One that cannot be removed stays for the next start: it is never read.
    for (const std::string& reste : restes) unlink((dossier + "/" + reste).c_str());
}

}  // namespace

Appartenance appartenancePartagee() {
    const mode_t groupe = modeDesClients() & 0060;
    if (groupe == 0) return {};
    return {static_cast<mode_t>(0600 | groupe), groupeDuDossier()};
}

int creerFichierPartage(const char* chemin) {
    std::string temporaire;
    if (const int erreur = ecrireTemporaire(chemin, "", appartenancePartagee(), temporaire))
        return erreur;
    const int erreur = link(temporaire.c_str(), chemin) == 0 ? 0 : errno;
    retirer(temporaire);
    return erreur;
}

int appliquerAppartenance(int fd, const Appartenance& appartenance) {
    // The group first: changing it may clear mode bits. A group the process may not set is
    // left as it comes.
    if (appartenance.groupe != static_cast<gid_t>(-1) &&
        fchown(fd, static_cast<uid_t>(-1), appartenance.groupe) != 0 && errno != EPERM)
        return errno;
    return fchmod(fd, appartenance.mode) == 0 ? 0 : errno;
}

int lireFichier(const std::string& chemin, std::string& contenu) {
    const int fd = ouvrirDonnee(chemin.c_str());
    if (fd < 0) return errno;
    char bloc[1 << 16];
    ssize_t n;
    while ((n = read(fd, bloc, sizeof bloc)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) contenu.append(bloc, static_cast<std::size_t>(n));
    const int erreur = n < 0 ? errno : 0;
    close(fd);  // only read: its close loses nothing
    return erreur;
}

int ouvrirDonnee(const char* chemin) {
    // Non-blocking, so that a FIFO in place of the file cannot hang the program; a regular
    // file, the only kind kept, reads alike either way.
    const int fd = open(chemin, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat etat {};
    int erreur = fstat(fd, &etat) != 0 ? errno : 0;
    if (erreur == 0 && !S_ISREG(etat.st_mode)) erreur = erreurNonReguliere(etat);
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
        if (lecteur.enErreur()) break;  // a failed read is no end of file
        if (lu == Lu::fin) break;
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
    if (lecteur.enErreur()) {
        chargement.erreur = lecteur.erreurLecture();
        chargement.incomplet = true;
    }
    close(fd);  // only read: its close loses nothing
    return chargement;
}

Transaction::~Transaction() {
    for (Remplacement& r : remplacements_) retirer(r.nouveau);
    synchroniser();
}

void Transaction::synchroniser() {
    // The new file is in place already; this makes its rename durable.
    if (const int erreur = synchroniserDossiers(aSynchroniser_))
        signalerEnregistrementIncertain(erreur);
    aSynchroniser_.clear();
}

int Transaction::preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                          Droits droits, void (*signaler)()) {
    Remplacement r{"", cheminReel(chemin), signaler, ""};
    struct stat etat {};
    const bool existe = stat(r.cible.c_str(), &etat) == 0;
    if (!existe && errno != ENOENT) return errno;
    if (existe && !S_ISREG(etat.st_mode)) return erreurNonReguliere(etat);
    Appartenance voulue{static_cast<mode_t>(existe ? etat.st_mode & 0777 : 0666 & ~masqueCourant()),
                        existe ? etat.st_gid : static_cast<gid_t>(-1)};
    if (droits == Droits::prive) voulue = {0600, static_cast<gid_t>(-1)};
    if (droits == Droits::secret) voulue = appartenanceSecrete();
    if (existe && !conserverAncien && (etat.st_mode & 0777) == voulue.mode) {
        std::string actuel;
        if (lireFichier(r.cible, actuel) == 0 && actuel == contenu) return 0;
    }
    Remplacement copie{"", cheminReel(std::string(chemin) + ".bak"), signaler, chemin};
    if (conserverAncien && existe)
        if (const int erreur = garderCopie(r.cible, copie.cible, copie.nouveau)) return erreur;
    if (const int erreur = ecrireTemporaire(r.cible, contenu, voulue, r.nouveau)) {
        retirer(copie.nouveau);
        return erreur;
    }
    if (!copie.nouveau.empty()) remplacements_.push_back(copie);
    remplacements_.push_back(r);
    return 0;
}

int Transaction::preparerAjout(const char* chemin, off_t tailleAvant, const std::string& octets,
                               Droits droits, void (*signaler)()) {
    const std::string cible = cheminReel(chemin);
    struct stat etat {};
    if (stat(cible.c_str(), &etat) == 0) {
        if (!S_ISREG(etat.st_mode)) return erreurNonReguliere(etat);
        if (etat.st_size != tailleAvant) return ESTALE;  // changed since it was read
    } else if (errno != ENOENT || tailleAvant != 0) {
        return errno;
    }
    // A file made by an append is appended to by every till's account after: it takes the
    // group bits of client.txt as well, as the other files made by the program.
    const mode_t mode = droits == Droits::conserves
                            ? (0666 & ~masqueCourant()) | (modeDesClients() & 0060)
                        : droits == Droits::prive ? 0600
                                                  : appartenanceSecrete().mode;
    ajouts_.push_back({cible, tailleAvant, octets, mode, signaler});
    return 0;
}

Echec Transaction::valider() {
    copies_.clear();
    if (remplacements_.empty() && ajouts_.empty()) return {};
    if (remplacements_.size() == 1 && ajouts_.empty()) {
        // One rename replaces one file atomically: it is the commit point.
        Remplacement& r = remplacements_.front();
        if (rename(r.nouveau.c_str(), r.cible.c_str()) != 0) return {errno, r.signaler};
        r.nouveau.clear();
        aSynchroniser_.insert(dossierDe(r.cible));
    } else if (const Echec echec = validerAvecJournal()) {
        return echec;
    }
    for (const Remplacement& r : remplacements_)
        if (!r.copieDe.empty()) copies_.push_back(r.copieDe);
    remplacements_.clear();
    ajouts_.clear();
    return {};
}

// Makes the record durable (the commit point), then completes it. A failure before that
// point replaces nothing; after it, the record stays for the next lock to complete.
Echec Transaction::validerAvecJournal() {
    void (*signalerPremier)() =
        remplacements_.empty() ? ajouts_.front().signaler : remplacements_.front().signaler;
    Journal journal;
    std::set<std::string> dossiers;
    for (const Remplacement& r : remplacements_) {
        journal.renommages.push_back({r.nouveau, r.cible});
        dossiers.insert(dossierDe(r.nouveau));
    }
    for (const Ajout& a : ajouts_)
        journal.ajouts.push_back({a.cible, a.tailleAvant, a.mode, a.octets});
    // The staged files must be on disk before the record that names them.
    if (const int erreur = synchroniserDossiers(dossiers)) return {erreur, signalerPremier};
    std::string temporaire;
    if (const int erreur = ecrireTemporaire(FICHIER_JOURNAL, texteJournal(journal),
                                            appartenancePartagee(), temporaire))
        return {erreur, signalerPremier};
    if (rename(temporaire.c_str(), FICHIER_JOURNAL) != 0) {
        const int erreur = errno;
        retirer(temporaire);
        return {erreur, signalerPremier};
    }
    // Not durable: the commit is dropped if the record can still be taken back, else it
    // stands and is completed.
    const int nonDurable = synchroniserDossier(DOSSIER_DONNEES);
    if (nonDurable != 0 && unlink(FICHIER_JOURNAL) == 0) return {nonDurable, signalerPremier};
    for (Remplacement& r : remplacements_) r.nouveau.clear();  // the record's now
    const int erreur = achever(journal, false);
    if (erreur != 0 || nonDurable != 0)
        signalerEnregistrementIncertain(erreur != 0 ? erreur : nonDurable);
    return {};
}

int remplacerSansSynchroniser(const char* chemin, const std::string& contenu) {
    std::string nom;
    int fd;
    do {
        nom = nomTemporaire(chemin);
        fd = open(nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) return errno;
    int erreur = ecrireTout(fd, contenu) ? 0 : errno;
    erreur = fermer(fd, erreur);
    if (erreur == 0 && rename(nom.c_str(), chemin) != 0) erreur = errno;
    if (erreur != 0) unlink(nom.c_str());
    return erreur;
}

int reprendreEnregistrement() {
    std::string texte;
    const int lu = lireFichier(FICHIER_JOURNAL, texte);
    if (lu != 0) return lu == ENOENT ? 0 : lu;
    Journal journal;
    if (!lireJournal(texte, journal) || !journalPermis(journal)) return JOURNAL_ILLISIBLE;
    return achever(journal, true);
}

void retirerRestes() {
    // Leftovers beside each program file, its .bak and the record, and beside the target
    // of a program file that is a symbolic link.
    std::set<std::string> ici{sansPoints(nomDe(FICHIER_JOURNAL)), "verrou"};
    for (const char* fichier : FICHIERS_DU_MAGASIN) {
        ici.insert(sansPoints(nomDe(fichier)));
        ici.insert(sansPoints(nomDe(fichier)) + ".bak");
    }
    std::vector<std::string> liens;
    retirerTemporaires(DOSSIER_DONNEES, ici, &liens);
    for (const std::string& lien : liens) {
        const std::string chemin = std::string(DOSSIER_DONNEES) + "/" + lien;
        const std::string cible = cheminReel(chemin);
        if (cible != chemin)
            retirerTemporaires(dossierDe(cible), {sansPoints(nomDe(cible))}, nullptr);
    }
}

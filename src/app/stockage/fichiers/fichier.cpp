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
// Version 1 and 2 records (an older version's) name staged temporaries; they are still
// completed. Version 3 records hold every byte they write.
constexpr const char* ENTETE_INTENTION_1 = "magasin-journal-1";
constexpr const char* ENTETE_INTENTION_2 = "magasin-journal-2";
constexpr const char* ENTETE_INTENTION = "magasin-journal-3";
constexpr const char* FIN_INTENTION = "fin";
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
    // Appended piece by piece: GCC 12's optimiser takes the insertion that "." + nom makes
    // for a copy that may overlap, and warns (-Wrestrict) in a Release build.
    std::string prefixe = ".";
    prefixe += sansPoints(nom);
    prefixe += MARQUE_TEMPORAIRE;
    return prefixe;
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

// Closes a descriptor that was written to: 0, or the errno of the first failure (erreur if
// there was one already).
int fermer(int fd, int erreur) {
    if (close(fd) != 0 && erreur == 0) return errno;
    return erreur;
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

void retirer(std::string& nom) {
    if (!nom.empty()) unlink(nom.c_str());  // a leftover, should this fail: see above
    nom.clear();
}

// --- the commit record ---

// Version 1 and 2 (an older version's): a staged temporary renamed over its file.
struct Renommage {
    std::string nouveau, cible;
};
// Version 3: the whole new content of a file, rewritten in place.
struct Reecriture {
    std::string cible;
    mode_t mode;   // with groupe, what the file gets when it is created, or when imposee
    gid_t groupe;  // -1: left as it comes
    bool imposee;  // the file gets them even when it exists
    std::string contenu;
};
// Bytes written at the end of a file, which had tailleAvant bytes before.
struct Prolongement {
    std::string cible;
    off_t tailleAvant;
    mode_t mode;  // of the file, when it is created or empty
    std::string octets;
};
struct Intention {
    int version = 3;
    std::vector<Renommage> renommages;
    std::vector<Reecriture> reecritures;
    std::vector<Prolongement> ajouts;
};

// The record: a head, then "W" target mode group imposed length bytes for a rewrite and "A"
// target size-before mode length bytes for an append, then an end mark; each field ends
// with a NUL byte. A group of -1 is written "-".
std::string texteIntention(const Intention& intention) {
    std::string texte;
    const auto champ = [&](const std::string& valeur) { texte += valeur + '\0'; };
    champ(ENTETE_INTENTION);
    for (const Reecriture& r : intention.reecritures) {
        champ("W");
        champ(r.cible);
        champ(std::to_string(r.mode));
        champ(r.groupe == static_cast<gid_t>(-1) ? "-" : std::to_string(r.groupe));
        champ(r.imposee ? "1" : "0");
        champ(std::to_string(r.contenu.size()));
        champ(r.contenu);
    }
    for (const Prolongement& a : intention.ajouts) {
        champ("A");
        champ(a.cible);
        champ(std::to_string(a.tailleAvant));
        champ(std::to_string(a.mode));
        champ(std::to_string(a.octets.size()));
        champ(a.octets);
    }
    champ(FIN_INTENTION);
    return texte;
}

// Reads the fields of a record in turn.
class LectureIntention {
   public:
    explicit LectureIntention(const std::string& texte) : texte_(texte) {}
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
    bool groupe(gid_t& valeur) {
        if (pos_ < texte_.size() && texte_.compare(pos_, 2, std::string("-\0", 2)) == 0) {
            pos_ += 2;
            valeur = static_cast<gid_t>(-1);
            return true;
        }
        return nombre(valeur);
    }
    bool drapeau(bool& valeur) {
        std::string texte;
        if (!champ(texte) || (texte != "0" && texte != "1")) return false;
        valeur = texte == "1";
        return true;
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

bool lireEntree(LectureIntention& lecture, const std::string& genre, Intention& intention) {
    std::size_t longueur;
    if (genre == "R" && intention.version == 2) {
        Renommage r;
        if (!lecture.champ(r.nouveau) || !lecture.champ(r.cible)) return false;
        intention.renommages.push_back(r);
        return true;
    }
    if (genre == "W" && intention.version == 3) {
        Reecriture r;
        if (!lecture.champ(r.cible) || !lecture.nombre(r.mode) || !lecture.groupe(r.groupe) ||
            !lecture.drapeau(r.imposee) || !lecture.nombre(longueur) ||
            !lecture.octets(longueur, r.contenu))
            return false;
        intention.reecritures.push_back(r);
        return true;
    }
    Prolongement a;
    if (genre != "A" || !lecture.champ(a.cible) || !lecture.nombre(a.tailleAvant) ||
        !lecture.nombre(a.mode) || !lecture.nombre(longueur) || !lecture.octets(longueur, a.octets))
        return false;
    intention.ajouts.push_back(a);
    return true;
}

// Version 1: (new, kept, target) triples; the kept copy is a leftover now.
bool lireIntention1(LectureIntention& lecture, Intention& intention) {
    for (std::string nouveau; lecture.champ(nouveau);) {
        if (nouveau == FIN_INTENTION) return lecture.toutLu();
        std::string garde, cible;
        if (!lecture.champ(garde) || !lecture.champ(cible)) return false;
        if (!garde.empty() && !estTemporaireDe(nomDe(garde), nomDe(cible))) return false;
        intention.renommages.push_back({nouveau, cible});
    }
    return false;
}

bool lireIntention(const std::string& texte, Intention& intention) {
    LectureIntention lecture(texte);
    std::string champ;
    if (!lecture.champ(champ)) return false;
    if (champ == ENTETE_INTENTION_1) {
        intention.version = 1;
        return lireIntention1(lecture, intention);
    }
    if (champ == ENTETE_INTENTION_2)
        intention.version = 2;
    else if (champ != ENTETE_INTENTION)
        return false;
    while (lecture.champ(champ)) {
        if (champ == FIN_INTENTION) return lecture.toutLu();
        if (!lireEntree(lecture, champ, intention)) return false;
    }
    return false;
}

// A record may name only the program's files and their .bak in donnee/. An older version
// wrote them as they resolved through links, with temporaries beside them: its records
// are checked against the files as they resolve now.
bool intentionPermise(const Intention& intention) {
    std::set<std::string> permis, resolus;
    for (const char* fichier : FICHIERS_DU_MAGASIN)
        for (const std::string& chemin : {std::string(fichier), std::string(fichier) + ".bak"}) {
            permis.insert(chemin);
            resolus.insert(cheminReel(chemin));
        }
    const std::set<std::string>& cibles = intention.version == 3 ? permis : resolus;
    for (const Renommage& r : intention.renommages)
        if (cibles.count(r.cible) == 0 || dossierDe(r.nouveau) != dossierDe(r.cible) ||
            !estTemporaireDe(nomDe(r.nouveau), nomDe(r.cible)))
            return false;
    for (const Reecriture& r : intention.reecritures)
        if (cibles.count(r.cible) == 0) return false;
    for (const Prolongement& a : intention.ajouts)
        if (cibles.count(a.cible) == 0) return false;
    return true;
}

// What a record would write into must be as it left it: no link where it writes, and no
// file shorter than the size it appends at (cut by someone else: the bytes between would
// be made up). Looked at before anything is applied.
bool intentionApplicable(const Intention& intention) {
    struct stat etat {};
    for (const Reecriture& r : intention.reecritures)
        if (lstat(r.cible.c_str(), &etat) == 0 && S_ISLNK(etat.st_mode)) return false;
    for (const Prolongement& a : intention.ajouts) {
        if (lstat(a.cible.c_str(), &etat) != 0) {
            if (errno != ENOENT || a.tailleAvant != 0) return false;
        } else if (S_ISLNK(etat.st_mode) ||
                   (S_ISREG(etat.st_mode) && etat.st_size < a.tailleAvant)) {
            return false;
        }
    }
    return true;
}

// Opens a file a record writes, without following a link: -1 with errno on failure, EINVAL
// for a file that is not a regular one.
int ouvrirPourEcrire(const std::string& cible) {
    const int fd = open(cible.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat etat {};
    const int erreur = fstat(fd, &etat) != 0 ? errno : S_ISREG(etat.st_mode) ? 0 : EINVAL;
    if (erreur == 0) return fd;
    close(fd);
    errno = erreur;
    return -1;
}

// Makes a file a record creates whole, with its mode and group, under a temporary name
// renamed into place: it never shows with other rights, which another account of the shop
// completing the commit could not change.
int creerEntier(const std::string& cible, const std::string& contenu,
                const Appartenance& appartenance) {
    std::string temporaire;
    if (const int erreur = ecrireTemporaire(cible, contenu, appartenance, temporaire))
        return erreur;
    const int erreur = rename(temporaire.c_str(), cible.c_str()) == 0 ? 0 : errno;
    if (erreur != 0) retirer(temporaire);
    return erreur;
}

// The group bits of a file the program makes go with the folder's group.
Appartenance avecGroupeDuDossier(mode_t mode) {
    return {mode, (mode & 0070) != 0 ? groupeDuDossier() : static_cast<gid_t>(-1)};
}

// Rewrites the file in place, content then size, and flushes it; makes it when missing.
int reecrire(const Reecriture& r, bool& cree) {
    const int fd = ouvrirPourEcrire(r.cible);
    if (fd < 0 && errno == ENOENT) {
        cree = true;
        return creerEntier(r.cible, r.contenu, {r.mode, r.groupe});
    }
    if (fd < 0) return errno;
    int erreur = r.imposee ? appliquerAppartenance(fd, {r.mode, r.groupe}) : 0;
    if (erreur == 0 && (!ecrireTout(fd, r.contenu) ||
                        ftruncate(fd, static_cast<off_t>(r.contenu.size())) != 0 || fsync(fd) != 0))
        erreur = errno;
    return fermer(fd, erreur);
}

// Cuts the file back to its size before the append, then writes the bytes there: done
// twice, it gives the same file. A missing file is made with the bytes; an empty one takes
// the mode and group it is made for.
int ajouter(const Prolongement& a, bool& cree) {
    const int fd = ouvrirPourEcrire(a.cible);
    if (fd < 0 && errno == ENOENT && a.tailleAvant == 0) {
        cree = true;
        return creerEntier(a.cible, a.octets, avecGroupeDuDossier(a.mode));
    }
    if (fd < 0) return errno;
    int erreur = a.tailleAvant == 0 ? appliquerAppartenance(fd, avecGroupeDuDossier(a.mode)) : 0;
    if (erreur == 0 &&
        (ftruncate(fd, a.tailleAvant) != 0 || lseek(fd, a.tailleAvant, SEEK_SET) != a.tailleAvant ||
         !ecrireTout(fd, a.octets) || fsync(fd) != 0))
        erreur = errno;
    return fermer(fd, erreur);
}

// Completes a recorded commit: each rename (an older version's), rewrite and append, the
// folders flushed where an entry changed, then the record removed. In a redo, a temporary
// that is gone was renamed before.
int achever(const Intention& intention, bool reprise) {
    std::set<std::string> dossiers;
    for (const Renommage& r : intention.renommages) {
        if (rename(r.nouveau.c_str(), r.cible.c_str()) != 0) {
            struct stat etat {};
            if (!reprise || errno != ENOENT || lstat(r.nouveau.c_str(), &etat) == 0) return errno;
        }
        dossiers.insert(dossierDe(r.cible));
    }
    for (const Reecriture& r : intention.reecritures) {
        bool cree = false;
        if (const int erreur = reecrire(r, cree)) return erreur;
        if (cree) dossiers.insert(dossierDe(r.cible));
    }
    for (const Prolongement& a : intention.ajouts) {
        bool cree = false;
        if (const int erreur = ajouter(a, cree)) return erreur;
        if (cree) dossiers.insert(dossierDe(a.cible));
    }
    if (const int erreur = synchroniserDossiers(dossiers)) return erreur;
    // Not flushed: should the record come back, redoing it writes the same bytes (see the
    // header).
    return unlink(FICHIER_INTENTION) == 0 ? 0 : errno;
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

mode_t masqueCourant() {
    const mode_t masque = umask(0);
    umask(masque);
    return masque;
}

int synchroniserDossier(const std::string& dossier) {
    const int fd = open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    return fermer(fd, fsync(fd) == 0 ? 0 : errno);
}

std::string ligneIntentionEnAttente() {
    return "Un enregistrement interrompu attend dans donnee/.journal : lancez magasin une fois "
           "avec un compte qui peut écrire dans donnee/.\n";
}

std::string ligneLienRefuse(const std::string& chemin) {
    std::string texte;
    ajouterFormat(texte, "donnee/%s est un lien symbolique : enregistrement refusé.\n",
                  nomDe(chemin).c_str());
    return texte;
}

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
    // A file that has them already is left alone: another account of the shop, which may
    // not change them, completes a commit whose files the first one made.
    struct stat etat {};
    if (fstat(fd, &etat) == 0 && (etat.st_mode & 07777) == appartenance.mode &&
        (appartenance.groupe == static_cast<gid_t>(-1) || etat.st_gid == appartenance.groupe))
        return 0;
    // The group first: changing it may clear mode bits. A group the process may not set is
    // left as it comes.
    if (appartenance.groupe != static_cast<gid_t>(-1) &&
        fchown(fd, static_cast<uid_t>(-1), appartenance.groupe) != 0 && errno != EPERM)
        return errno;
    return fchmod(fd, appartenance.mode) == 0 ? 0 : errno;
}

Transaction::~Transaction() {
    abandonner();
    synchroniser();
}

void Transaction::abandonner() {
    retirer(temporaire_);
    ecritures_.clear();
    ajouts_.clear();
}

void Transaction::synchroniser() {
    // The new file is in place already; this makes its rename durable.
    if (const int erreur = synchroniserDossiers(aSynchroniser_))
        signalerEnregistrementIncertain(erreur);
    aSynchroniser_.clear();
}

int Transaction::refuserLien(const char* chemin) {
    lienRefuse_ = chemin;
    return LIEN_REFUSE;
}

int Transaction::preparer(const char* chemin, const std::string& contenu, bool conserverAncien,
                          Droits droits, TableEnCause table, const std::string* actuel) {
    lienRefuse_.clear();
    struct stat etat {};
    const bool existe = lstat(chemin, &etat) == 0;
    if (!existe && errno != ENOENT) return errno;
    if (existe && S_ISLNK(etat.st_mode)) {
        // Read through it as loads do: what it already holds needs no writing.
        std::string lu;
        if (!conserverAncien && lireFichier(chemin, lu) == 0 && lu == contenu) return 0;
        return refuserLien(chemin);
    }
    if (existe && !S_ISREG(etat.st_mode)) return erreurNonReguliere(etat);
    struct stat dossier {};
    if (!existe && stat(dossierDe(chemin).c_str(), &dossier) != 0) return errno;
    Appartenance voulue{static_cast<mode_t>(existe ? etat.st_mode & 0777 : 0666 & ~masqueCourant()),
                        existe ? etat.st_gid : static_cast<gid_t>(-1)};
    if (droits == Droits::prive) voulue = {0600, static_cast<gid_t>(-1)};
    if (droits == Droits::secret) voulue = appartenanceSecrete();
    const bool imposee = !existe || (etat.st_mode & 0777) != voulue.mode ||
                         (voulue.groupe != static_cast<gid_t>(-1) && voulue.groupe != etat.st_gid);
    std::string lu;
    if (existe && actuel == nullptr && (conserverAncien || !imposee)) {
        const int erreur = lireFichier(chemin, lu);
        if (erreur != 0 && conserverAncien) return erreur;
        if (erreur == 0) actuel = &lu;
    }
    if (existe && !conserverAncien && !imposee && actuel != nullptr && *actuel == contenu) return 0;
    if (conserverAncien && existe) {
        const std::string copie = std::string(chemin) + ".bak";
        struct stat etatCopie {};
        if (lstat(copie.c_str(), &etatCopie) == 0 && S_ISLNK(etatCopie.st_mode))
            return refuserLien(copie.c_str());
        ecritures_.push_back({copie,
                              *actuel,
                              {static_cast<mode_t>(etat.st_mode & 0777), etat.st_gid},
                              true,
                              table,
                              chemin});
    }
    ecritures_.push_back({chemin, contenu, voulue, imposee, table, ""});
    return 0;
}

int Transaction::preparerAjout(const char* chemin, off_t tailleAvant, const std::string& octets,
                               Droits droits, TableEnCause table) {
    lienRefuse_.clear();
    struct stat etat {};
    if (lstat(chemin, &etat) == 0) {
        if (S_ISLNK(etat.st_mode)) return refuserLien(chemin);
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
    ajouts_.push_back({chemin, tailleAvant, octets, mode, table});
    return 0;
}

Echec Transaction::valider() {
    copies_.clear();
    if (ecritures_.empty() && ajouts_.empty()) return {};
    const Echec echec =
        ecritures_.size() == 1 && ajouts_.empty() ? validerUnFichier() : validerAvecIntention();
    if (!echec)
        for (const Ecriture& e : ecritures_)
            if (!e.copieDe.empty()) copies_.push_back(e.copieDe);
    ecritures_.clear();
    ajouts_.clear();
    return echec;
}

// One rename replaces one file atomically: it is the commit point.
Echec Transaction::validerUnFichier() {
    const Ecriture& e = ecritures_.front();
    if (const int erreur = ecrireTemporaire(e.cible, e.contenu, e.appartenance, temporaire_))
        return {erreur, e.table, {}};
    // A record removed before, whose removal may not be durable yet, must never come back
    // over this commit.
    int erreur = synchroniserDossier(dossierDe(e.cible));
    if (erreur == 0 && rename(temporaire_.c_str(), e.cible.c_str()) != 0) erreur = errno;
    if (erreur != 0) {
        retirer(temporaire_);
        return {erreur, e.table, {}};
    }
    temporaire_.clear();
    aSynchroniser_.insert(dossierDe(e.cible));
    return {};
}

// Makes the record durable (the commit point), then completes it. A failure before that
// point changes no data file; after it, the record stays for the next lock to complete.
Echec Transaction::validerAvecIntention() {
    const TableEnCause premiere =
        ecritures_.empty() ? ajouts_.front().table : ecritures_.front().table;
    Intention intention;
    // The record holds the bytes it writes: readable by the group only if each of them is.
    Appartenance droits = appartenancePartagee();
    for (const Ecriture& e : ecritures_) {
        intention.reecritures.push_back(
            {e.cible, e.appartenance.mode, e.appartenance.groupe, e.imposee, e.contenu});
        if ((e.appartenance.mode & 0040) == 0) droits = {0600, static_cast<gid_t>(-1)};
    }
    for (const Ajout& a : ajouts_) {
        intention.ajouts.push_back({a.cible, a.tailleAvant, a.mode, a.octets});
        if ((a.mode & 0040) == 0) droits = {0600, static_cast<gid_t>(-1)};
    }
    std::string temporaire;
    if (const int erreur =
            ecrireTemporaire(FICHIER_INTENTION, texteIntention(intention), droits, temporaire))
        return {erreur, premiere, {}};
    if (rename(temporaire.c_str(), FICHIER_INTENTION) != 0) {
        const int erreur = errno;
        retirer(temporaire);
        return {erreur, premiere, {}};
    }
    // Not durable: the commit is dropped if the record can still be taken back, else it
    // stands and is completed.
    const int nonDurable = synchroniserDossier(DOSSIER_DONNEES);
    if (nonDurable != 0 && unlink(FICHIER_INTENTION) == 0) return {nonDurable, premiere, {}};
    const int erreur = achever(intention, false);
    if (erreur != 0 || nonDurable != 0)
        signalerEnregistrementIncertain(erreur != 0 ? erreur : nonDurable);
    return {};
}

bool intentionEnAttente() {
    struct stat etat {};
    return lstat(FICHIER_INTENTION, &etat) == 0;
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
    const int lu = lireFichier(FICHIER_INTENTION, texte);
    if (lu != 0) return lu == ENOENT ? 0 : lu;
    Intention intention;
    if (!lireIntention(texte, intention) || !intentionPermise(intention) ||
        !intentionApplicable(intention))
        return INTENTION_ILLISIBLE;
    return achever(intention, true);
}

void retirerRestes() {
    // Leftovers beside each program file, its .bak and the record, and beside the target
    // of a program file that is a symbolic link (an older version wrote them there).
    std::set<std::string> ici{sansPoints(nomDe(FICHIER_INTENTION)), "verrou"};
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

// The sales ledger as donnee/ holds it: reading donnee/ventes.txt and its key, and the
// checkout's next record from the file's tail (the file store stages it in its commit). What a
// record is, how it chains and how a ledger is checked is the ledger module's (ventes.cpp), which
// this file calls with the bytes it reads.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "chargement.hpp"
#include "comptes.hpp"
#include "donnees.hpp"
#include "fiches.hpp"
#include "reglages.hpp"
#include "sortie.hpp"
#include "ventes.hpp"

namespace {

// A record is a few kilobytes at most; past this the tail holds no line end and is altered.
constexpr std::size_t QUEUE_MAX = 1 << 24;
constexpr const char* CLE_ILLISIBLE =
    "Journal des ventes : clé donnee/cle-ventes illisible (%s).\n";
constexpr const char* VENTES_ILLISIBLES =
    "Journal des ventes : donnee/ventes.txt illisible (%s).\n";
constexpr const char* FIN_ALTEREE =
    "Journal des ventes altéré à la fin : %s ; « magasin verifier » dit où.\n";
constexpr const char* CLE_IMPOSSIBLE =
    "Journal des ventes : clé donnee/cle-ventes impossible à créer (%s).\n";

constexpr const char* TABLE_ILLISIBLE = "magasin : impossible de lire %s : %s.\n";
constexpr const char* TABLE_FAUTIVE = "magasin : %s, ligne %d : %s.\n";

std::string ligneErreur(const char* format, const char* detail) {
    char texte[512];
    std::snprintf(texte, sizeof texte, format, detail);
    return texte;
}

}  // namespace

int lireCle(std::string& cle) {
    cle.clear();
    if (const int e = lireFichier(FICHIER_CLE_VENTES, cle)) return e;
    return cle.size() == TAILLE_CLE ? 0 : EMSGSIZE;
}

int parcourirLignes(int fd, off_t taille,
                    const std::function<bool(std::string_view, long long, bool)>& lire) {
    std::vector<char> tampon(1 << 20);
    std::size_t garde = 0;  // bytes of an unfinished line at the start of tampon
    off_t lu = 0;
    long long numero = 0;
    while (lu < taille) {
        if (garde == tampon.size()) tampon.resize(2 * tampon.size());
        const std::size_t voulu =
            std::min(tampon.size() - garde, static_cast<std::size_t>(taille - lu));
        const ssize_t n = pread(fd, tampon.data() + garde, voulu, lu);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // shorter than its committed size: cut by someone else
        lu += n;
        const std::string_view bloc(tampon.data(), garde + static_cast<std::size_t>(n));
        std::size_t debut = 0;
        for (std::size_t fin; (fin = bloc.find('\n', debut)) != std::string_view::npos;
             debut = fin + 1)
            if (!lire(bloc.substr(debut, fin - debut), ++numero, true)) return 0;
        garde = bloc.size() - debut;
        std::memmove(tampon.data(), tampon.data() + debut, garde);
    }
    if (garde > 0) lire(std::string_view(tampon.data(), garde), ++numero, false);
    return 0;
}

int verifierJournal(int fd, off_t taille, std::string_view cle, Bilan& bilan) {
    return verifierLignes([&](const auto& lire) { return parcourirLignes(fd, taille, lire); },
                          taille == 0, cle, bilan);
}

namespace {

// The last two lines of the ledger file, without their line ends.
struct Queue : QueueJournal {
    std::string octets;  // the end of the file
};

bool lireA(int fd, std::string& octets, off_t position, int& erreur) {
    std::size_t lu = 0;
    while (lu < octets.size()) {
        const ssize_t n =
            pread(fd, octets.data() + lu, octets.size() - lu, position + static_cast<off_t>(lu));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            erreur = n < 0 ? errno : EIO;
            return false;
        }
        lu += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads as much of the file's end as holds its last two lines: the cost does not grow with
// the ledger. Returns what is wrong with that end, or nullptr (erreur set on a failed read).
const char* lireQueue(int fd, off_t taille, Queue& q, int& erreur) {
    constexpr auto npos = std::string_view::npos;
    if (taille == 0) return "fichier vide";
    for (std::size_t voulu = 1 << 14;; voulu *= 2) {
        const std::size_t n = std::min(voulu, static_cast<std::size_t>(taille));
        const bool tout = n == static_cast<std::size_t>(taille);
        q.octets.resize(n);
        if (!lireA(fd, q.octets, taille - static_cast<off_t>(n), erreur)) return nullptr;
        const std::string_view s = q.octets;
        if (s.back() != '\n') return "dernière ligne coupée (sans fin de ligne)";
        const auto fin1 = s.size() < 2 ? npos : s.rfind('\n', s.size() - 2);
        const auto fin0 = fin1 == npos || fin1 == 0 ? npos : s.rfind('\n', fin1 - 1);
        if (fin1 == npos && tout) {
            q.seule = true;
            q.derniere = s.substr(0, s.size() - 1);
            return nullptr;
        }
        if (fin1 != npos && (fin0 != npos || tout)) {
            const std::size_t d0 = fin0 == npos ? 0 : fin0 + 1;
            q.avant = s.substr(d0, fin1 - d0);
            q.derniere = s.substr(fin1 + 1, s.size() - fin1 - 2);
            q.avantAuDebut = fin0 == npos;
            return nullptr;
        }
        if (n >= QUEUE_MAX) return "dernière ligne trop longue";
    }
}

int nouvelleCle(std::string& cle) {
    cle.resize(TAILLE_CLE);
    std::size_t lu = 0;
    while (lu < cle.size()) {
        const ssize_t n = getrandom(cle.data() + lu, cle.size() - lu, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        lu += static_cast<std::size_t>(n);
    }
    return 0;
}

int echouer(int erreur, std::string& message, const char* format, const char* detail = "") {
    message = ligneErreur(format, detail);
    return erreur;
}

// The size of the open ledger and its key, as every reader of an existing ledger needs them.
int tailleEtCle(int fd, off_t& taille, std::string& cle, std::string& message) {
    struct stat etat {};
    if (fstat(fd, &etat) != 0) return echouer(errno, message, VENTES_ILLISIBLES, strerror(errno));
    taille = etat.st_size;
    if (const int e = lireCle(cle)) return echouer(e, message, CLE_ILLISIBLE, raisonCle(e).c_str());
    return 0;
}

// The key of a ledger that exists, and where its next record goes on.
int suiteExistante(int fd, std::string& cle, SuiteJournal& suite, off_t& taille,
                   std::string& message) {
    if (const int e = tailleEtCle(fd, taille, cle, message)) return e;
    int erreur = 0;
    Queue queue;
    const char* faute = lireQueue(fd, taille, queue, erreur);
    if (erreur != 0) return echouer(erreur, message, VENTES_ILLISIBLES, strerror(erreur));
    if (faute == nullptr) faute = suiteDuJournal(queue, cle, suite);
    if (faute != nullptr) return echouer(EBADMSG, message, FIN_ALTEREE, faute);
    return 0;
}

// One of the articles' tables, read under the lock (missing: empty) by lire: 0, or the errno
// that fails the save, with its error line in message.
template <typename Lire>
int lireUneFiche(const char* chemin, Lire lire, std::string& message) {
    std::string texte;
    if (const int e = lireFichier(chemin, texte); e != 0 && e != ENOENT) {
        message.clear();
        ajouterFormat(message, TABLE_ILLISIBLE, chemin, std::strerror(e));
        return e;
    }
    if (const FauteFiche faute = lire(texte)) {
        message.clear();
        ajouterFormat(message, TABLE_FAUTIVE, chemin, faute.ligne, faute.raison.c_str());
        return EBADMSG;
    }
    return 0;
}

// The rates and labels that the sale's lines get: the tables as they are now and the shop's
// rate, from the settings as they are now (every till records the same rate at once).
int lireFiches(Fiches& fiches, std::string& message) {
    const auto reglages = [&](std::string_view texte) {
        std::vector<Reglage> paires;
        const FauteReglages faute = lirePaires(texte, paires);
        fiches.tauxParDefaut = reglagesDe(paires).tva;
        return FauteFiche{faute.ligne, faute.raison};
    };
    const auto taux = [&](std::string_view texte) { return lireTableTaux(texte, fiches.taux); };
    const auto libelles = [&](std::string_view texte) {
        return lireTableLibelles(texte, fiches.libelles);
    };
    if (const int e = lireUneFiche(FICHIER_REGLAGES, reglages, message)) return e;
    if (const int e = lireUneFiche(FICHIER_TVA, taux, message)) return e;
    return lireUneFiche(FICHIER_LIBELLES, libelles, message);
}

}  // namespace

int preparerVente(const Vente& vente, AjoutVente& ajout, std::string& message) {
    ajout = AjoutVente();
    message.clear();
    std::string cle;
    SuiteJournal suite;
    const int fd = ouvrirDonnee(FICHIER_VENTES);
    if (fd >= 0) {
        const int erreur = suiteExistante(fd, cle, suite, ajout.tailleAvant, message);
        close(fd);
        if (erreur != 0) return erreur;
    } else if (errno != ENOENT) {
        return echouer(errno, message, VENTES_ILLISIBLES, std::strerror(errno));
    } else if (const int e = lireCle(cle); e == ENOENT) {
        // A first record: a key of its own, unless one is there (never replaced: it may be
        // all that checks an archived ledger).
        if (const int e2 = nouvelleCle(cle))
            return echouer(e2, message, CLE_IMPOSSIBLE, strerror(e2));
        ajout.cleNouvelle = cle;
    } else if (e != 0) {
        return echouer(e, message, CLE_ILLISIBLE, raisonCle(e).c_str());
    }
    Fiches fiches;
    if (const int e = lireFiches(fiches, message)) return e;
    Vente complete = vente;
    fiches.completer(complete);
    if (ajout.tailleAvant == 0) ajout.octets = ENTETE_VENTES;
    std::string ligne;
    const std::string date = dateLocale(std::time(nullptr));
    if (const int e = composerEnregistrement(complete, date, nomPoste(), cle, suite, ligne)) {
        message = ligneComposition(e, "de la vente", date.substr(0, 10));
        return e;
    }
    ajout.octets.append(ligne).append("\n");
    return 0;
}

int ouvrirJournal(Journal& journal, std::string& message) {
    const int fd = ouvrirDonnee(FICHIER_VENTES);
    if (fd < 0 && errno == ENOENT) {
        // No ledger (a new one, or the last one put away with its archives): the key, when
        // kept, still checks an archive.
        if (lireCle(journal.cle) != 0) journal.cle.clear();
        return 0;
    }
    if (fd < 0) return echouer(errno, message, VENTES_ILLISIBLES, strerror(errno));
    journal.fd = fd;
    return tailleEtCle(fd, journal.taille, journal.cle, message);
}

std::string ligneLecture(int erreur) {
    return ligneErreur(VENTES_ILLISIBLES, std::strerror(erreur));
}

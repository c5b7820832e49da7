/*
 * Carries out the manager's ledger commands: cancelling a sale, closing a period and archiving a
 * closed month. Each checks its arguments, asks the password, then lets the store or the ledger do
 * the work. Cancelling and closing decode the record that the store hands back and print their
 * figures from it, so what is shown is what was recorded. If that record cannot be decoded, the
 * command still reports success in a shorter form, because the entry exists by then. Archiving
 * builds the whole tar in memory from a checked ledger before writing any file.
 */
#include "commandes_comptes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "commandes.hpp"
#include "comptes.hpp"
#include "depot.hpp"
#include "rapports.hpp"
#include "reglages.hpp"
#include "sortie.hpp"
#include "ticket.hpp"
#include "ventes.hpp"

namespace {

constexpr int STATUT_ECHEC = 1;
constexpr int STATUT_USAGE = 2;
constexpr const char* USAGE_ANNULER =
    "magasin : usage : magasin [-C DOSSIER] annuler NUMERO [--ticket FICHIER]\n";
constexpr const char* USAGE_CLOTURER =
    "magasin : usage : magasin [-C DOSSIER] cloturer [AAAA-MM-JJ | --mois AAAA-MM | --annee "
    "AAAA]\n";
constexpr const char* USAGE_ARCHIVER = "magasin : usage : magasin [-C DOSSIER] archiver AAAA-MM\n";

int refuser(const char* usage) {
    erreur("%s", usage);
    erreur("Essayez « magasin --help ».\n");
    return STATUT_USAGE;
}

// Accepts a leading minus, so callers test the range themselves. The text must be consumed
// entirely: "12 " with a trailing space is refused.
bool estNombre(std::string_view texte, long long& n) {
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    return !texte.empty() && ec == std::errc() && fin == texte.data() + texte.size();
}

// A period of the calendar of that length: 10 a day, 7 a month, 4 a year.
bool estPeriode(std::string_view texte, std::size_t longueur) {
    // The length separates the kinds of period: "2024-05-01" after --mois has 10 characters
    // instead of 7 and is refused, although it is a valid day.
    return texte.size() == longueur && periodeValide(texte);
}

// Yesterday's day in local time, AAAA-MM-JJ: noon of today less one day, so that a change of
// the clock's offset in between does not skip or repeat a day.
std::string hier() {
    const std::time_t maintenant = std::time(nullptr);
    std::tm jour{};
    localtime_r(&maintenant, &jour);
    // On the first of a month this gives day 0, which mktime turns into the last day of the month
    // before: 2024-03-01 becomes 2024-02-29.
    jour.tm_mday -= 1;
    jour.tm_hour = 12;
    jour.tm_min = jour.tm_sec = 0;
    // Makes mktime work out whether summer time applies on that day, rather than reuse today's
    // flag.
    jour.tm_isdst = -1;
    const std::time_t veille = std::mktime(&jour);
    localtime_r(&veille, &jour);
    char texte[16];
    std::strftime(texte, sizeof texte, "%Y-%m-%d", &jour);
    return texte;
}

// The receipts' printer of a command: its --ticket, else MAGASIN_TICKET when not empty.
const char* imprimante(const char* option) {
    // The option wins even when it is empty; only the variable is ignored in that case. A null
    // result means that no receipt is wanted.
    if (option != nullptr) return option;
    const char* variable = std::getenv("MAGASIN_TICKET");
    return variable != nullptr && *variable != '\0' ? variable : nullptr;
}

std::string texteDuTaux(int taux) {
    return taux == TAUX_INCONNU ? std::string("taux inconnu") : texteTaux(taux) + " %";
}

// The note's deduit and credit are negated for display, as they reverse those of the sale: an
// amount held as -5 euros is shown as 5 euros given back. Without an account there is no balance
// to show, so the function stops after the first line.
void ecrireAvoir(const Enregistrement& avoir) {
    std::printf("Avoir n° %lld enregistré : vente n° %lld annulée, %s euros.\n", avoir.numero,
                avoir.annule, enEuros(avoir.total).c_str());
    if (avoir.sansCompte) {
        std::printf("Le client %d n'est plus enregistré : aucune cagnotte n'a été modifiée.\n",
                    avoir.client);
        return;
    }
    std::printf(
        "Cagnotte du client %d : %s euros rendus, %s euros de crédit repris, nouveau solde %s "
        "euros.\n",
        avoir.client, enEuros(-avoir.deduit).c_str(), enEuros(-avoir.credit).c_str(),
        enEuros(avoir.cagnotte).c_str());
}

// What a closure covers, as its lines name it.
std::string nomPeriode(std::string_view periode) {
    // Relies on a period already validated: 10 characters make a day, 7 a month, and anything else
    // is read as a year.
    std::string nom;
    if (periode.size() == 10)
        nom = "de la journée du ";
    else if (periode.size() == 7)
        nom = "du mois ";
    else
        nom = "de l'année ";
    return nom.append(periode);
}

void ecrireTaux(const char* marge, const Totaux& t) {
    for (const auto& [taux, chiffres] : t.taux)
        std::printf("%sTVA %s : HT %s, TVA %s, TTC %s euros.\n", marge, texteDuTaux(taux).c_str(),
                    enEuros(chiffres.ht).c_str(), enEuros(chiffres.tva).c_str(),
                    enEuros(chiffres.ttc).c_str());
}

void ecrireTotaux(const char* marge, const Totaux& t) {
    std::printf(
        "%sVentes : %lld, avoirs : %lld, total TTC %s euros ; payé par les cagnottes %s "
        "euros, reste à encaisser %s euros.\n",
        marge, t.ventes, t.avoirs, enEuros(t.ttc).c_str(), enEuros(t.deduit).c_str(),
        enEuros(t.reste).c_str());
    ecrireTaux(marge, t);
}

// The shop's totals come first, then those of each till, indented by two spaces. The perpetual
// total comes from the record itself, not from the decoded closure.
void ecrireCloture(const Enregistrement& e, const Cloture& c) {
    std::printf("Clôture %s enregistrée (n° %lld).\n", nomPeriode(e.periode).c_str(), e.numero);
    ecrireTotaux("", c.boutique);
    for (const auto& [poste, totaux] : c.postes) {
        std::printf("Poste %s :\n", poste.c_str());
        ecrireTotaux("  ", totaux);
    }
    std::printf("Grand total perpétuel : %s euros.\n", enEuros(e.cumul).c_str());
}

// Writes tar as chemin in the working folder, whole or not at all: a temporary beside it,
// flushed, then renamed over it, the folder flushed. 0, or the errno of the call that failed
// (enPlace: past the rename, only the folder's flush failed).
int ecrireArchive(const std::string& chemin, const std::string& tar, bool& enPlace) {
    enPlace = false;
    // mkstemp writes the final name over the X's. Keeping the temporary in the same folder lets
    // rename replace the target in one step, on one file system.
    std::string temporaire = chemin + ".XXXXXX";
    const int fd = mkstemp(temporaire.data());
    if (fd < 0) return errno;
    // What the shop's other files get: read by all unless the umask says otherwise.
    const mode_t masque = umask(0);
    // The mask can be read only by setting it, so it is put back at once. It is needed because
    // mkstemp creates the file for its owner alone: with a mask of 022, the fchmod below gives
    // 0644.
    umask(masque);
    int erreur = 0;
    // The chain stops at the first failure, so errno belongs to that call. The flush comes before
    // the rename so that the final name is not given to contents still waiting to be written.
    if (fchmod(fd, 0666 & ~masque) != 0 || !ecrireTout(fd, tar) || fsync(fd) != 0) erreur = errno;
    // A failing close counts as a failed write, but does not replace an earlier error.
    if (close(fd) != 0 && erreur == 0) erreur = errno;
    if (erreur == 0 && rename(temporaire.c_str(), chemin.c_str()) != 0) erreur = errno;
    if (erreur != 0) {
        unlink(temporaire.c_str());
        return erreur;
    }
    // From here the archive is visible under its final name, and a later failure leaves it there.
    // The caller words its message by this flag.
    enPlace = true;
    // The rename is an entry in the folder, so the folder itself must be flushed for the new name
    // to survive a crash.
    const int dossier = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dossier < 0) return errno;
    if (fsync(dossier) != 0) erreur = errno;
    close(dossier);
    return erreur;
}

std::string dossierCourant() {
    char dossier[PATH_MAX];
    return getcwd(dossier, sizeof dossier) != nullptr ? dossier : ".";
}

}  // namespace

int commandeAnnuler(Depot& depot, int argc, char* argv[]) {
    const char* numero = nullptr;
    const char* ticket = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A --ticket without a value, or given twice, does not match here. It is taken as the
        // number, which estNombre then refuses, or as a surplus argument; both end in the usage
        // line.
        if (std::strcmp(argv[i], "--ticket") == 0 && ticket == nullptr && i + 1 < argc)
            ticket = argv[++i];
        else if (numero == nullptr)
            numero = argv[i];
        else
            return refuser(USAGE_ANNULER);
    }
    long long n = 0;
    if (numero == nullptr || !estNombre(numero, n) || n < 1) return refuser(USAGE_ANNULER);
    if (!responsableIdentifie(depot)) return STATUT_ECHEC;
    // The settings give the store its capacity and the receipt its head.
    Reglages reglages;
    if (!chargerReglages(depot, reglages)) return STATUT_ECHEC;
    // This call records the credit note, so everything after it only reports. A refusal brings its
    // own message and exit status, passed on unchanged.
    const IssueCompte issue = depot.enregistrerAvoir(n);
    if (issue.statut != 0) {
        erreur("%s", issue.message.c_str());
        return issue.statut;
    }
    Enregistrement avoir;
    // The message falls back on the number typed. The missing receipt is mentioned only if one was
    // asked for, by option or by variable.
    if (const char* faute = lireEnregistrement(issue.enregistrement, avoir)) {
        std::printf("Avoir de la vente n° %lld enregistré.\n", n);
        if (imprimante(ticket) != nullptr) erreur("Ticket non imprimé (%s).\n", faute);
        return terminerSortie();
    }
    ecrireAvoir(avoir);
    // A receipt that fails to print leaves the exit status alone: the credit note stands, and a
    // failure status would suggest running the command again.
    if (const char* chemin = imprimante(ticket))
        if (const int e = imprimerTicket(chemin, texteTicket(reglages, avoir, false)))
            erreur("Ticket non imprimé (%s).\n", std::strerror(e));
    return terminerSortie();
}

int commandeCloturer(Depot& depot, int argc, char* argv[]) {
    std::string periode;
    // argc counts the command word, so 1 means no argument and the closure of yesterday.
    if (argc == 1) {
        periode = hier();
    } else if (argc == 2 && estPeriode(argv[1], 10)) {
        periode = argv[1];
    } else if (argc == 3 && std::strcmp(argv[1], "--mois") == 0 && estPeriode(argv[2], 7)) {
        periode = argv[2];
    } else if (argc == 3 && std::strcmp(argv[1], "--annee") == 0 && estPeriode(argv[2], 4)) {
        periode = argv[2];
    } else {
        return refuser(USAGE_CLOTURER);
    }
    if (!responsableIdentifie(depot)) return STATUT_ECHEC;
    const IssueCompte issue = depot.enregistrerCloture(periode);
    if (issue.statut != 0) {
        erreur("%s", issue.message.c_str());
        return issue.statut;
    }
    Enregistrement e;
    Cloture cloture;
    // The order is required: lireCloture works on the record that lireEnregistrement has just
    // filled, and is skipped when that one failed.
    if (lireEnregistrement(issue.enregistrement, e) != nullptr ||
        lireCloture(e, cloture) != nullptr) {
        std::printf("Clôture %s enregistrée.\n", nomPeriode(periode).c_str());
        return terminerSortie();
    }
    ecrireCloture(e, cloture);
    return terminerSortie();
}

int commandeArchiver(Depot& depot, int argc, char* argv[]) {
    if (argc != 2 || !estPeriode(argv[1], 7)) return refuser(USAGE_ARCHIVER);
    const std::string mois = argv[1];
    if (!responsableIdentifie(depot)) return STATUT_ECHEC;
    Journal journal;
    Bilan bilan;
    // A nonzero status ends the command here, so no archive is composed from a ledger that could
    // not be opened or checked.
    if (const int statut = ouvrirJournalVerifie(depot, journal, bilan)) return statut;
    std::string tar;
    // An absent ledger is given the same code as a month that is not closed, since in both cases
    // there is no closure to archive.
    const int composee = journal.present() ? composerArchive(journal, mois, tar) : EINVAL;
    if (composee == ENOTSUP) {
        erreur("Journal des ventes : bibliothèque de chiffrement indisponible.\n");
        return STATUT_ECHEC;
    }
    // EINVAL is kept out of this branch to get its own message below, which names the command that
    // closes the month.
    if (composee != 0 && composee != EINVAL) {
        erreur("%s", ligneLecture(composee).c_str());
        return STATUT_ECHEC;
    }
    if (composee == EINVAL) {
        erreur(
            "magasin : le mois %s n'est pas clôturé (magasin cloturer --mois %s) ; aucune "
            "archive écrite.\n",
            mois.c_str(), mois.c_str());
        return STATUT_ECHEC;
    }
    const std::string nom = "magasin-" + mois + ".tar";
    bool enPlace = false;
    if (const int e = ecrireArchive(nom, tar, enPlace)) {
        if (enPlace)
            erreur("magasin : %s écrite, mais peut-être pas encore sur le disque (%s).\n",
                   nom.c_str(), std::strerror(e));
        else
            erreur("magasin : impossible d'écrire %s : %s ; aucune archive écrite.\n", nom.c_str(),
                   std::strerror(e));
        // Status 1 covers both cases, even when the archive is in place, because its presence on
        // the disk is not assured.
        return STATUT_ECHEC;
    }
    // The archive was written under a relative name, so prefixing the working folder gives its
    // full path.
    std::printf("%s/%s\n", dossierCourant().c_str(), nom.c_str());
    return terminerSortie();
}

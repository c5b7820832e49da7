// The accounts' records on donnee/: a credit note and its client's balance, a closure. Each is
// one save under the exclusive data lock: the ledger is read and checked whole there (what a
// credit note or a closure must know can be anywhere in it), then the record is appended by the
// same commit as the register it changes, so that a crash leaves both or neither.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "caisses.hpp"
#include "client.hpp"
#include "comptes.hpp"
#include "depot_fichiers.hpp"
#include "fichier.hpp"
#include "sortie.hpp"
#include "table.hpp"
#include "validation.hpp"
#include "verrou.hpp"

namespace {

constexpr int STATUT_REFUS = 1;

IssueCompte refusee(std::string message) {
    return {{}, std::move(message), STATUT_REFUS};
}

// A failure after which nothing was written: its own line, if any, then what was not done.
IssueCompte echouee(std::string ligne, const char* rienFait) {
    return refusee(ligne.append(rienFait));
}

// A failed staging or commit: the store's own line (a refused link), else the system's text.
IssueCompte echouee(const Echec& echec, const char* rienFait) {
    if (!echec.texte.empty()) return echouee(echec.texte, rienFait);
    std::string ligne;
    ajouterFormat(ligne, "magasin : enregistrement impossible (%s).\n",
                  std::strerror(echec.erreur));
    return echouee(ligne, rienFait);
}

// The register was read only up to a line it could not read or up to the store's capacity:
// a client not found there may well be further on.
std::string ligneRegistreEnPartie(int lus, int client) {
    std::string ligne;
    ajouterFormat(ligne,
                  "magasin : %s lu en partie seulement (%d entrée(s)) : le client %d n'y est pas "
                  "trouvé.\n",
                  FICHIER_CLIENTS, lus, client);
    return ligne;
}

std::string ligneRegistreIllisible(int erreur) {
    std::string ligne;
    ajouterFormat(ligne, "magasin : impossible de lire %s (%s).\n", FICHIER_CLIENTS,
                  std::strerror(erreur));
    return ligne;
}

// The record's date and till; "today" is the date's day, in local time as the record says it.
struct Horodatage {
    std::string date = dateLocale(std::time(nullptr));
    std::string poste = nomPoste();
    std::string jour() const { return date.substr(0, 10); }
};

// A save of the accounts: the exclusive data lock taken (a recorded commit completed first),
// then the ledger opened and checked whole with what the accounts need of it.
class SaisieComptes {
   public:
    /// Takes the lock and reads the ledger (there may be none: see vide): false with the
    /// error line in message (and nothing written) when it cannot be read or is not whole.
    bool ouvrir(std::string& message, long long vente = 0) {
        if (const int e = ouvrirPourUneCommande()) return verrouImpossible(e, message), false;
        if (const int e = validation_.verrouiller()) return verrouImpossible(e, message), false;
        if (::ouvrirJournal(journal_, message) != 0) return false;
        if (!journal_.present()) return true;
        if (const int e = lireComptes(journal_, comptes_, vente))
            return message = ligneLecture(e), false;
        if (!comptes_.bilan) return message = ligneAlteration(comptes_.bilan), false;
        return true;
    }
    /// There is no ledger yet.
    bool vide() const { return !journal_.present(); }
    const Comptes& comptes() const { return comptes_; }
    SuiteJournal& suite() { return comptes_.suite; }
    const std::string& cle() const { return journal_.cle; }
    Validation& validation() { return validation_; }
    /// Stages ligne (no line end) at the end of the ledger as it was read.
    int preparerAjout(const std::string& ligne) {
        return validation_.transaction().preparerAjout(FICHIER_VENTES, journal_.taille,
                                                       ligne + "\n", Droits::conserves,
                                                       TableEnCause::clients);
    }

   private:
    Validation validation_;  // destroyed last: the ledger is closed under the lock
    Journal journal_;
    Comptes comptes_;
};

}  // namespace

IssueCompte DepotFichiers::enregistrerAvoir(long long numero) {
    SaisieComptes saisie;
    std::string message;
    if (!saisie.ouvrir(message, numero)) return echouee(message, AVOIR_NON_ENREGISTRE);
    // Without a ledger the number is unknown, as refusAvoir says it.
    if (std::string refus = refusAvoir(saisie.comptes(), numero); !refus.empty())
        return refusee(std::move(refus));
    const Horodatage horodatage;  // once the lock is held: the record's time is its commit's
    Enregistrement vente;
    if (lireEnregistrement(saisie.comptes().ligneVoulue, vente) != nullptr)
        return echouee(ligneAlteration(saisie.comptes().bilan), AVOIR_NON_ENREGISTRE);

    // The register read once: its records for the balance, its bytes for what is rewritten.
    Validation& validation = saisie.validation();
    std::string registre;
    if (const int e = lireFichier(FICHIER_CLIENTS, registre); e != 0 && e != ENOENT)
        return echouee(ligneRegistreIllisible(e), AVOIR_NON_ENREGISTRE);
    const Colonne<int> tNumClient(capacite());
    const Colonne<float> tCagnotte(capacite());
    const Colonne<int> tSus(capacite());
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, capacite(), &registre);
    if (chargementEchoue(clients))
        return echouee(ligneRegistreIllisible(clients.erreur), AVOIR_NON_ENREGISTRE);
    RepriseAvoir reprise;
    bool sansCompte = true;  // the account is gone: no balance is written
    const int c = trouver_index_client(vente.client, tNumClient, clients.nombre);
    if (c < 0 && clients.incomplet)
        return echouee(ligneRegistreEnPartie(clients.nombre, vente.client), AVOIR_NON_ENREGISTRE);
    if (c >= 0) {
        long long trouvee = 0;
        if (!centimesAffiches(tCagnotte[c], trouvee))
            return echouee(validation.echec(EINVAL, TableEnCause::clients), AVOIR_NON_ENREGISTRE);
        reprise = repriseAvoir(vente, trouvee);
        sansCompte = false;
        tCagnotte[c] = depuisCentimes(static_cast<double>(reprise.apres));
        if (const int e = preparerCagnotteClient(registre, clients, tNumClient, tCagnotte, tSus, c,
                                                 validation.transaction()))
            return echouee(validation.echec(e, TableEnCause::clients), AVOIR_NON_ENREGISTRE);
    }

    IssueCompte issue;
    if (const int e =
            composerAvoir(vente, reprise.credit, reprise.apres, sansCompte, horodatage.date,
                          horodatage.poste, saisie.cle(), saisie.suite(), issue.enregistrement))
        return echouee(ligneComposition(e, "de l'avoir", horodatage.jour()), AVOIR_NON_ENREGISTRE);
    if (const int e = saisie.preparerAjout(issue.enregistrement))
        return echouee(validation.echec(e, TableEnCause::clients), AVOIR_NON_ENREGISTRE);
    if (const Echec echec = validation.valider()) return echouee(echec, AVOIR_NON_ENREGISTRE);
    return issue;
}

IssueCompte DepotFichiers::enregistrerCloture(const std::string& periode) {
    SaisieComptes saisie;
    std::string message;
    if (!saisie.ouvrir(message)) return echouee(message, CLOTURE_NON_ENREGISTREE);
    // No ledger, no key to chain a closure with: there is nothing to close either.
    if (saisie.vide()) return refusee(RIEN_A_CLOTURER);
    const Horodatage horodatage;
    if (std::string refus = refusCloture(saisie.comptes(), periode, horodatage.jour());
        !refus.empty())
        return refusee(std::move(refus));
    IssueCompte issue;
    if (const int e = composerCloture(saisie.comptes(), periode, horodatage.date, horodatage.poste,
                                      saisie.cle(), saisie.suite(), issue.enregistrement))
        return echouee(ligneComposition(e, "de la clôture", horodatage.jour()),
                       CLOTURE_NON_ENREGISTREE);
    Validation& validation = saisie.validation();
    if (const int e = saisie.preparerAjout(issue.enregistrement))
        return echouee(validation.echec(e, TableEnCause::aucune), CLOTURE_NON_ENREGISTREE);
    if (const Echec echec = validation.valider()) return echouee(echec, CLOTURE_NON_ENREGISTREE);
    return issue;
}

#include "depot_base.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "comptes.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "table.hpp"

namespace {

constexpr const char* BASE_INACCESSIBLE = "magasin : base inaccessible (%s)\n";
constexpr const char* SANS_BOUTIQUE =
    "magasin : la base ne contient aucune boutique ; créez-la avec « magasin --base … "
    "initialiser » ou « importer ».\n";
constexpr const char* VENTE_IMPOSSIBLE =
    "Journal des ventes : vente impossible à enregistrer dans "
    "la base (%s).\n";

constexpr const char* SCHEMA_ANCIEN =
    "magasin : la base a le schéma d'une version précédente ; mettez-la à jour avec « magasin "
    "--base … initialiser --mettre-a-jour ».\n";

// Taking the manager's claim back after a cut: tried again for two seconds.
constexpr int ESSAIS_REPRISE = 20;
constexpr useconds_t PAUSE_REPRISE_US = 100000;

// Every failure of the base says the server's (or libpq's) own words first.
constexpr const char* ERREUR_BASE = "magasin : base : %s\n";
constexpr const char* ENREGISTREE_AILLEURS =
    "La boutique a été enregistrée par une autre session pendant la coupure : rien n'a été "
    "modifié dans la base.\n";
constexpr const char* RESERVATION_PERDUE =
    "La réservation de cette session a été perdue (connexion à la base coupée) : rien n'est "
    "enregistré.\n";
constexpr const char* TABLE_ILLISIBLE =
    "Attention : table %s de la base illisible après %d entrée(s) (une valeur non finie), la "
    "suite est ignorée.\n";
constexpr const char* TABLE_INCOMPLETE =
    "magasin : base : la table %s n'a pas été chargée en entier ; elle n'est pas remplacée.\n";
constexpr const char* NON_CONFIRME =
    "Attention : la base n'a pas confirmé l'enregistrement ; vérifiez avec « magasin ventes » "
    "avant de recommencer.\n";

std::string ligne(const char* format, const std::string& detail) {
    char texte[1024];
    std::snprintf(texte, sizeof texte, format, detail.c_str());
    return texte;
}

// A token that names this checkout on the base: 128 random bits in hex.
bool nouveauJeton(std::string& jeton) {
    unsigned char octets[16];
    for (std::size_t lu = 0; lu < sizeof octets;) {
        const ssize_t n = getrandom(octets + lu, sizeof octets - lu, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        lu += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    jeton.clear();
    for (const unsigned char c : octets) jeton.append({HEX[c >> 4], HEX[c & 15]});
    return true;
}

IssueVisite::Deduction deductionDe(const std::string& texte) {
    using Deduction = IssueVisite::Deduction;
    if (texte == "cagnotteChangee") return Deduction::cagnotteChangee;
    if (texte == "suspendue") return Deduction::suspendue;
    return Deduction::appliquee;
}

IssueVisite echecVisite(int erreur, std::string message) {
    IssueVisite issue;
    issue.genre = IssueVisite::Genre::echec;
    issue.erreur = erreur;
    issue.message = std::move(message);
    return issue;
}

Ouverture arret(std::string texte) {
    Ouverture o;
    o.texte = std::move(texte);
    o.statut = 2;
    return o;
}

}  // namespace

Ouverture DepotBase::connecter() {
    if (!base_.connecter(conninfo_)) return arret(ligne(BASE_INACCESSIBLE, base_.erreur()));
    return {};
}

Ouverture DepotBase::ouvrir() {
    switch (base_.verifierBoutique()) {
        case 0:
            return {};
        case ENOENT:
            return arret(SANS_BOUTIQUE);
        case ESTALE:
            return arret(SCHEMA_ANCIEN);
        default:
            return arret(ligne(BASE_INACCESSIBLE, base_.erreur()));
    }
}

Echec DepotBase::echecBase(int erreur) const {
    return echecDe(base_, erreur);
}

Echec DepotBase::echecDe(const Base& base, int erreur) {
    // EIO is the server's or libpq's failure; another code is what the program refused.
    const std::string raison = erreur == EIO ? base.erreur() : std::strerror(erreur);
    return {erreur, TableEnCause::aucune, ligne(ERREUR_BASE, raison)};
}

Reservation DepotBase::noter(Reservation reservation) {
    echec_ = reservation == Reservation::echec ? echecBase(EIO) : Echec{};
    return reservation;
}

Reservation DepotBase::reserverResponsable() {
    // On a connection of its own, whose open transaction holds the claim.
    if (!garde_.connecter(conninfo_)) {
        echec_ = echecDe(garde_, EIO);
        return Reservation::echec;
    }
    const Reservation reservation = garde_.reserverResponsable();
    echec_ = reservation == Reservation::echec ? echecDe(garde_, EIO) : Echec{};
    responsable_ = reservation == Reservation::prise;
    return reservation;
}

Reservation DepotBase::reserverClient(int numClient) {
    const Reservation reservation = noter(base_.reserverClient(numClient));
    // A visit starts: its checkout's code is made ready now, while the client shops.
    if (reservation == Reservation::prise) base_.preparerCaisse();
    return reservation;
}

void DepotBase::libererClient(int numClient) {
    base_.libererClient(numClient);
}

bool DepotBase::clientEnVisite(int numClient) {
    return base_.clientEnVisite(numClient);
}

Chargement DepotBase::avecTexte(Chargement chargement, const char* table) {
    if (chargement.erreur != 0) chargement.texte = ligne(ERREUR_BASE, base_.erreur());
    if (chargement.illisible) {
        char texte[256];
        std::snprintf(texte, sizeof texte, TABLE_ILLISIBLE, table, chargement.nombre);
        chargement.texte = texte;
    }
    // A load that failed leaves its snapshot aborted: the next table is read outside it.
    if (chargement.erreur != 0 && instantane_) instantane_ = base_.executer("ROLLBACK") != 0;
    return chargement;
}

Chargements DepotBase::charger(const Tables& t) {
    Chargements c;
    // One snapshot for the three tables, as one commit left them; the manager's session
    // notes which save of the shop it loaded, so that its own save can tell whether another
    // session saved meanwhile.
    instantane_ = base_.executer("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") == 0;
    if (t.tRef != nullptr)
        c.articles = avecTexte(base_.chargerArticles(t.tRef, t.tPoids, t.tVol, t.tPrix, capacite()),
                               "articles");
    if (t.tNumClient != nullptr)
        c.clients = avecTexte(base_.chargerClients(t.tNumClient, t.tCagnotte, t.tSus, capacite()),
                              "clients");
    if (t.tRefReduc != nullptr)
        c.reduc = avecTexte(base_.chargerReduc(t.tRefReduc, t.tReduc, capacite()), "reductions");
    if (responsable_ && base_.lireGeneration(generation_) != 0) {
        // Without it no save can be checked: the save then fails with this reason.
        generation_ = -1;
        echecGeneration_ = echecBase(EIO);
        if (instantane_) instantane_ = base_.executer("ROLLBACK") != 0;
    }
    if (instantane_) base_.executer("COMMIT");
    instantane_ = false;
    return c;
}

Chargement DepotBase::chargerClients(int tNumClient[], float tCagnotte[], int tSus[]) {
    return avecTexte(base_.chargerClients(tNumClient, tCagnotte, tSus, capacite()), "clients");
}

std::string DepotBase::avertissementMotDePasse() {
    return {};  // who reads the password is the roles' business (GRANT)
}

int DepotBase::lireMotDePasse(std::string& chiffre, int& decalage) {
    const int lu = base_.lireMotDePasse(chiffre, decalage);
    // None stored is no failure of the base: the dialogue says there is no password.
    echec_ = lu == 0 || lu == ENOENT ? Echec{} : echecBase(EIO);
    return lu == 0 ? 0 : -1;
}

Echec DepotBase::retablir(Base& base, const std::function<Reservation()>& reprendre) {
    // Probed before the save and never retried after it: a commit whose answer was lost may
    // have been applied, and applying a visit twice would count its balance twice.
    if (base.executer("SELECT 1") == 0) return {};
    if (!base.perdue() || !base.reconnecter()) return echecDe(base, EIO);
    switch (reprendre()) {
        case Reservation::prise:
            return {};
        case Reservation::tenue:
            return {EBUSY, TableEnCause::aucune, RESERVATION_PERDUE};
        case Reservation::echec:
            break;
    }
    return echecDe(base, EIO);
}

Echec DepotBase::reprendreResponsable() {
    return retablir(garde_, [this] {
        // The server ends the process of a closed connection, and its lock, a moment later.
        Reservation reservation = garde_.reserverResponsable();
        for (int essai = 0; essai < ESSAIS_REPRISE && reservation == Reservation::tenue; ++essai) {
            usleep(PAUSE_REPRISE_US);
            reservation = garde_.reserverResponsable();
        }
        return reservation;
    });
}

Echec DepotBase::retablirResponsable() {
    // Once another session took the manager's claim, whatever this one loaded may be stale
    // and its claim is never trusted again: every save of the session is refused.
    if (reservationPerdue_) return {EBUSY, TableEnCause::aucune, RESERVATION_PERDUE};
    // Only a session that took the manager's claim saves the manager's tables.
    if (!responsable_) return echecBase(EPERM);
    Echec echec = reprendreResponsable();
    reservationPerdue_ = echec.erreur == EBUSY;
    if (echec) return echec;
    // The claim is the other connection's.
    return retablir(base_, [] { return Reservation::prise; });
}

int DepotBase::enregistrerMotDePasse(const std::string& chiffre, int decalage) {
    echec_ = retablirResponsable();
    if (echec_) return echec_.erreur;
    echec_ = echecBase(EIO);
    // In a transaction of its own, so that a lost answer can be told from a lost change.
    if (base_.executer("BEGIN") != 0) return EIO;
    if (base_.enregistrerMotDePasse(chiffre, decalage) != 0) {
        const Echec echec = echecBase(EIO);
        base_.executer("ROLLBACK");
        echec_ = echec;
        return EIO;
    }
    if (base_.valider() != 0) return echec_ = echecBase(EIO), EIO;
    echec_ = {};
    return 0;
}

Echec DepotBase::enregistrerTables(const TablesResponsable& t, std::vector<int>& nonSupprimes,
                                   std::vector<std::string>&) {
    if (generation_ < 0) return echecGeneration_;
    // The base keeps no copy of what it replaces: a table not loaded whole stays as it is.
    for (const auto& [incomplete, table] :
         {std::pair{t.articlesIncomplets, "articles"}, std::pair{t.reducIncompletes, "reductions"}})
        if (incomplete) return {EILSEQ, TableEnCause::aucune, ligne(TABLE_INCOMPLETE, table)};
    if (Echec echec = retablirResponsable()) return echec;
    long long generation = generation_;
    const int e = base_.enregistrerTables(t.tRef, t.tPoids, t.tVol, t.tPrix, t.tLogArticle,
                                          t.operations, t.tRefReduc, t.tReduc, t.tLogReduc,
                                          capacite(), generation, nonSupprimes);
    if (e == 0) {
        generation_ = generation;
        return {};
    }
    if (e == ESTALE) return {e, TableEnCause::aucune, ENREGISTREE_AILLEURS};
    return echecBase(e);
}

IssueVisite DepotBase::enregistrerVisite(int numClient, float chargee, float finale,
                                         const Vente& vente, std::vector<std::string>&) {
    // A connection lost during the visit: a new one, with the client's claim taken again.
    // A claim held elsewhere meanwhile does not stop the checkout: its save checks the
    // deduction against the balance it finds then.
    const Echec coupure = retablir(base_, [&] { return base_.reserverClient(numClient); });
    if (coupure && coupure.erreur != EBUSY) return echecVisite(coupure.erreur, coupure.texte);
    std::string jeton, raison;
    if (!nouveauJeton(jeton)) return echecVisite(errno, echecBase(errno).texte);
    // One call: the server merges the balance and records the sale, so that no lock is held
    // between two round trips and the ledger's key never leaves the base.
    PassageBase passage;
    int e = base_.passerEnCaisse(jeton, numClient, chargee, finale, vente,
                                 dateLocale(std::time(nullptr)), nomPoste(), passage, raison);
    if (e == EIO && base_.perdue()) {
        // The answer lost, not necessarily the checkout: the base tells what became of it,
        // or cannot, and then no failure is claimed.
        if (base_.issuePassage(jeton, passage) != 0) {
            IssueVisite incertaine = echecVisite(0, NON_CONFIRME);
            incertaine.genre = IssueVisite::Genre::incertaine;
            return incertaine;
        }
        if (passage.issue != "abandonnee") e = 0;
    }
    if (e == EBADMSG) return echecVisite(e, ligne(VENTE_IMPOSSIBLE, raison));
    if (e == EPERM) return echecVisite(e, ligneJourneeCloturee(raison));
    if (e != 0) return echecVisite(e, echecBase(e).texte);
    IssueVisite issue;
    issue.genre = passage.issue == "supprimee" ? IssueVisite::Genre::supprimee
                                               : IssueVisite::Genre::enregistree;
    issue.deduction = deductionDe(passage.deduction);
    issue.enregistrement = passage.enregistrement;
    return issue;
}

int DepotBase::lireReglages(std::string& texte) {
    const int e = base_.lireReglages(texte);
    echec_ = e == 0 || e == ENOENT ? Echec{} : echecBase(e);
    return e;
}

int DepotBase::chargerReprise(std::string& texte) {
    return base_.lireReprise(texte);
}

EtatCode DepotBase::etatCode(int numClient, std::string& reglage) {
    switch (base_.etatCode(numClient, reglage)) {
        case 0:
            return EtatCode::aVerifier;
        case ENOENT:
            return EtatCode::sans;
        case EAGAIN:
            return EtatCode::bloque;
        default:
            return EtatCode::echec;
    }
}

IssueCode DepotBase::essayerCode(int numClient, const std::string& hache) {
    std::string issue;
    if (base_.essayerCode(numClient, hache, issue) != 0) return IssueCode::echec;
    if (issue == "accepte") return IssueCode::accepte;
    if (issue == "bloque") return IssueCode::bloque;
    return IssueCode::refuse;
}

int DepotBase::enregistrerCode(int numClient, const std::string& hache) {
    return base_.enregistrerCode(numClient, hache);
}

// No reconnection here: a lost connection is made again, and checked, by the next save.
int DepotBase::garderReprise(const std::string& texte) {
    return base_.ecrireReprise(texte);
}

int DepotBase::oublierReprise() {
    return base_.ecrireReprise("");
}

int DepotBase::ouvrirJournal(Journal& journal, std::string& message) {
    // A base without a shop says so, not what its missing tables made a query answer.
    if (const Ouverture ouverture = ouvrir(); !ouverture) return message = ouverture.texte, EIO;
    bool vide = true;
    if (base_.ouvrirVentes(journal.cle, vide) != 0) {
        message = ligne(BASE_INACCESSIBLE, base_.erreur());
        return EIO;
    }
    journal.fermer = [this] { base_.fermerVentes(); };
    if (!vide) brancherJournal(journal);
    return 0;
}

void DepotBase::brancherJournal(Journal& journal) {
    // A row is read as the file's lines between its line ends: one that holds a line end
    // is two lines, as in the file the base exports.
    journal.source = [this](const std::function<bool(std::string_view, long long, bool)>& lire) {
        long long numero = 0;
        return base_.parcourirVentes([&](std::string_view rangee) {
            for (std::size_t debut = 0;;) {
                const std::size_t fin = rangee.find('\n', debut);
                if (!lire(rangee.substr(debut, fin - debut), ++numero, true)) return false;
                if (fin == std::string_view::npos) return true;
                debut = fin + 1;
            }
        });
    };
}

int DepotBase::peutInitialiser() {
    switch (base_.verifierBoutique()) {
        case ENOENT:
            return 0;
        case 0:
        case EPROTO:
        case ESTALE:
            return EEXIST;
        default:
            return EIO;
    }
}

int DepotBase::initialiser(const std::string& chiffre, int decalage) {
    return base_.initialiser(chiffre, decalage);
}

Lieux DepotBase::lieux() const {
    return {"la base", "la base", "les réglages de la base"};
}

std::unique_ptr<Depot> creerDepotBase(const std::string& conninfo) {
    return std::make_unique<DepotBase>(conninfo);
}

namespace {

constexpr int STATUT_REFUS = 1;

IssueCompte refusee(std::string message) {
    return {{}, std::move(message), STATUT_REFUS};
}

// A failure after which nothing was changed: its own line, then what was not done.
IssueCompte echouee(std::string ligne, const char* rienFait) {
    return refusee(ligne.append(rienFait));
}

}  // namespace

// One transaction: the ledger locked and read whole, the record appended and, for a credit
// note, its client's balance changed; nothing is changed unless all is.
class DepotBase::SaisieComptes {
   public:
    explicit SaisieComptes(DepotBase& depot) : depot_(depot) {}
    ~SaisieComptes() {
        if (ouverte_) depot_.base_.executer("ROLLBACK");
    }
    SaisieComptes(const SaisieComptes&) = delete;
    SaisieComptes& operator=(const SaisieComptes&) = delete;
    /// Locks and reads the ledger (for the credit note of sale vente, its client's row
    /// first): false with the error line in message when it cannot be read or is not whole.
    bool ouvrir(std::string& message, long long vente = 0) {
        Base& base = depot_.base_;
        if (const Ouverture ouverture = depot_.ouvrir(); !ouverture)
            return message = ouverture.texte, false;
        if (base.executer("BEGIN") != 0) return message = depot_.echecBase(EIO).texte, false;
        ouverte_ = true;
        // A checkout locks its client's row, then the ledger: so does a credit note, so that
        // neither waits for the other for ever. The client is read from the sale's row as it
        // stands, and checked once the ledger is read whole.
        std::string ligne;
        Enregistrement lue;
        const int e = vente > 0 ? base.lireLigneVentes(vente, ligne) : ENOENT;
        if (e == EIO) return message = depot_.echecBase(EIO).texte, false;
        if (e == 0 && lireEnregistrement(ligne, lue) == nullptr && !verrouillerClient(lue.client))
            return message = depot_.echecBase(EIO).texte, false;
        bool vide = true;
        if (base.verrouillerJournal(journal_.cle, vide) != 0)
            return message = depot_.echecBase(EIO).texte, false;
        if (vide) return true;
        depot_.brancherJournal(journal_);
        if (const int l = lireComptes(journal_, comptes_, vente)) {
            message = l == EIO ? depot_.echecBase(EIO).texte : ligneLecture(l);
            return false;
        }
        if (!comptes_.bilan) return message = ligneAlteration(comptes_.bilan), false;
        return true;
    }
    bool vide() const { return !journal_.present(); }
    const Comptes& comptes() const { return comptes_; }
    SuiteJournal& suite() { return comptes_.suite; }
    const std::string& cle() const { return journal_.cle; }
    /// The first entry of numClient in the register, its row locked until the commit: 0 with
    /// its position and balance, ENOENT when it is not registered, or EIO.
    int compte(int numClient, int& position, float& cagnotte) {
        if ((!client_ || *client_ != numClient) && !verrouillerClient(numClient)) return EIO;
        position = position_;
        cagnotte = cagnotte_;
        return trouve_ ? 0 : ENOENT;
    }
    /// Appends issue's record and commits: issue, or what became of it.
    IssueCompte valider(IssueCompte issue, const char* rienFait) {
        Base& base = depot_.base_;
        if (base.ajouterEnregistrement(issue.enregistrement) != 0)
            return echouee(depot_.echecBase(EIO).texte, rienFait);
        ouverte_ = false;
        switch (base.valider()) {
            case 0:
                return issue;
            case COMMIT_INCERTAIN:
                // It may well be recorded: no failure is claimed, nor any success.
                return refusee(NON_CONFIRME);
            default:
                return echouee(depot_.echecBase(EIO).texte, rienFait);
        }
    }

   private:
    bool verrouillerClient(int numClient) {
        const int e = depot_.base_.lireCagnotte(numClient, position_, cagnotte_);
        if (e != 0 && e != ENOENT) return false;
        client_ = numClient;
        trouve_ = e == 0;
        return true;
    }

    DepotBase& depot_;
    Journal journal_;
    Comptes comptes_;
    bool ouverte_ = false;       // the transaction is still open
    std::optional<int> client_;  // the client whose row is locked, if any
    bool trouve_ = false;        // it is registered, at position_ with cagnotte_
    int position_ = 0;
    float cagnotte_ = 0;
};

IssueCompte DepotBase::enregistrerAvoir(long long numero) {
    SaisieComptes saisie(*this);
    std::string message;
    if (!saisie.ouvrir(message, numero)) return echouee(message, AVOIR_NON_ENREGISTRE);
    if (std::string refus = refusAvoir(saisie.comptes(), numero); !refus.empty())
        return refusee(std::move(refus));
    // Once the ledger is locked: the record's time is its commit's.
    const std::string date = dateLocale(std::time(nullptr));
    Enregistrement vente;
    if (lireEnregistrement(saisie.comptes().ligneVoulue, vente) != nullptr)
        return echouee(ligneAlteration(saisie.comptes().bilan), AVOIR_NON_ENREGISTRE);
    // An account gone gets no balance.
    int position = 0;
    float cagnotte = 0;
    const int lu = saisie.compte(vente.client, position, cagnotte);
    if (lu != 0 && lu != ENOENT) return echouee(echecBase(EIO).texte, AVOIR_NON_ENREGISTRE);
    const bool sansCompte = lu == ENOENT;
    RepriseAvoir reprise;
    if (!sansCompte) {
        long long trouvee = 0;
        if (!centimesAffiches(cagnotte, trouvee))
            return echouee(echecBase(EINVAL).texte, AVOIR_NON_ENREGISTRE);
        reprise = repriseAvoir(vente, trouvee);
        if (base_.ecrireCagnotte(position, depuisCentimes(static_cast<double>(reprise.apres))) != 0)
            return echouee(echecBase(EIO).texte, AVOIR_NON_ENREGISTRE);
    }
    IssueCompte issue;
    if (const int e = composerAvoir(vente, reprise.credit, reprise.apres, sansCompte, date,
                                    nomPoste(), saisie.cle(), saisie.suite(), issue.enregistrement))
        return echouee(ligneComposition(e, "de l'avoir", date.substr(0, 10)), AVOIR_NON_ENREGISTRE);
    return saisie.valider(std::move(issue), AVOIR_NON_ENREGISTRE);
}

IssueCompte DepotBase::enregistrerCloture(const std::string& periode) {
    SaisieComptes saisie(*this);
    std::string message;
    if (!saisie.ouvrir(message)) return echouee(message, CLOTURE_NON_ENREGISTREE);
    // No ledger, no key to chain a closure with: there is nothing to close either. A ledger
    // that holds its first line only (imported so) has no key yet: its first checkout makes
    // it, and a closure chained without one would stop every later checkout.
    if (saisie.vide() || saisie.cle().empty()) return refusee(RIEN_A_CLOTURER);
    const std::string date = dateLocale(std::time(nullptr));
    if (std::string refus = refusCloture(saisie.comptes(), periode, date.substr(0, 10));
        !refus.empty())
        return refusee(std::move(refus));
    IssueCompte issue;
    if (const int e = composerCloture(saisie.comptes(), periode, date, nomPoste(), saisie.cle(),
                                      saisie.suite(), issue.enregistrement))
        return echouee(ligneComposition(e, "de la clôture", date.substr(0, 10)),
                       CLOTURE_NON_ENREGISTREE);
    return saisie.valider(std::move(issue), CLOTURE_NON_ENREGISTREE);
}

Echec DepotBase::enregistrerTaux(int reference, int taux) {
    return base_.enregistrerTaux(reference, taux) == 0 ? Echec{} : echecBase(EIO);
}

Echec DepotBase::enregistrerLibelle(int reference, const std::string& libelle) {
    // What libelles.txt could not hold is never stored: a record would carry it.
    if (!libelle.empty() && fauteLibelle(libelle) != nullptr) return echecBase(EINVAL);
    return base_.enregistrerLibelle(reference, libelle) == 0 ? Echec{} : echecBase(EIO);
}

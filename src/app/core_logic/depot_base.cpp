#include "depot_base.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "responsable.hpp"
#include "table.hpp"

namespace {

constexpr const char* BASE_INACCESSIBLE = "magasin : base inaccessible (%s)\n";
constexpr const char* SANS_BOUTIQUE =
    "magasin : la base ne contient aucune boutique ; créez-la avec « magasin --base … "
    "initialiser » ou « importer ».\n";
constexpr const char* SCHEMA_ANCIEN =
    "magasin : la base a le schéma d'une version précédente ; mettez-la à jour avec « magasin "
    "--base … initialiser --mettre-a-jour ».\n";
constexpr const char* VENTE_IMPOSSIBLE =
    "Journal des ventes : vente impossible à enregistrer dans "
    "la base (%s).\n";

std::string ligne(const char* format, const std::string& detail) {
    char texte[1024];
    std::snprintf(texte, sizeof texte, format, detail.c_str());
    return texte;
}

Ouverture arret(std::string texte) {
    Ouverture o;
    o.texte = std::move(texte);
    o.statut = 2;
    return o;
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

IssueVisite echec(int erreur, std::string message = "") {
    IssueVisite issue;
    issue.genre = IssueVisite::Genre::echec;
    issue.erreur = erreur;
    issue.message = std::move(message);
    return issue;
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

Reservation DepotBase::reserverResponsable() {
    return base_.reserverResponsable();
}

Reservation DepotBase::reserverClient(int numClient) {
    const Reservation reservation = base_.reserverClient(numClient);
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

Chargements DepotBase::charger(const Tables& t) {
    Chargements c;
    // One snapshot for the three tables, as one commit left them.
    const bool instantane = base_.executer("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") == 0;
    if (t.tRef != nullptr)
        c.articles = base_.chargerArticles(t.tRef, t.tPoids, t.tVol, t.tPrix, CAPACITE);
    if (t.tNumClient != nullptr)
        c.clients = base_.chargerClients(t.tNumClient, t.tCagnotte, t.tSus, CAPACITE);
    if (t.tRefReduc != nullptr) c.reduc = base_.chargerReduc(t.tRefReduc, t.tReduc, CAPACITE);
    if (instantane) base_.executer("COMMIT");
    return c;
}

Chargement DepotBase::chargerClients(int tNumClient[], float tCagnotte[], int tSus[]) {
    return base_.chargerClients(tNumClient, tCagnotte, tSus, CAPACITE);
}

std::string DepotBase::avertissementMotDePasse() {
    return {};  // who reads the password is the roles' business (GRANT)
}

int DepotBase::lireMotDePasse(std::string& chiffre, int& decalage) {
    return base_.lireMotDePasse(chiffre, decalage) == 0 ? 0 : -1;
}

bool DepotBase::retablir(const std::function<Reservation()>& reprendre) {
    // Probed before the save and never retried after it: a commit whose answer was lost may
    // have been applied, and applying a visit twice would count its balance twice.
    if (base_.executer("SELECT 1") == 0) return true;
    return base_.perdue() && base_.reconnecter() && reprendre() == Reservation::prise;
}

int DepotBase::enregistrerMotDePasse(const std::string& chiffre, int decalage) {
    if (!retablir([&] { return base_.reserverResponsable(); })) return EIO;
    // In a transaction of its own, so that a lost answer can be told from a lost change.
    if (base_.executer("BEGIN") != 0) return EIO;
    if (base_.enregistrerMotDePasse(chiffre, decalage) != 0) {
        base_.executer("ROLLBACK");
        return EIO;
    }
    return base_.valider();
}

Echec DepotBase::enregistrerTables(const TablesResponsable& t, std::vector<int>& nonSupprimes,
                                   std::vector<std::string>&) {
    int e = EIO;
    if (retablir([&] { return base_.reserverResponsable(); }))
        e = base_.enregistrerTables(t.tRef, t.tPoids, t.tVol, t.tPrix, t.tLogArticle, t.operations,
                                    t.tRefReduc, t.tReduc, t.tLogReduc, nonSupprimes);
    if (e == 0) return {};
    return {e, signalerEchecArticles};
}

IssueVisite DepotBase::enregistrerVisite(int numClient, float chargee, float finale,
                                         const Vente& vente, std::vector<std::string>&) {
    // A connection lost during the visit: a new one, with the client's claim taken again.
    if (!retablir([&] { return base_.reserverClient(numClient); })) return echec(EIO);
    std::string jeton, raison;
    if (!nouveauJeton(jeton)) return echec(errno);
    // One call: the server merges the balance and records the sale, so that no lock is held
    // between two round trips and the ledger's key never leaves the base.
    PassageBase passage;
    int e = base_.passerEnCaisse(jeton, numClient, chargee, finale, vente,
                                 dateLocale(std::time(nullptr)), nomPoste(), passage, raison);
    // The answer lost, not necessarily the checkout: the base tells what became of it.
    if (e == EIO && base_.perdue() && base_.issuePassage(jeton, passage) == 0 &&
        passage.issue != "abandonnee")
        e = 0;
    if (e == EBADMSG) return echec(e, ligne(VENTE_IMPOSSIBLE, raison));
    if (e != 0) return echec(e);
    IssueVisite issue;
    issue.genre = passage.issue == "supprimee" ? IssueVisite::Genre::supprimee
                                               : IssueVisite::Genre::enregistree;
    issue.deduction = deductionDe(passage.deduction);
    issue.enregistrement = passage.enregistrement;
    return issue;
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
    if (vide) return 0;
    // A row is read as the file's lines between its line ends: one that holds a line end
    // is two lines, as in the file the base exports.
    journal.source = [this](const std::function<bool(std::string_view, long long, bool)>& lire) {
        long long numero = 0;
        const int e = base_.parcourirVentes([&](std::string_view rangee) {
            for (std::size_t debut = 0;;) {
                const std::size_t fin = rangee.find('\n', debut);
                if (!lire(rangee.substr(debut, fin - debut), ++numero, true)) return false;
                if (fin == std::string_view::npos) return true;
                debut = fin + 1;
            }
        });
        return e;
    };
    return 0;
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
    return {"la base", "la base"};
}

std::unique_ptr<Depot> creerDepotBase(const std::string& conninfo) {
    return std::make_unique<DepotBase>(conninfo);
}

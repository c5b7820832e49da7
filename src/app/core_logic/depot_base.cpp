#include "depot_base.hpp"

#include <sys/mman.h>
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
constexpr const char* VENTE_IMPOSSIBLE =
    "Journal des ventes : vente impossible à enregistrer dans "
    "la base (%s).\n";

constexpr const char* VENTE_ILLISIBLE = "Journal des ventes : journal de la base illisible (%s).\n";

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

int nouvelleCle(std::string& cle) {
    cle.resize(TAILLE_CLE);
    for (std::size_t lu = 0; lu < cle.size();) {
        const ssize_t n = getrandom(cle.data() + lu, cle.size() - lu, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        lu += static_cast<std::size_t>(n);
    }
    return 0;
}

// The checkout's record, chained to the ledger's last one as the file ledger chains them.
int composer(const Vente& vente, const QueueVentes& queue, AjoutVenteBase& ajout,
             std::string& raison) {
    std::string cle = queue.cle;
    if (cle.empty()) {
        if (const int e = nouvelleCle(cle)) return raison = "clé impossible à créer", e;
        ajout.cleNouvelle = cle;
    }
    std::string precedente(empreinteInitiale());
    long long cumul = 0;
    if (queue.numero > 0) {
        // Never chain to a record that does not follow from the one before it.
        const char* faute =
            queue.avantNumero < 0
                ? "en-tête inconnu"
                : verifierDerniere(queue.avant, queue.avantNumero == 0, queue.ligne, cle);
        if (faute != nullptr) return raison = faute, EBADMSG;
        Enregistrement e;
        lireEnregistrement(queue.ligne, e);
        precedente.assign(e.empreinte);
        cumul = e.cumul;
    }
    if (!queue.entete)
        ajout.entete.assign(ENTETE_VENTES, std::string_view(ENTETE_VENTES).size() - 1);
    std::string texte;
    if (!texteVente(vente, queue.numero + 1, dateLocale(std::time(nullptr)), nomPoste(), cumul,
                    texte, cumul))
        return raison = "montant hors limites", ERANGE;
    Empreinte mac(cle);
    char hex[TAILLE_EMPREINTE];
    if (!mac.calculer(precedente, texte, hex)) return raison = "chiffrement indisponible", ENOTSUP;
    ajout.ligne = texte + '\t' + std::string(hex, sizeof hex);
    return 0;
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
        default:
            return arret(ligne(BASE_INACCESSIBLE, base_.erreur()));
    }
}

Reservation DepotBase::reserverResponsable() {
    return base_.reserverResponsable();
}

Reservation DepotBase::reserverClient(int numClient) {
    return base_.reserverClient(numClient);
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
    std::string raison, enregistrement;
    // The record holds the balance as the transaction merged it.
    const ComposerVente composition = [&](const QueueVentes& queue, float enregistree,
                                          AjoutVenteBase& ajout) {
        Vente recue = vente;
        recue.cagnotteApres = enregistree;
        const int e = composer(recue, queue, ajout, raison);
        enregistrement = ajout.ligne;
        return e;
    };
    bool supprime = false;
    float enregistree = finale;
    // A connection lost during the visit: a new one, with the client's claim taken again.
    int e = EIO;
    if (retablir([&] { return base_.reserverClient(numClient); }))
        e = base_.enregistrerVisite(numClient, chargee, finale, composition, supprime, enregistree);
    IssueVisite issue;
    if (e == 0) {
        issue.genre = supprime ? IssueVisite::Genre::supprimee : IssueVisite::Genre::enregistree;
        issue.enregistrement = enregistrement;
        return issue;
    }
    issue.genre = IssueVisite::Genre::echec;
    issue.erreur = e;
    if (!raison.empty()) issue.message = ligne(VENTE_IMPOSSIBLE, raison);
    return issue;
}

int DepotBase::lireReglages(std::string& texte) {
    return base_.lireReglages(texte);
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
    std::vector<std::string> lignes;
    if (base_.lireVentes(lignes, journal.cle) != 0) {
        message = ligne(BASE_INACCESSIBLE, base_.erreur());
        return EIO;
    }
    if (lignes.empty()) return 0;
    // The reports read a file: the ledger's text in one that lives in memory.
    const int fd = memfd_create("ventes", MFD_CLOEXEC);
    if (fd < 0) return message = ligne(VENTE_ILLISIBLE, std::strerror(errno)), errno;
    journal.fd = fd;
    std::string texte;
    for (const std::string& l : lignes) texte += l + '\n';
    for (std::size_t ecrit = 0; ecrit < texte.size();) {
        const ssize_t n = write(fd, texte.data() + ecrit, texte.size() - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return message = ligne(VENTE_ILLISIBLE, std::strerror(errno)), errno;
        ecrit += static_cast<std::size_t>(n);
    }
    journal.taille = static_cast<off_t>(texte.size());
    return 0;
}

int DepotBase::peutInitialiser() {
    switch (base_.verifierBoutique()) {
        case ENOENT:
            return 0;
        case 0:
        case EPROTO:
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

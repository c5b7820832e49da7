#include "caisses.hpp"

#include <cerrno>
#include <cmath>
#include <string_view>

#include "client.hpp"
#include "fichier.hpp"
#include "lecture.hpp"
#include "sortie.hpp"
#include "table.hpp"
#include "validation.hpp"

namespace {

// Where numClient's line is in a register read up to its first n records, each a line of
// its own: the first line that is exactly one record of that number. False when the
// records do not lie one per line there.
bool trouverLigne(const std::string& registre, int numClient, int n, std::size_t& debut,
                  std::size_t& fin) {
    std::size_t pos = 0;
    for (int lus = 0; lus < n && pos < registre.size();) {
        std::size_t bout = registre.find('\n', pos);
        bout = bout == std::string::npos ? registre.size() : bout + 1;
        Lecteur ligne(std::string_view(registre).substr(pos, bout - pos));
        int numero, suspendu;
        float cagnotte;
        if (!ligne.finAtteinte()) {
            if (lireEnregistrement(ligne, numero, cagnotte, suspendu) != Lu::valeur ||
                !ligne.finAtteinte())
                return false;
            if (numero == numClient) return debut = pos, fin = bout, true;
            ++lus;
        }
        pos = bout;
    }
    return false;
}

// The register with only numClient's line rewritten; every other byte stays.
int preparerLigne(const std::string& registre, int numClient, float cagnotte, int suspendu, int lus,
                  Transaction& transaction) {
    std::size_t debut, fin;
    if (!trouverLigne(registre, numClient, lus, debut, fin)) return EINVAL;
    std::string ligne;
    ajouterFormat(ligne, "%d %.2f %d\n", numClient, cagnotte, suspendu);
    std::string nouveau = registre;
    nouveau.replace(debut, fin - debut, ligne);
    return transaction.preparer(FICHIER_CLIENTS, nouveau, false, Droits::conserves,
                                TableEnCause::clients, &registre);
}

// Stages the record of vente in transaction, as an append to donnee/ventes.txt (with the
// key file, private, at the first record), so that the sale and the balance it leaves are
// committed together. Called with the exclusive data lock held; returns as preparerVente.
// ligne receives the record appended, without its line end.
int preparerEnregistrementVente(const Vente& vente, Transaction& transaction, std::string& message,
                                std::string& ligne) {
    AjoutVente ajout;
    if (const int erreur = preparerVente(vente, ajout, message)) return erreur;
    // The record is the last line of what is appended (the format line may come first).
    const std::size_t debut = ajout.octets.rfind('\n', ajout.octets.size() - 2);
    ligne = ajout.octets.substr(debut == std::string::npos ? 0 : debut + 1);
    ligne.pop_back();
    if (!ajout.cleNouvelle.empty())
        if (const int erreur = transaction.preparer(FICHIER_CLE_VENTES, ajout.cleNouvelle, false,
                                                    Droits::secret, TableEnCause::clients))
            return erreur;
    return transaction.preparerAjout(FICHIER_VENTES, ajout.tailleAvant, ajout.octets,
                                     Droits::conserves, TableEnCause::clients);
}

IssueVisite echouee(int erreur, const std::string& message = "") {
    IssueVisite issue;
    issue.genre = IssueVisite::Genre::echec;
    issue.erreur = erreur;
    issue.message = message;
    return issue;
}

IssueVisite echouee(const Echec& echec) {
    return echouee(echec.erreur, echec.texte);
}

}  // namespace

IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                int tPhysique, std::vector<std::string>& copies) {
    using Deduction = IssueVisite::Deduction;
    IssueVisite issue;
    Validation validation;
    if (const int e = validation.verrouiller()) return echouee(e);
    // Read once: its records for the merge, its bytes for what the commit rewrites.
    std::string registre;
    if (const int e = lireFichier(FICHIER_CLIENTS, registre); e != 0 && e != ENOENT)
        return echouee(e);
    const Colonne<int> tNumClient(tPhysique);
    const Colonne<float> tCagnotte(tPhysique);
    const Colonne<int> tSus(tPhysique);
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, tPhysique, &registre);
    Transaction& transaction = validation.transaction();
    const bool aEnregistrer = venteAEnregistrer(vente);
    const int c = trouver_index_client(numClient, tNumClient, clients.nombre);
    if (c < 0) {
        // The goods leave the shop all the same: the sale is recorded, without an account.
        issue.genre = IssueVisite::Genre::supprimee;
        vente.sansCompte = true;
        vente.deduit = 0;
    } else {
        issue.deduction = fusionnerVisite(chargee, finale, vente.deduit, tSus[c], tCagnotte[c]);
        // What the visit credited: the balance's change with the deduction typed put back,
        // whether or not the merge applied it.
        vente.credit = std::llround(centimes(finale) + centimes(vente.deduit) - centimes(chargee));
        if (!std::isfinite(tCagnotte[c])) return echouee(EINVAL);  // could not be read back
        const int erreur =
            preparerCagnotteClient(registre, clients, tNumClient, tCagnotte, tSus, c, transaction);
        if (erreur != 0) return echouee(validation.echec(erreur, TableEnCause::clients));
        if (issue.deduction != Deduction::appliquee) vente.deduit = 0;
        vente.cagnotteApres = tCagnotte[c];
    }
    std::string message;
    if (aEnregistrer)
        if (const int e =
                preparerEnregistrementVente(vente, transaction, message, issue.enregistrement))
            return message.empty() ? echouee(validation.echec(e, TableEnCause::clients))
                                   : echouee(e, message);
    if (const Echec echec = validation.valider()) return echouee(echec);
    copies = validation.copies();
    return issue;
}

int preparerCagnotteClient(const std::string& registre, const Chargement& clients,
                           const int tNumClient[], const float tCagnotte[], const int tSus[], int c,
                           Transaction& transaction) {
    return clients.incomplet ? preparerLigne(registre, tNumClient[c], tCagnotte[c], tSus[c],
                                             clients.nombre, transaction)
                             : preparerClients(tNumClient, tCagnotte, tSus, clients.nombre, false,
                                               transaction, &registre);
}

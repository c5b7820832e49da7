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
                                signalerEchecClients, &registre);
}

IssueVisite echouee(int erreur, const std::string& message = "") {
    return {IssueVisite::Genre::echec, erreur, message};
}

IssueVisite echouee(const Echec& echec) {
    return echouee(echec.erreur, echec.message);
}

}  // namespace

IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                std::vector<std::string>& copies) {
    using Genre = IssueVisite::Genre;
    Validation validation;
    if (const int e = validation.verrouiller()) return echouee(e);
    // Read once: its records for the merge, its bytes for what the commit rewrites.
    std::string registre;
    if (const int e = lireFichier(FICHIER_CLIENTS, registre); e != 0 && e != ENOENT)
        return echouee(e);
    int tNumClient[CAPACITE];
    float tCagnotte[CAPACITE];
    int tSus[CAPACITE];
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, CAPACITE, &registre);
    const int c =
        fusionnerCagnotte(numClient, chargee, finale, tNumClient, tCagnotte, clients.nombre);
    if (c < 0) return {Genre::supprimee, 0, ""};
    if (!std::isfinite(tCagnotte[c])) return echouee(EINVAL);  // could not be read back
    Transaction& transaction = validation.transaction();
    const int erreur =
        clients.incomplet
            ? preparerLigne(registre, numClient, tCagnotte[c], tSus[c], clients.nombre, transaction)
            : preparerClients(tNumClient, tCagnotte, tSus, clients.nombre, false, transaction,
                              &registre);
    if (erreur != 0) return echouee(validation.echec(erreur, signalerEchecClients));
    vente.cagnotteApres = tCagnotte[c];
    std::string message;
    if (const int e = preparerEnregistrementVente(vente, transaction, message))
        return message.empty() ? echouee(validation.echec(e, signalerEchecClients))
                               : echouee(e, message);
    if (const Echec echec = validation.valider()) return echouee(echec);
    copies = validation.copies();
    return {};
}

#include "caisses.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "client.hpp"
#include "fichier.hpp"
#include "lecture.hpp"
#include "sortie.hpp"
#include "table.hpp"
#include "verrou.hpp"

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
int preparerLigne(int numClient, float cagnotte, int suspendu, int lus, Transaction& transaction) {
    std::string registre;
    if (const int erreur = lireFichier(FICHIER_CLIENTS, registre)) return erreur;
    std::size_t debut, fin;
    if (!trouverLigne(registre, numClient, lus, debut, fin)) return EINVAL;
    std::string ligne;
    ajouterFormat(ligne, "%d %.2f %d\n", numClient, cagnotte, suspendu);
    registre.replace(debut, fin - debut, ligne);
    return transaction.preparer(FICHIER_CLIENTS, registre, false, Droits::conserves,
                                signalerEchecClients);
}

IssueVisite echouee(int erreur, const std::string& message = "") {
    IssueVisite issue;
    issue.genre = IssueVisite::Genre::echec;
    issue.erreur = erreur;
    issue.message = message;
    return issue;
}

// A figure as %.2f prints it, in cents; false when it is not finite or too large.
bool enCentimes(float montant, long long& centimes) {
    if (!std::isfinite(montant) || std::fabs(static_cast<double>(montant)) >= 1e13) return false;
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", static_cast<double>(montant));
    centimes = std::llround(std::strtod(texte, nullptr) * 100);
    return true;
}

// The float a file's next load gives back for a figure in cents.
float depuisCentimes(long long centimes) {
    char texte[64];
    std::snprintf(texte, sizeof texte, "%s%lld.%02lld", centimes < 0 ? "-" : "",
                  std::llabs(centimes) / 100, std::llabs(centimes) % 100);
    return std::strtof(texte, nullptr);
}

}  // namespace

Reglement reglerVisite(float trouvee, int suspendu, float chargee, float finale, float deduit) {
    using Deduction = IssueVisite::Deduction;
    Reglement r;
    long long t = 0, c = 0, f = 0, d = 0;
    if (!enCentimes(trouvee, t) || !enCentimes(chargee, c) || !enCentimes(finale, f) ||
        !enCentimes(deduit, d)) {
        r.lisible = false;
        return r;
    }
    const long long credit = f + d - c;
    if (suspendu == 1 && d != 0)
        r.deduction = Deduction::suspendue;
    else if (d > 0 && d > t + credit)
        r.deduction = Deduction::cagnotteChangee;
    // Not applied, the deduction is given back: the credit alone is merged.
    const float visee = r.deduction == Deduction::appliquee ? finale : depuisCentimes(f + d);
    int numero[1] = {0};
    float cagnotte[1] = {trouvee};
    fusionnerCagnotte(0, chargee, visee, numero, cagnotte, 1);
    long long fusion = 0;
    if (!enCentimes(cagnotte[0], fusion)) {
        r.lisible = false;
        return r;
    }
    r.cagnotte = depuisCentimes(fusion < 0 ? 0 : fusion);
    return r;
}

IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale, Vente vente,
                                std::vector<std::string>& copies) {
    using Genre = IssueVisite::Genre;
    Transaction transaction;  // outlives the lock: its last flush keeps nobody waiting
    const VerrouDonnees verrou;
    if (verrou.erreur() != 0) return echouee(verrou.erreur());
    int tNumClient[CAPACITE];
    float tCagnotte[CAPACITE];
    int tSus[CAPACITE];
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, CAPACITE);
    if (clients.erreur != 0 && clients.erreur != ENOENT) return echouee(clients.erreur);
    const int c =
        fusionnerCagnotte(numClient, chargee, finale, tNumClient, tCagnotte, clients.nombre);
    if (c < 0) {
        IssueVisite supprimee;
        supprimee.genre = Genre::supprimee;
        return supprimee;
    }
    if (!std::isfinite(tCagnotte[c])) return echouee(EINVAL);  // could not be read back
    const int erreur =
        clients.incomplet
            ? preparerLigne(numClient, tCagnotte[c], tSus[c], clients.nombre, transaction)
            : preparerClients(tNumClient, tCagnotte, tSus, clients.nombre, false, transaction);
    if (erreur != 0) return echouee(erreur);
    vente.cagnotteApres = tCagnotte[c];
    std::string message;
    // An empty cart with nothing deducted is no sale.
    long long deduit = 0;
    const bool uneVente = !vente.lignes.empty() || !enCentimes(vente.deduit, deduit) || deduit != 0;
    if (const int e = uneVente ? preparerEnregistrementVente(vente, transaction, message) : 0)
        return echouee(e, message);
    if (const Echec echec = transaction.valider()) return echouee(echec.erreur);
    copies = transaction.copies();
    return {};
}

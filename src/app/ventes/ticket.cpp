#include "ticket.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>
#include <vector>

#include "comptes.hpp"
#include "sortie.hpp"

namespace {

// Columns of UTF-8 text: its code points (the settings hold no control character).
int largeur(std::string_view s) {
    int n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

// Where the first `colonnes` columns of s end, in bytes.
std::size_t octetsDe(std::string_view s, int colonnes) {
    std::size_t i = 0;
    for (int n = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 && n++ == colonnes) break;
    }
    return i;
}

// s in lines of at most LARGEUR_TICKET columns, cut at blanks where it can be.
std::vector<std::string> couper(std::string_view s) {
    std::vector<std::string> lignes;
    while (largeur(s) > LARGEUR_TICKET) {
        const std::size_t limite = octetsDe(s, LARGEUR_TICKET);
        std::size_t coupure = s.substr(0, limite + 1).rfind(' ');
        if (coupure == std::string_view::npos || coupure == 0) coupure = limite;
        lignes.emplace_back(s.substr(0, coupure));
        s.remove_prefix(coupure);
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    }
    if (!s.empty() || lignes.empty()) lignes.emplace_back(s);
    return lignes;
}

// A line of at most LARGEUR_TICKET columns, centred, with its line end.
std::string centrer(std::string_view ligne) {
    return std::string((LARGEUR_TICKET - largeur(ligne)) / 2, ' ').append(ligne).append("\n");
}

class Ticket {
   public:
    const std::string& texte() const { return texte_; }

    void ligne(std::string_view s) {
        for (const std::string& l : couper(s)) texte_.append(l).append("\n");
    }
    void centree(std::string_view s) {
        for (const std::string& l : couper(s)) texte_ += centrer(l);
    }
    void adroite(std::string_view s) {
        for (const std::string& l : couper(s))
            texte_.append(LARGEUR_TICKET - largeur(l), ' ').append(l).append("\n");
    }
    // gauche at the left margin and droite at the right one, on one line when they fit.
    void deuxCotes(std::string_view gauche, std::string_view droite) {
        const int blancs = LARGEUR_TICKET - largeur(gauche) - largeur(droite);
        if (blancs < 1) {
            ligne(gauche);
            adroite(droite);
            return;
        }
        texte_.append(gauche).append(blancs, ' ').append(droite).append("\n");
    }
    void filet() { texte_.append(LARGEUR_TICKET, '-').append("\n"); }

   private:
    std::string texte_;
};

// 2026-12-24T17:32:05+01:00 -> 24/12/2026 17:32:05
std::string dateLisible(std::string_view date) {
    if (date.size() < 19) return std::string(date);
    return std::string(date.substr(8, 2)) + '/' + std::string(date.substr(5, 2)) + '/' +
           std::string(date.substr(0, 4)) + ' ' + std::string(date.substr(11, 8));
}

// The label a line shows, or empty when it has none of its own (the record then holds the
// reference's digits). A printer takes a control byte as a command: none gets through.
std::string libelleImprime(const Enregistrement::Ligne& l) {
    std::string libelle = libelleLu(l.libelle);
    if (libelle == std::to_string(l.reference)) return {};
    for (char& c : libelle)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return libelle;
}

void lignesPanier(Ticket& t, const Enregistrement& vente) {
    for (const Enregistrement::Ligne& l : vente.lignes) {
        std::string article;
        ajouterEntier(article, l.reference);
        article += "  ";
        if (const std::string libelle = libelleImprime(l); !libelle.empty()) {
            // The label on a line of its own after the reference, the figures below it.
            t.ligne(article + libelle);
            article.assign(article.size(), ' ');
        }
        ajouterEntier(article, l.quantite);
        article += " × " + enEuros(l.prix);
        t.deuxCotes(article, enEuros(l.montant));
    }
    if (vente.lignes.empty()) t.ligne("Panier vide");
}

// Columns of the VAT table: the rate, then HT, TVA and TTC right-aligned.
constexpr int COLONNE_TAUX = 9;
constexpr int COLONNE_MONTANT = (LARGEUR_TICKET - COLONNE_TAUX) / 3;

std::string enColonnes(std::string_view taux, std::string_view ht, std::string_view tva,
                       std::string_view ttc) {
    std::string ligne(taux);
    ligne.resize(COLONNE_TAUX, ' ');
    for (const std::string_view montant : {ht, tva, ttc})
        ligne.append(COLONNE_MONTANT - montant.size(), ' ').append(montant);
    return ligne;
}

// Per rate, on the sum of the lines of that rate: what was paid without VAT and the VAT.
void lignesTva(Ticket& t, const Enregistrement& vente) {
    const std::map<int, ParTaux> parTaux = ventilation(vente);
    if (parTaux.empty()) return;
    bool tiennent = true;
    for (const auto& [taux, f] : parTaux)
        for (const long long montant : {f.ht, f.tva, f.ttc})
            tiennent &= enEuros(montant).size() < static_cast<std::size_t>(COLONNE_MONTANT);
    const bool connus = parTaux.rbegin()->first != TAUX_INCONNU;
    if (tiennent && connus) t.ligne(enColonnes("Taux", "HT", "TVA", "TTC"));
    for (const auto& [taux, f] : parTaux) {
        if (taux == TAUX_INCONNU) {  // a sale recorded before the ledger kept rates
            t.deuxCotes("TVA non enregistrée", enEuros(f.ttc));
            continue;
        }
        const std::string nom = texteTaux(taux) + " %";
        if (tiennent) {
            t.ligne(enColonnes(nom, enEuros(f.ht), enEuros(f.tva), enEuros(f.ttc)));
        } else {
            t.deuxCotes("HT " + nom, enEuros(f.ht));
            t.deuxCotes("TVA " + nom, enEuros(f.tva));
            t.deuxCotes("TTC " + nom, enEuros(f.ttc));
        }
    }
    t.filet();
}

}  // namespace

std::string texteTicket(const Reglages& reglages, const Enregistrement& vente, bool duplicata) {
    std::vector<std::string> boutique;
    if (!reglages.enseigne.empty()) boutique.push_back(reglages.enseigne);
    for (std::size_t debut = 0; debut < reglages.adresse.size();) {
        std::size_t fin = reglages.adresse.find('\n', debut);
        if (fin == std::string::npos) fin = reglages.adresse.size();
        boutique.push_back(reglages.adresse.substr(debut, fin - debut));
        debut = fin + 1;
    }
    if (!reglages.siret.empty()) boutique.push_back("SIRET " + reglages.siret);

    const bool avoir = vente.nature == Enregistrement::Nature::avoir;
    Ticket t;
    for (const std::string& ligne : boutique) t.centree(ligne);
    std::string numero = "Ticket n° ";
    ajouterEntier(numero, vente.numero);
    t.ligne(numero);
    if (avoir) {
        std::string annule = "Annule la vente n° ";
        ajouterEntier(annule, vente.annule);
        t.ligne(annule);
    }
    t.deuxCotes(dateLisible(vente.date), "Caisse " + std::string(vente.poste));
    std::string client = "Client ";
    ajouterEntier(client, vente.client);
    t.ligne(client);
    t.filet();
    lignesPanier(t, vente);
    t.filet();
    t.deuxCotes("Total", enEuros(vente.total) + " EUR");
    t.deuxCotes("Payé par la cagnotte", enEuros(vente.deduit) + " EUR");
    t.deuxCotes("Reste à payer", enEuros(vente.reste) + " EUR");
    t.deuxCotes("Nouvelle cagnotte", enEuros(vente.cagnotte) + " EUR");
    t.filet();
    lignesTva(t, vente);
    t.ligne("Empreinte " + std::string(vente.empreinte.substr(0, 16)));
    std::string texte = t.texte() + "\n";
    // The marks go from the second line on, whatever the shop's lines are.
    std::string marques;
    if (avoir) marques += centrer("AVOIR");
    if (duplicata) marques += centrer("DUPLICATA");
    texte.insert(texte.find('\n') + 1, marques);
    return texte;
}

int imprimerTicket(const char* chemin, const std::string& texte) {
    // A printer's device or a spool file: appended to, never replaced. Opened without
    // waiting (a FIFO that nobody reads fails at once instead of stalling the till), then
    // written waiting as usual.
    const int fd =
        open(chemin, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    const int attributs = fcntl(fd, F_GETFL);
    int erreur = attributs < 0 || fcntl(fd, F_SETFL, attributs & ~O_NONBLOCK) != 0 ? errno : 0;
    if (erreur == 0 && !ecrireTout(fd, texte)) erreur = errno;
    if (close(fd) != 0 && erreur == 0) erreur = errno;
    return erreur;
}

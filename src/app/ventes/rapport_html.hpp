#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "comptes.hpp"

/// The figures `magasin ventes` reports, gathered from the sales and credit notes of a
/// period, and the page `ventes --html` makes of them.

/// A set of sales and credit notes: netted, with the credit notes' total apart.
struct Chiffres {
    Totaux net;               ///< sales and credit notes together (see comptes.hpp)
    long long ttcAvoirs = 0;  ///< the credit notes' total, in cents (zero or less)
    long long ttcVentes() const { return net.ttc - ttcAvoirs; }
    void ajouter(const Enregistrement& e);
};

/// The figures of a day, or of the whole period: the shop's, each till's (by name), and each
/// article's net quantity and amount.
struct Journee {
    Chiffres boutique;
    std::map<std::string, Chiffres, std::less<>> postes;
    std::map<int, std::pair<long long, long long>> articles;  ///< reference: quantity, cents
    void ajouter(const Enregistrement& e);
};

struct RapportVentes {
    std::string du, au;                    ///< the period shown, days AAAA-MM-JJ
    std::map<std::string, Journee> jours;  ///< the days holding records, AAAA-MM-JJ
    Journee periode;
    long long dernier = 0, cumul = 0;  ///< the ledger's last record and grand total
    bool ventesSeules = true;          ///< the ledger holds no credit note nor closure
    /// "Dernière vente enregistrée" for a ledger of sales alone, else "Dernier enregistrement".
    const char* libelleDernier() const {
        return ventesSeules ? "Dernière vente enregistrée" : "Dernier enregistrement";
    }
    /// Records of a first-format ledger, whose lines carry no VAT rate.
    bool tauxInconnu() const { return periode.boutique.net.taux.contains(TAUX_INCONNU); }
};

/// The rate as the reports name it: "20 %", "5.5 %", "taux inconnu".
std::string nomTaux(int taux);

/// The report as one self-contained HTML page (UTF-8; inline CSS and SVG, no script, nothing
/// fetched), printable on A4: the period's figures, a bar chart of each day's takings stacked
/// by till, the VAT per rate, then each day's figures.
std::string pageHtml(const RapportVentes& rapport);

// The figures of `magasin ventes` and the HTML page of `ventes --html`: one file that a
// browser shows and prints alone, with no script and nothing fetched.
#include "rapport_html.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

// --- figures --------------------------------------------------------------------------------

void Chiffres::ajouter(const Enregistrement& e) {
    net.ajouter(e);
    // A credit note's total is summed with its sign, so ttcVentes gets the sales alone by
    // subtracting: a sale of 5000 cents and a credit note of -1200 give net 3800, ttcAvoirs -1200
    // and 3800 + 1200 = 5000 sold.
    if (e.nature == Enregistrement::Nature::avoir) ttcAvoirs += e.total;
}

// Counts one record three ways, for the shop, its till and its articles. The three must be fed
// together, or the tables drawn from one day would no longer add up to the same total.
void Journee::ajouter(const Enregistrement& e) {
    boutique.ajouter(e);
    postes[std::string(e.poste)].ajouter(e);
    for (const auto& ligne : e.lignes) {
        // Indexing creates the article at zero quantity and zero cents when first met, so the
        // additions need no test. The same reference on two lines or in two records adds up in one
        // entry.
        auto& article = articles[ligne.reference];
        article.first += ligne.quantite;
        article.second += ligne.montant;
    }
}

// The marker for a missing rate is tested first, so that it is never formatted as a percentage.
std::string nomTaux(int taux) {
    return taux == TAUX_INCONNU ? "taux inconnu" : texteTaux(taux) + " %";
}

// --- page -----------------------------------------------------------------------------------

namespace {

// Goes into the page as it stands, so it must never contain a closing style tag. Its class names
// have to match those the functions below write: chiffres, postes, total, legende, jour, note.
constexpr const char* STYLE = R"(@page { size: A4; margin: 15mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111;
  max-width: 180mm; margin: 0 auto; padding: 4mm 0; }
h1 { font-size: 16pt; margin: 0 0 4mm; }
h2 { font-size: 13pt; margin: 6mm 0 2mm; border-bottom: 2px solid #345; }
h3 { font-size: 11pt; margin: 4mm 0 1mm; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; margin: 1mm 0 2mm; }
th, td { padding: 1px 4px; text-align: right; border-bottom: 1px solid #ccc;
  overflow-wrap: anywhere; }
th { background: #eef1f5; font-weight: bold; }
th:first-child, td:first-child { text-align: left; }
table.postes th:first-child { width: 34%; }
table.chiffres { width: 60%; }
tr.total td { font-weight: bold; border-top: 1px solid #345; }
svg { display: block; width: 100%; height: auto; }
.legende { margin: 1mm 0 0; padding: 0; list-style: none; }
.legende li { display: inline-block; margin-right: 5mm; overflow-wrap: anywhere; }
.legende span { display: inline-block; width: 3mm; height: 3mm; margin-right: 1mm; }
section.jour, figure, table { break-inside: avoid; }
figure { margin: 0; }
p.note { font-style: italic; }
)";

// Tills' colours in the chart and its legend, in the order of their names.
constexpr const char* COULEURS[] = {"#3b6ea5", "#e08a2c", "#4c9a52", "#c0504d",
                                    "#8064a2", "#3aa3b4", "#a5764a", "#d46aa3"};

// Makes a text fit for element content and for attributes in either kind of quote. Working byte by
// byte leaves accented letters whole, since UTF-8 uses no ASCII byte inside a longer character.
std::string echapper(std::string_view texte) {
    std::string sortie;
    for (char c : texte) {
        switch (c) {
            case '&':
                sortie += "&amp;";
                break;
            case '<':
                sortie += "&lt;";
                break;
            case '>':
                sortie += "&gt;";
                break;
            case '"':
                sortie += "&quot;";
                break;
            case '\'':
                sortie += "&#39;";
                break;
            default:
                sortie += c;
        }
    }
    return sortie;
}

std::string euros(long long centimes) {
    return enEuros(centimes);
}

// A row of a table: each text escaped, in cells of the kind given (td or th).
void ajouterRangee(std::string& page, const std::vector<std::string>& cellules,
                   const char* cellule = "td", const char* classe = nullptr) {
    // classe and cellule are written unescaped, so callers give fixed words only. Cell texts are
    // escaped below, so markup passed in one would show as plain text.
    page += classe != nullptr ? std::string("<tr class=\"") + classe + "\">" : "<tr>";
    for (const auto& texte : cellules)
        page.append("<")
            .append(cellule)
            .append(">")
            .append(echapper(texte))
            .append("</")
            .append(cellule)
            .append(">");
    page += "</tr>\n";
}

void ajouterChiffres(std::string& page, const Chiffres& c) {
    const Totaux& t = c.net;
    page += "<table class=\"chiffres\">\n";
    ajouterRangee(page, {"Ventes", std::to_string(t.ventes)});
    // Without credit notes the total sold is also the net total, so the rows for credit notes and
    // net are left out here and below.
    if (t.avoirs != 0) ajouterRangee(page, {"Avoirs", std::to_string(t.avoirs)});
    ajouterRangee(page, {"Total vendu", euros(c.ttcVentes()) + " euros"});
    if (t.avoirs != 0) {
        ajouterRangee(page, {"Total des avoirs", euros(c.ttcAvoirs) + " euros"});
        ajouterRangee(page, {"Total net", euros(t.ttc) + " euros"});
    }
    ajouterRangee(page, {"Payé par cagnotte", euros(t.deduit) + " euros"});
    ajouterRangee(page, {"Reste à encaisser", euros(t.reste) + " euros"});
    page += "</table>\n";
}

void ajouterPostes(std::string& page, const Journee& j) {
    page += "<table class=\"postes\">\n";
    ajouterRangee(page, {"Poste", "Ventes", "Avoirs", "Total net", "Cagnotte", "Reste"}, "th");
    for (const auto& [nom, c] : j.postes)
        ajouterRangee(page, {nom, std::to_string(c.net.ventes), std::to_string(c.net.avoirs),
                             euros(c.net.ttc), euros(c.net.deduit), euros(c.net.reste)});
    page += "</table>\n";
}

void ajouterTaux(std::string& page, const Totaux& t) {
    page += "<table class=\"taux\">\n";
    ajouterRangee(page, {"Taux", "HT", "TVA", "TTC"}, "th");
    ParTaux somme;
    // One amount without a known rate makes the overall HT and TVA unknown too, as their sums
    // would leave out its share. The TTC does not depend on the rate and is still totalled.
    const bool inconnu = t.taux.contains(TAUX_INCONNU);
    for (const auto& [taux, p] : t.taux) {
        const bool sans = taux == TAUX_INCONNU;
        ajouterRangee(page, {nomTaux(taux), sans ? "inconnu" : euros(p.ht),
                             sans ? "inconnue" : euros(p.tva), euros(p.ttc)});
        somme.ht += p.ht, somme.tva += p.tva, somme.ttc += p.ttc;
    }
    // With a single rate the total would only repeat the row above it.
    if (t.taux.size() > 1)
        ajouterRangee(page,
                      {"Total", inconnu ? "inconnu" : euros(somme.ht),
                       inconnu ? "inconnue" : euros(somme.tva), euros(somme.ttc)},
                      "td", "total");
    page += "</table>\n";
    if (inconnu)
        page +=
            "<p class=\"note\">Ventes d'un journal du premier format : leur taux de TVA n'est "
            "pas enregistré.</p>\n";
}

void ajouterArticles(std::string& page, const Journee& j) {
    // Avoids a table holding nothing but its headings.
    if (j.articles.empty()) return;
    page += "<table class=\"articles\">\n";
    ajouterRangee(page, {"Référence", "Quantité", "Montant"}, "th");
    for (const auto& [reference, article] : j.articles)
        ajouterRangee(page, {std::to_string(reference), std::to_string(article.first),
                             euros(article.second)});
    page += "</table>\n";
}

// A figure of the chart's drawing, in its own units (viewBox).
std::string nombre(double x) {
    char texte[32];
    // SVG wants a point as decimal mark, which this format writes under the "C" numeric locale a
    // program starts with.
    std::snprintf(texte, sizeof texte, "%.1f", x);
    return texte;
}

// The step of the chart's scale, in cents: 1, 2 or 5 times a power of ten euros, the range in
// about four steps.
long long pasEchelle(long long etendue) {
    // Compared with a quarter of the range, so that no product overflows.
    const long long quart = etendue / 4 + (etendue % 4 != 0);
    // Tries 100, 200, 500, 1000 and so on until a step covers a quarter of the range, rounded up.
    // A range of 125456 gives a quarter of 31364 and so a step of 50000 cents. A range of zero
    // gives 100, so the caller can always divide by the result.
    for (long long puissance = 100;; puissance *= 10)
        for (long long facteur : {1, 2, 5})
            if (puissance * facteur >= quart) return puissance * facteur;
}

// The takings of each day as a bar, each till's net total a part of it: above the axis what
// was taken, below it a till's day that credit notes made negative.
void ajouterGraphique(std::string& page, const RapportVentes& r) {
    constexpr double LARGEUR = 700, HAUTEUR = 280, GAUCHE = 70, DROITE = 10, HAUT = 12, BAS = 30;
    std::vector<std::string> postes;
    // The list comes from the whole period, not from each day, so a till keeps its colour even on
    // days when another is absent. Past the last colour the modulo starts again at the first.
    for (const auto& [nom, c] : r.periode.postes) postes.push_back(nom);
    const auto couleur = [&](std::string_view nom) {
        const auto i = std::find(postes.begin(), postes.end(), nom) - postes.begin();
        return COULEURS[static_cast<std::size_t>(i) % std::size(COULEURS)];
    };
    long long maximum = 0, minimum = 0;
    for (const auto& [jour, j] : r.jours) {
        long long haut = 0, bas = 0;
        // Gains and losses are stacked apart: tills at 300, -50 and 200 need 500 above the axis
        // and 50 below, where their sum of 450 would make the scale too short.
        for (const auto& [nom, c] : j.postes) (c.net.ttc >= 0 ? haut : bas) += c.net.ttc;
        maximum = std::max(maximum, haut);
        minimum = std::min(minimum, bas);
    }
    const long long pas = pasEchelle(maximum - minimum);
    // Both ends move outwards to a multiple of the step; with a step of 50000, 123456 becomes
    // 150000 and -2000 becomes -50000. As maximum starts at zero or more and minimum at zero or
    // less, zero always stays on the scale.
    maximum = (maximum + pas - 1) / pas * pas;
    minimum = -((-minimum + pas - 1) / pas * pas);
    // When each till's net is zero both ends are zero, and y would divide by zero.
    if (maximum == minimum) maximum = pas;
    const double zone = HAUTEUR - HAUT - BAS;
    // SVG's y grows downwards, so the largest amount gets the smallest y: maximum falls at HAUT
    // and minimum at HAUT + zone, just above the margin kept for the dates.
    const auto y = [&](long long centimes) {
        return HAUT + zone * static_cast<double>(maximum - centimes) /
                          static_cast<double>(maximum - minimum);
    };
    // Divides by the number of days, so the report must hold at least one; pageHtml calls this
    // only then.
    const double colonne = (LARGEUR - GAUCHE - DROITE) / static_cast<double>(r.jours.size());
    // The cap keeps a short period from giving huge bars: one day has a column of 620 but a bar of
    // 60, while 31 days have columns of 20 and bars of 14.
    const double barre = std::min(colonne * 0.7, 60.0);
    page += "<figure>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + nombre(LARGEUR) +
            " " + nombre(HAUTEUR) +
            "\" role=\"img\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"11\">\n"
            "<title>Recette par jour, par poste</title>\n";
    // Both ends being multiples of the step, the last line falls exactly on maximum and one falls
    // on zero.
    for (long long valeur = minimum; valeur <= maximum; valeur += pas) {
        const std::string yk = nombre(y(valeur));
        page += "<line x1=\"" + nombre(GAUCHE) + "\" x2=\"" + nombre(LARGEUR - DROITE) +
                "\" y1=\"" + yk + "\" y2=\"" + yk + "\" stroke=\"#ddd\"/>\n";
        page += "<text x=\"" + nombre(GAUCHE - 4) + "\" y=\"" + nombre(y(valeur) + 4) +
                "\" text-anchor=\"end\">" + euros(valeur) + "</text>\n";
    }
    // Rounded up, so never zero in the modulo below: 15 days give 1, and 31 days give 3, which
    // labels every third day, 11 dates in all.
    const std::size_t etiquettes = (r.jours.size() + 14) / 15;  // at most 15 dates shown
    std::size_t i = 0;
    for (const auto& [jour, j] : r.jours) {
        // i is the rank among the days holding records, so a day without any takes no column and
        // leaves no gap.
        const double x = GAUCHE + colonne * static_cast<double>(i) + (colonne - barre) / 2;
        long long haut = 0, bas = 0;
        for (const auto& [nom, c] : j.postes) {
            // Skipped because the minimum height below would otherwise draw a sliver for a till
            // that netted nothing.
            if (c.net.ttc == 0) continue;
            // base refers to the running end of the stack on this side of the axis, so adding to
            // it sets where the next till starts. With 300 then 200, the second part runs from 300
            // to 500.
            long long& base = c.net.ttc > 0 ? haut : bas;
            const long long avant = base;
            base += c.net.ttc;
            // The larger amount is the higher edge on either side of the axis, which keeps the
            // height positive for negative parts too.
            const double y1 = y(std::max(avant, base)), y2 = y(std::min(avant, base));
            page += "<rect x=\"" + nombre(x) + "\" y=\"" + nombre(y1) + "\" width=\"" +
                    nombre(barre) + "\" height=\"" + nombre(std::max(y2 - y1, 0.5)) + "\" fill=\"" +
                    couleur(nom) + "\"><title>" + echapper(jour) + ", " + echapper(nom) + " : " +
                    euros(c.net.ttc) + " euros</title></rect>\n";
        }
        // Cuts day and month out of AAAA-MM-JJ, so 2024-03-07 reads 07/03. A key shorter than
        // eight characters would make substr throw.
        if (i % etiquettes == 0)
            page += "<text x=\"" + nombre(x + barre / 2) + "\" y=\"" + nombre(HAUTEUR - BAS + 16) +
                    "\" text-anchor=\"middle\">" + jour.substr(8, 2) + "/" + jour.substr(5, 2) +
                    "</text>\n";
        ++i;
    }
    // Drawn after the bars, since SVG paints in document order and the zero line must stay visible
    // over them.
    page += "<line x1=\"" + nombre(GAUCHE) + "\" x2=\"" + nombre(LARGEUR - DROITE) + "\" y1=\"" +
            nombre(y(0)) + "\" y2=\"" + nombre(y(0)) + "\" stroke=\"#333\"/>\n</svg>\n";
    page += "<ul class=\"legende\">\n";
    for (const auto& nom : postes)
        page += std::string("<li><span style=\"background:") + couleur(nom) + "\"></span>" +
                echapper(nom) + "</li>\n";
    page += "</ul>\n</figure>\n";
}

}  // namespace

std::string pageHtml(const RapportVentes& r) {
    const std::string titre = r.jours.empty() ? "Ventes" : "Ventes du " + r.du + " au " + r.au;
    // The title is escaped but STYLE is not: browsers do not decode entities inside a style
    // element, so escaped quotes would break its font names.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
        echapper(titre) + "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n<h1>" +
        echapper(titre) + "</h1>\n";
    if (r.jours.empty()) {
        // A last record number of zero means an empty ledger; otherwise there are records, but
        // none in the period asked for.
        page += r.dernier == 0 ? "<p>Aucune vente enregistrée.</p>\n"
                               : "<p>Aucune vente dans la période.</p>\n";
    } else {
        page += "<h2>Période du " + echapper(r.du) + " au " + echapper(r.au) + "</h2>\n";
        ajouterChiffres(page, r.periode.boutique);
        page += "<h3>Par poste</h3>\n";
        ajouterPostes(page, r.periode);
        page += "<h3>Recette par jour et par poste (euros)</h3>\n";
        ajouterGraphique(page, r);
        page += "<h3>TVA par taux (euros)</h3>\n";
        ajouterTaux(page, r.periode.boutique.net);
        page += "<h2>Journées</h2>\n";
        for (const auto& [jour, j] : r.jours) {
            page += "<section class=\"jour\">\n<h3>Journée du " + echapper(jour) + "</h3>\n";
            ajouterChiffres(page, j.boutique);
            ajouterPostes(page, j);
            ajouterArticles(page, j);
            page += "</section>\n";
        }
    }
    // Stands outside the test on days, so a period without sales still shows where the ledger
    // ends. These figures belong to the whole ledger, not to the period above.
    if (r.dernier != 0)
        page += "<p>" + std::string(r.libelleDernier()) + " : n° " + std::to_string(r.dernier) +
                ", total cumulé " + euros(r.cumul) + " euros.</p>\n";
    page += "</body>\n</html>\n";
    return page;
}

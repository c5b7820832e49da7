/*
 * Carries out the commands that check the sales ledger, reprint one receipt and report on a
 * period, and turns each outcome into an exit status. Records are used only after ouvrirEtVerifier
 * has accepted the ledger, so figures never come from one that failed its check. For a report, the
 * options become a Periode, and parcourirPeriode then feeds matching records either to the CSV
 * writers or to a RapportVentes rendered as text or HTML. Results go to stdout and complaints go
 * through erreur. Paths that print a result end in terminer, because the individual writes are not
 * checked.
 */
#include "rapports.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "chargement.hpp"
#include "comptes.hpp"
#include "rapport_html.hpp"
#include "reglages.hpp"
#include "sortie.hpp"
#include "ticket.hpp"
#include "ventes.hpp"

namespace {

// Covers more than an altered ledger: read failures, a missing key, a record that has no receipt
// and a failed write to stdout all end with this status.
constexpr int STATUT_ALTERE = 1;
constexpr int STATUT_USAGE = 2;
constexpr const char* AUCUNE_VENTE = "Aucune vente enregistrée.";
constexpr const char* USAGE_VERIFIER =
    "Usage : magasin [-C DOSSIER] verifier [--archive FICHIER]\n";
constexpr const char* OPTION_ARCHIVE = "--archive";
constexpr const char* USAGE_VENTES =
    "Usage : magasin [-C DOSSIER] ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] "
    "[--csv [--lignes] | --html]\n";
constexpr const char* USAGE_TICKET = "Usage : magasin [-C DOSSIER] ticket NUMERO\n";
// The column order must match the order in which ajouterVenteCsv appends its fields. enteteCsv
// removes the final newline to add the columns of each rate, so the text has to end with one.
constexpr const char* ENTETE_CSV =
    "vente;date;heure;poste;client;type;total_ttc;total_ht;tva;deduit_cagnotte;reste_a_payer\n";
// Same order as the fields appended by ajouterLignesCsv; this header is used as it stands, with no
// column per rate.
constexpr const char* ENTETE_CSV_LIGNES =
    "vente;date;heure;poste;client;reference;quantite;prix_unitaire;montant_ttc;taux\n";

// The format must hold exactly one %s, which receives argument. The usage text goes through "%s"
// itself, so it is never read as a format.
int refuser(const char* usage, const char* format, const char* argument) {
    erreur(format, argument);
    erreur("%s", usage);
    return STATUT_USAGE;
}

/// The ledger, opened and checked whole (up to record jusqua when it is > 0, its line in
/// ligne): 0, or the exit status after its error line.
int ouvrirEtVerifier(SourceJournal& depot, Journal& journal, Bilan& bilan, long long jusqua = 0,
                     std::string* ligne = nullptr) {
    std::string message;
    if (depot.ouvrirJournal(journal, message) != 0) {
        erreur("%s", message.c_str());
        return STATUT_ALTERE;
    }
    // No ledger at all counts as success and leaves bilan and ligne as the caller made them, which
    // is why callers then test bilan.ventes or an empty ligne.
    if (!journal.present()) return 0;
    // Two different failures: a nonzero result means the ledger could not be read, while a false
    // bilan means it was read and found altered. The bilan is judged only once reading has
    // succeeded.
    if (const int e = verifierJournal(journal, bilan, jusqua, ligne)) {
        erreur("%s", ligneLecture(e).c_str());
        return STATUT_ALTERE;
    }
    if (!bilan) {
        erreur("%s", ligneAlteration(bilan).c_str());
        return STATUT_ALTERE;
    }
    return 0;
}

/// Ends a report: its status tells whether all of it was written.
int terminer() {
    // The stream's error flag stays set after a failed write, so ferror catches a row lost long
    // before this last flush, even when the flush itself succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        erreur("Journal des ventes : écriture impossible sur la sortie standard (%s).\n",
               std::strerror(errno));
        return STATUT_ALTERE;
    }
    return 0;
}

// AAAA-MM-JJ, a day of the calendar.
bool estJour(std::string_view t) {
    // The length is tested first, so that reading positions 4 and 7 stays inside the text.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    int champs[3] = {};
    // k is the field being filled and moves on at each dash: "2024-02-29" gives 2024, 2 and 29.
    // Any other character that is not a digit refuses the text.
    for (std::size_t i = 0, k = 0; i < t.size(); ++i) {
        if (i == 4 || i == 7) {
            ++k;
        } else if (t[i] >= '0' && t[i] <= '9') {
            champs[k] = champs[k] * 10 + (t[i] - '0');
        } else {
            return false;
        }
    }
    const auto [a, m, j] = champs;
    static constexpr int JOURS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 is a leap year, 1900 is not (divisible by 100 but not by 400), and 2000 is.
    const bool bissextile = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    // The month is tested before it indexes JOURS, which keeps the index between 0 and 11. The
    // last term adds 1 for February of a leap year, so 2024-02-29 passes and 2023-02-29 does not.
    return m >= 1 && m <= 12 && j >= 1 && j <= JOURS[m - 1] + (m == 2 && bissextile);
}

enum class Forme { texte, csv, csvLignes, html };

struct Periode {
    std::string du, au;  // inclusive days; empty: unbounded
    Forme forme = Forme::texte;
    // Comparing the texts compares the days, because AAAA-MM-JJ has a fixed width and puts the
    // year first: "2024-02-29" < "2024-03-01". This holds only if jour is cut to its ten date
    // characters, as parcourirPeriode does.
    bool contient(std::string_view jour) const {
        return (du.empty() || jour >= du) && (au.empty() || jour <= au);
    }
};

/// Reads the options of `ventes`: 0, or the usage status after its error line.
int lireOptionsVentes(int argc, char* argv[], Periode& periode) {
    // The flags are only collected in the loop and their combinations are judged after it, so the
    // order of the options on the command line does not matter.
    bool csv = false, lignes = false, html = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (bool* drapeau = arg == "--csv"      ? &csv
                            : arg == "--lignes" ? &lignes
                            : arg == "--html"   ? &html
                                                : nullptr) {
            *drapeau = true;
            continue;
        }
        // The prefix only picks a candidate target: "--dupont" gets this far too, and is refused
        // below because its fifth character is not '='.
        std::string* cible = arg.starts_with("--du")   ? &periode.du
                             : arg.starts_with("--au") ? &periode.au
                                                       : nullptr;
        // Both spellings are accepted. "--du 2024-01-05" has length 4 and consumes the next
        // argument; "--du=2024-01-05" takes the text from offset 5. When an option is repeated,
        // the last date wins.
        const char* valeur = nullptr;
        if (cible != nullptr && arg.size() == 4)
            valeur = i + 1 < argc ? argv[++i] : nullptr;
        else if (cible != nullptr && arg[4] == '=')
            valeur = argv[i] + 5;
        else
            return refuser(USAGE_VENTES, "magasin ventes : option inconnue « %s »\n", argv[i]);
        // i moves forward only when a next argument exists, so argv[i] still names the option
        // here.
        if (valeur == nullptr)
            return refuser(USAGE_VENTES, "magasin ventes : l'option « %s » demande une date\n",
                           argv[i]);
        // Also catches "--du=", whose empty value must not be stored, since an empty bound means
        // unbounded.
        if (!estJour(valeur))
            return refuser(USAGE_VENTES,
                           "magasin ventes : date invalide « %s » (AAAA-MM-JJ attendu)\n", valeur);
        *cible = valeur;
    }
    // Equal bounds pass and select a single day.
    if (!periode.du.empty() && !periode.au.empty() && periode.du > periode.au)
        return refuser(USAGE_VENTES, "magasin ventes : --du %s suit --au\n", periode.du.c_str());
    if (lignes && !csv)
        return refuser(USAGE_VENTES, "magasin ventes : l'option « %s » va avec --csv\n",
                       "--lignes");
    if (csv && html)
        return refuser(USAGE_VENTES, "magasin ventes : l'option « %s » exclut --csv\n", "--html");
    // lignes is tested before csv because both are set when rows per cart line are asked for.
    periode.forme = html     ? Forme::html
                    : lignes ? Forme::csvLignes
                    : csv    ? Forme::csv
                             : Forme::texte;
    return 0;
}

/// Calls lire on each sale and credit note of the checked ledger that falls in the period
/// (closures sum records that are reported already).
int parcourirPeriode(const Journal& journal, const Periode& periode,
                     const std::function<void(const Enregistrement&)>& lire) {
    // One record is reused for the whole walk, so lire must take what it needs before it returns.
    Enregistrement e;
    const int err = journal.parcourir([&](std::string_view ligne, long long numero, bool) {
        // The order of the tests matters: the first line is passed over unparsed, and nature and
        // date are read only once lireEnregistrement has returned null, its sign of success. A
        // line that does not parse is skipped without a word, which is why the ledger has to be
        // checked beforehand.
        if (numero > 1 && !lireEnregistrement(ligne, e) &&
            e.nature != Enregistrement::Nature::cloture && periode.contient(e.date.substr(0, 10)))
            lire(e);
        return true;
    });
    if (err != 0) erreur("%s", ligneLecture(err).c_str());
    return err != 0 ? STATUT_ALTERE : 0;
}

/// The file chemin whole: 0, or the errno of the failure (a file larger than the memory the
/// program may take, given by mistake, is one).
int lireArchive(const char* chemin, std::string& tar) {
    try {
        return lireFichier(chemin, tar);
    } catch (const std::bad_alloc&) {
        // Drops whatever had been read, so that the caller never holds part of an archive; ENOMEM
        // then lets it report this case through strerror like the others.
        tar = std::string();
        return ENOMEM;
    }
}

/// Checks the month's archive in the file chemin alone, with the shop's key: its line, or
/// an error line and STATUT_ALTERE.
int verifierArchive(SourceJournal& depot, const char* chemin) {
    std::string tar;
    if (const int e = lireArchive(chemin, tar)) {
        erreur("magasin verifier : impossible de lire « %s » : %s\n", chemin, std::strerror(e));
        return STATUT_ALTERE;
    }
    // The key is the shop's: the store hands it with its ledger.
    Journal journal;
    std::string message;
    // The ledger is opened only to obtain its key. Its records are not checked here, so the
    // verdict concerns the archive alone.
    if (depot.ouvrirJournal(journal, message) != 0) {
        erreur("%s", message.c_str());
        return STATUT_ALTERE;
    }
    if (journal.cle.empty()) {
        erreur(
            "magasin verifier : ce magasin n'a pas de clé du journal des ventes ; lancez la "
            "commande dans le dossier du magasin de l'archive (-C DOSSIER).\n");
        return STATUT_ALTERE;
    }
    // The :: is needed: inside this namespace the plain name finds the function being defined, not
    // the global one that returns the fault's text, or null when there is none.
    if (const char* faute = ::verifierArchive(tar, journal.cle)) {
        erreur("Archive %s altérée : %s.\n", chemin, faute);
        return STATUT_ALTERE;
    }
    std::printf("Archive intègre : %s, signature et enregistrements vérifiés.\n", chemin);
    return terminer();
}

// --- CSV ------------------------------------------------------------------------------------

/// Said on the error stream, so that the CSV on the output stays a table.
constexpr const char* SANS_TAUX_CSV =
    "magasin ventes : la période compte des ventes d'un journal du premier format, sans taux de "
    "TVA : leurs colonnes %s vides.\n";

// A CSV's fields are separated by ';': a field is never quoted, as none can hold one (a till's
// name is letters, digits, '.', '_' and '-').
void ajouterChamp(std::string& texte, std::string_view champ) {
    texte.append(champ).append(";");
}

// Takes centimes and writes euros with a decimal comma. Like the other field helpers it leaves a
// trailing ';', which terminerLigne relies on.
void ajouterMontant(std::string& texte, long long centimes) {
    ajouterEuros(texte, centimes, ',');
    texte += ';';
}

/// A rate as a French spreadsheet reads a number: "5,5".
std::string tauxCsv(int taux) {
    std::string t = texteTaux(taux);
    for (char& c : t)
        if (c == '.') c = ',';
    return t;
}

/// The fields every row begins with: vente;date;heure;poste;client (the local date as
/// JJ/MM/AAAA and its time, which a French spreadsheet reads as a date and a time).
void ajouterDebut(std::string& texte, const Enregistrement& e) {
    ajouterEntier(texte, e.numero);
    texte += ';';
    // Cuts by fixed positions: 2026-12-24T17:32:05+01:00 becomes 24/12/2026;17:32:05; and the zone
    // offset is dropped. The date must have this full form, as substr throws when it starts past
    // the end.
    const std::string_view d = e.date;
    texte.append(d.substr(8, 2)).append("/").append(d.substr(5, 2)).append("/");
    texte.append(d.substr(0, 4)).append(";").append(d.substr(11, 8)).append(";");
    ajouterChamp(texte, e.poste);
    ajouterEntier(texte, e.client);
    texte += ';';
}

void terminerLigne(std::string& texte) {
    // The row's last field left a ';' and it becomes the line end, so the text must not be empty
    // when this is called.
    texte.back() = '\n';
    // Keeps a long export from being held whole in memory: the text is written out once it reaches
    // 1 MiB (1 << 20 bytes). This happens only between rows, and exporterCsv writes what remains.
    if (texte.size() >= (1 << 20)) {
        std::fwrite(texte.data(), 1, texte.size(), stdout);
        texte.clear();
    }
}

std::string enteteCsv(const std::set<int>& taux) {
    std::string texte = ENTETE_CSV;
    texte.pop_back();
    // Two columns per rate, in the ascending order of the set. ajouterVenteCsv walks the same set,
    // which is what keeps cells under their headings.
    for (int t : taux) {
        const std::string nom = texteTaux(t);
        texte.append(";ht_").append(nom).append(";tva_").append(nom);
    }
    return texte + '\n';
}

/// One row per sale or credit note; its VAT per rate in the columns of every rate the period
/// holds. A line without a rate (first format) has no VAT known: its cells are empty, never
/// a zero that would read as no VAT.
void ajouterVenteCsv(std::string& texte, const Enregistrement& e, const std::set<int>& taux) {
    ajouterDebut(texte, e);
    ajouterChamp(texte, e.nature == Enregistrement::Nature::avoir ? "avoir" : "vente");
    ajouterMontant(texte, e.total);
    const std::map<int, ParTaux> parTaux = ventilation(e);
    // A single line without a rate leaves the whole sale's HT and VAT unknown; adding up only the
    // known rates would give a figure that is too low.
    const bool inconnu = parTaux.contains(TAUX_INCONNU);
    ParTaux somme;
    for (const auto& [t, p] : parTaux) somme.ht += p.ht, somme.tva += p.tva;
    if (inconnu) {
        // Two empty fields, standing for the two amounts of the other branch, so that later
        // columns do not shift.
        texte += ";;";
    } else {
        ajouterMontant(texte, somme.ht);
        ajouterMontant(texte, somme.tva);
    }
    ajouterMontant(texte, e.deduit);
    ajouterMontant(texte, e.reste);
    for (int t : taux) {
        const auto p = parTaux.find(t);
        // The columns of the unknown rate stay empty on each row, including sales whose rates are
        // all known.
        if (t == TAUX_INCONNU) {
            texte += ";;";
        } else {
            // A rate found elsewhere in the period but not in this sale is a true zero, unlike an
            // unknown one.
            ajouterMontant(texte, p == parTaux.end() ? 0 : p->second.ht);
            ajouterMontant(texte, p == parTaux.end() ? 0 : p->second.tva);
        }
    }
    terminerLigne(texte);
}

/// One row per cart line; a credit note's lines with their negative quantity and amount.
void ajouterLignesCsv(std::string& texte, const Enregistrement& e) {
    // The sale's leading fields are repeated so that each row can be sorted or filtered alone. A
    // record without cart lines yields no row here, though it has one in the export per sale.
    for (const auto& ligne : e.lignes) {
        ajouterDebut(texte, e);
        ajouterEntier(texte, ligne.reference);
        texte += ';';
        ajouterEntier(texte, ligne.quantite);
        texte += ';';
        ajouterMontant(texte, ligne.prix);
        ajouterMontant(texte, ligne.montant);
        ajouterChamp(texte, ligne.taux == TAUX_INCONNU ? "" : tauxCsv(ligne.taux));
        terminerLigne(texte);
    }
}

// A null journal stands for a ledger without records: the output is then the header alone, still a
// valid table.
int exporterCsv(const Journal* journal, const Periode& periode) {
    const bool parLigne = periode.forme == Forme::csvLignes;
    std::set<int> taux;
    if (journal != nullptr) {
        // A first walk collects the rates, because the header needs its columns before any row is
        // written. It also runs for the export per line, where the set only serves to decide on
        // the final warning.
        const int statut = parcourirPeriode(*journal, periode, [&](const Enregistrement& e) {
            for (const auto& ligne : e.lignes) taux.insert(ligne.taux);
        });
        if (statut != 0) return statut;
    }
    std::string texte = parLigne ? ENTETE_CSV_LIGNES : enteteCsv(taux);
    if (journal != nullptr) {
        const int statut = parcourirPeriode(*journal, periode, [&](const Enregistrement& e) {
            if (parLigne)
                ajouterLignesCsv(texte, e);
            else
                ajouterVenteCsv(texte, e, taux);
        });
        // Earlier rows may already have been written by terminerLigne, so the exit status is what
        // tells that the table is incomplete.
        if (statut != 0) return statut;
    }
    // Writes the header, if it has not gone out yet, and the rows still held since the last write.
    std::fwrite(texte.data(), 1, texte.size(), stdout);
    // The chosen words complete the %s of SANS_TAUX_CSV and name the columns that are empty in the
    // form asked for.
    if (taux.contains(TAUX_INCONNU))
        erreur(SANS_TAUX_CSV,
               parLigne ? "taux sont" : "total_ht, tva, ht_inconnu et tva_inconnu sont");
    return terminer();
}

// --- figures of each day --------------------------------------------------------------------

constexpr const char* SANS_TAUX =
    "  Ventes d'un journal du premier format : leur taux de TVA n'est pas enregistré.";

// The lines about credit notes appear only when there are some; without them the total sold needs
// no separate net figure.
void ecrireChiffres(const Chiffres& c) {
    const Totaux& t = c.net;
    std::printf("  Ventes               : %14lld\n", t.ventes);
    if (t.avoirs != 0) std::printf("  Avoirs               : %14lld\n", t.avoirs);
    std::printf("  Total vendu          : %14s euros\n", enEuros(c.ttcVentes()).c_str());
    if (t.avoirs != 0) {
        std::printf("  Total des avoirs     : %14s euros\n", enEuros(c.ttcAvoirs).c_str());
        std::printf("  Total net            : %14s euros\n", enEuros(t.ttc).c_str());
    }
    std::printf("  Payé par cagnotte    : %14s euros\n", enEuros(t.deduit).c_str());
    std::printf("  Reste à encaisser    : %14s euros\n", enEuros(t.reste).c_str());
}

// Each till's figures, netted; a name longer than its column goes on a line of its own.
void ecrirePostes(const Journee& j) {
    constexpr int LARGEUR_NOM = 20;
    std::puts("  Poste                 Ventes Avoirs     Total net    Cagnotte       Reste");
    for (const auto& [nom, c] : j.postes) {
        // size() counts bytes and so does the width in %-*s, so the two agree on what fits. After
        // a long name the figures line gets an empty name, which keeps its columns in place.
        const bool long_ = static_cast<int>(nom.size()) > LARGEUR_NOM;
        if (long_) std::printf("  %s\n", nom.c_str());
        std::printf("  %-*s %7lld %6lld %13s %11s %11s\n", LARGEUR_NOM, long_ ? "" : nom.c_str(),
                    c.net.ventes, c.net.avoirs, enEuros(c.net.ttc).c_str(),
                    enEuros(c.net.deduit).c_str(), enEuros(c.net.reste).c_str());
    }
}

void ecrireTaux(const Totaux& t) {
    std::puts("  TVA par taux                   HT            TVA            TTC");
    ParTaux somme;
    for (const auto& [taux, p] : t.taux) {
        const bool inconnu = taux == TAUX_INCONNU;
        // The temporary strings behind c_str() live until the end of the whole printf statement,
        // so the pointers stay valid during the call. For an unknown rate only the TTC is a real
        // amount.
        std::printf("  %-16s %16s %14s %14s\n", nomTaux(taux).c_str(),
                    inconnu ? "inconnu" : enEuros(p.ht).c_str(),
                    inconnu ? "inconnue" : enEuros(p.tva).c_str(), enEuros(p.ttc).c_str());
        somme.ht += p.ht, somme.tva += p.tva, somme.ttc += p.ttc;
    }
    // With a single rate its row is already the total. One unknown rate makes the total HT and VAT
    // unknown as well, while the TTC can still be summed.
    if (t.taux.size() > 1) {
        const bool inconnu = t.taux.contains(TAUX_INCONNU);
        std::printf("  %-16s %16s %14s %14s\n", "Total",
                    inconnu ? "inconnu" : enEuros(somme.ht).c_str(),
                    inconnu ? "inconnue" : enEuros(somme.tva).c_str(), enEuros(somme.ttc).c_str());
    }
    if (t.taux.contains(TAUX_INCONNU)) std::puts(SANS_TAUX);
}

void ecrireJournee(const std::string& jour, const Journee& j) {
    std::printf("Journée du %s\n", jour.c_str());
    ecrireChiffres(j.boutique);
    ecrirePostes(j);
    if (j.articles.empty()) return;
    std::puts("  Référence      Quantité         Montant");
    // Each article is a pair keyed by reference: first is the quantity, second the amount.
    for (const auto& [reference, article] : j.articles)
        std::printf("%11d %13lld %15s\n", reference, article.first,
                    enEuros(article.second).c_str());
}

/// The figures of the period's sales and credit notes, day by day.
int rassembler(const Journal& journal, const Bilan& bilan, const Periode& periode,
               RapportVentes& rapport) {
    const int statut = parcourirPeriode(journal, periode, [&](const Enregistrement& e) {
        // The day's entry is created by its first record, so days without sales or credit notes do
        // not appear in the report.
        rapport.jours[std::string(e.date.substr(0, 10))].ajouter(e);
        rapport.periode.ajouter(e);
    });
    if (statut != 0) return statut;
    // A side left open takes the first or last day that has a record, as the map is sorted by day.
    // With only --du 2024-03-01 and a last record on 2024-03-09, the period reads 2024-03-01 to
    // 2024-03-09. Without any day there is nothing to take, and both stay unset.
    if (!rapport.jours.empty()) {
        rapport.du = periode.du.empty() ? rapport.jours.begin()->first : periode.du;
        rapport.au = periode.au.empty() ? rapport.jours.rbegin()->first : periode.au;
    }
    // From here on the figures come from the bilan and describe the whole ledger, whatever period
    // was asked for.
    rapport.dernier = bilan.ventes;
    rapport.ventesSeules = bilan.avoirs + bilan.clotures == 0;
    rapport.cumul = bilan.cumul;
    return 0;
}

void ecrireRapport(const RapportVentes& rapport) {
    for (const auto& [jour, journee] : rapport.jours) {
        ecrireJournee(jour, journee);
        std::putchar('\n');
    }
    // A ledger with records may still have none in the period; the closing line about the whole
    // ledger is printed in both cases.
    if (rapport.jours.empty()) {
        std::puts("Aucune vente dans la période.");
    } else {
        std::printf("Période du %s au %s\n", rapport.du.c_str(), rapport.au.c_str());
        ecrireChiffres(rapport.periode.boutique);
        ecrirePostes(rapport.periode);
        // The VAT table is given for the period only, not under each day.
        if (!rapport.periode.boutique.net.taux.empty()) ecrireTaux(rapport.periode.boutique.net);
    }
    std::printf("%s : n° %lld, total cumulé %s euros.\n", rapport.libelleDernier(), rapport.dernier,
                enEuros(rapport.cumul).c_str());
}

}  // namespace

int ouvrirJournalVerifie(SourceJournal& depot, Journal& journal, Bilan& bilan) {
    return ouvrirEtVerifier(depot, journal, bilan);
}

int commandeVerifier(SourceJournal& depot, int argc, char* argv[]) {
    // The option is recognised only as the first argument and its file only as a separate one, so
    // "--archive=FICHIER" is refused as unexpected.
    if (argc > 0 && std::strcmp(argv[0], OPTION_ARCHIVE) == 0) {
        if (argc == 1)
            return refuser(USAGE_VERIFIER,
                           "magasin verifier : l'option « %s » demande un fichier\n",
                           OPTION_ARCHIVE);
        if (argc > 2)
            return refuser(USAGE_VERIFIER, "magasin verifier : argument inattendu « %s »\n",
                           argv[2]);
        return verifierArchive(depot, argv[1]);
    }
    if (argc > 0)
        return refuser(USAGE_VERIFIER, "magasin verifier : argument inattendu « %s »\n", argv[0]);
    Journal journal;
    Bilan bilan;
    if (const int statut = ouvrirEtVerifier(depot, journal, bilan)) return statut;
    // Reached both when there is no ledger and when it holds no record.
    if (bilan.ventes == 0) {
        std::puts(AUCUNE_VENTE);
    } else {
        // A ledger of sales alone is told as it always was; credit notes and closures are
        // counted apart, so that a record is never called a sale.
        std::string compte = std::to_string(bilan.ventes) + " ventes";
        // bilan.ventes counts records of all kinds, hence the subtraction: with 12 records, 2
        // credit notes and 1 closure, the text reads 12 enregistrements (9 ventes, 2 avoirs, 1
        // clôtures).
        if (bilan.avoirs + bilan.clotures > 0)
            compte = std::to_string(bilan.ventes) + " enregistrements (" +
                     std::to_string(bilan.ventes - bilan.avoirs - bilan.clotures) + " ventes, " +
                     std::to_string(bilan.avoirs) + " avoirs, " + std::to_string(bilan.clotures) +
                     " clôtures)";
        // The fingerprint is cut to 16 characters, the same length as on a receipt, so the two can
        // be compared by eye.
        std::printf(
            "Journal des ventes intègre : %s, du %s au %s, total %s euros, dernière "
            "empreinte %s.\n",
            compte.c_str(), bilan.premiereDate.c_str(), bilan.derniereDate.c_str(),
            enEuros(bilan.cumul).c_str(), bilan.derniereEmpreinte.substr(0, 16).c_str());
    }
    return terminer();
}

int commandeTicket(SourceJournal& depot, const Reglages& reglages, const char* numero) {
    long long n = 0;
    const std::string_view texte(numero);
    // from_chars skips no blanks and takes no '+'. Comparing fin with the end refuses "12a", and
    // ec reports a number too large for long long. n must be at least 1 because 0 would ask
    // ouvrirEtVerifier for the whole ledger instead of one record.
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    if (ec != std::errc() || fin != texte.data() + texte.size() || n < 1)
        return refuser(USAGE_TICKET, "magasin ticket : numéro de vente invalide « %s »\n", numero);
    Journal journal;
    Bilan bilan;
    std::string ligne;
    if (const int statut = ouvrirEtVerifier(depot, journal, bilan, n, &ligne)) return statut;
    Enregistrement vente;
    // ligne is still empty when there is no ledger or when it holds no record of that number.
    if (ligne.empty() || lireEnregistrement(ligne, vente) != nullptr) {
        erreur("Journal des ventes : aucune vente n° %s.\n", numero);
        return STATUT_ALTERE;
    }
    if (vente.nature == Enregistrement::Nature::cloture) {
        erreur("Journal des ventes : l'enregistrement n° %s est une clôture, sans ticket.\n",
               numero);
        return STATUT_ALTERE;
    }
    // The last argument asks for the DUPLICATA mark, which tells this copy from the first receipt.
    std::fputs(texteTicket(reglages, vente, true).c_str(), stdout);
    return terminer();
}

int commandeVentes(SourceJournal& depot, int argc, char* argv[]) {
    Periode periode;
    // The options are judged before the ledger is opened, so a usage mistake is reported without
    // the cost of a full check.
    if (const int statut = lireOptionsVentes(argc, argv, periode)) return statut;
    Journal journal;
    Bilan bilan;
    if (const int statut = ouvrirEtVerifier(depot, journal, bilan)) return statut;
    const bool vide = bilan.ventes == 0;
    if (periode.forme == Forme::csv || periode.forme == Forme::csvLignes)
        return exporterCsv(vide ? nullptr : &journal, periode);
    // Left as constructed when the ledger is empty, and used that way by the HTML form.
    RapportVentes rapport;
    if (!vide)
        if (const int statut = rassembler(journal, bilan, periode, rapport)) return statut;
    // HTML is tested before vide, so that a page is produced even for an empty ledger; only the
    // text form replaces the report with a single sentence.
    if (periode.forme == Forme::html)
        std::fputs(pageHtml(rapport).c_str(), stdout);
    else if (vide)
        std::puts(AUCUNE_VENTE);
    else
        ecrireRapport(rapport);
    return terminer();
}

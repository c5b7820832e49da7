#include "rapports.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "chargement.hpp"
#include "comptes.hpp"
#include "reglages.hpp"
#include "sortie.hpp"
#include "ticket.hpp"
#include "ventes.hpp"

namespace {

constexpr int STATUT_ALTERE = 1;
constexpr int STATUT_USAGE = 2;
constexpr const char* AUCUNE_VENTE = "Aucune vente enregistrée.";
constexpr const char* USAGE_VERIFIER =
    "Usage : magasin [-C DOSSIER] verifier [--archive FICHIER]\n";
constexpr const char* OPTION_ARCHIVE = "--archive";
constexpr const char* USAGE_VENTES =
    "Usage : magasin [-C DOSSIER] ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] [--csv]\n";
constexpr const char* USAGE_TICKET = "Usage : magasin [-C DOSSIER] ticket NUMERO\n";
constexpr const char* ENTETE_CSV =
    "vente;date;poste;client;reference;quantite;prix_unitaire;montant_ligne;total_vente;"
    "deduit_cagnotte;reste_a_payer\n";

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
    if (!journal.present()) return 0;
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        erreur("Journal des ventes : écriture impossible sur la sortie standard (%s).\n",
               std::strerror(errno));
        return STATUT_ALTERE;
    }
    return 0;
}

// AAAA-MM-JJ, a day of the calendar.
bool estJour(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    int champs[3] = {};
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
    const bool bissextile = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    return m >= 1 && m <= 12 && j >= 1 && j <= JOURS[m - 1] + (m == 2 && bissextile);
}

struct Periode {
    std::string du, au;  // inclusive days; empty: unbounded
    bool csv = false;
    bool contient(std::string_view jour) const {
        return (du.empty() || jour >= du) && (au.empty() || jour <= au);
    }
};

/// Reads the options of `ventes`: 0, or the usage status after its error line.
int lireOptionsVentes(int argc, char* argv[], Periode& periode) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--csv") {
            periode.csv = true;
            continue;
        }
        std::string* cible = arg.starts_with("--du")   ? &periode.du
                             : arg.starts_with("--au") ? &periode.au
                                                       : nullptr;
        const char* valeur = nullptr;
        if (cible != nullptr && arg.size() == 4)
            valeur = i + 1 < argc ? argv[++i] : nullptr;
        else if (cible != nullptr && arg[4] == '=')
            valeur = argv[i] + 5;
        else
            return refuser(USAGE_VENTES, "magasin ventes : option inconnue « %s »\n", argv[i]);
        if (valeur == nullptr)
            return refuser(USAGE_VENTES, "magasin ventes : l'option « %s » demande une date\n",
                           argv[i]);
        if (!estJour(valeur))
            return refuser(USAGE_VENTES,
                           "magasin ventes : date invalide « %s » (AAAA-MM-JJ attendu)\n", valeur);
        *cible = valeur;
    }
    if (!periode.du.empty() && !periode.au.empty() && periode.du > periode.au)
        return refuser(USAGE_VENTES, "magasin ventes : --du %s suit --au\n", periode.du.c_str());
    return 0;
}

/// Calls lire on each record of the checked ledger that falls in the period.
int parcourirPeriode(const Journal& journal, const Periode& periode,
                     const std::function<void(const Enregistrement&)>& lire) {
    Enregistrement e;
    const int err = journal.parcourir([&](std::string_view ligne, long long numero, bool) {
        if (numero > 1 && !lireEnregistrement(ligne, e) && periode.contient(e.date.substr(0, 10)))
            lire(e);
        return true;
    });
    if (err != 0) erreur("%s", ligneLecture(err).c_str());
    return err != 0 ? STATUT_ALTERE : 0;
}

/// Checks the month's archive in the file chemin alone, with the shop's key: its line, or
/// an error line and STATUT_ALTERE.
int verifierArchive(SourceJournal& depot, const char* chemin) {
    std::string tar;
    if (const int e = lireFichier(chemin, tar)) {
        erreur("magasin verifier : impossible de lire « %s » : %s\n", chemin, std::strerror(e));
        return STATUT_ALTERE;
    }
    // The key is the shop's: the store hands it with its ledger.
    Journal journal;
    std::string message;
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
    if (const char* faute = ::verifierArchive(tar, journal.cle)) {
        erreur("Archive %s altérée : %s.\n", chemin, faute);
        return STATUT_ALTERE;
    }
    std::printf("Archive intègre : %s, signature et enregistrements vérifiés.\n", chemin);
    return terminer();
}

// --- CSV ------------------------------------------------------------------------------------

void ajouterLigneCsv(std::string& texte, const Enregistrement& e,
                     const Enregistrement::Ligne* ligne) {
    ajouterEntier(texte, e.numero);
    texte.append(";").append(e.date).append(";").append(e.poste).append(";");
    ajouterEntier(texte, e.client);
    texte += ';';
    if (ligne != nullptr) {
        ajouterEntier(texte, ligne->reference);
        texte += ';';
        ajouterEntier(texte, ligne->quantite);
        texte += ';';
        ajouterEuros(texte, ligne->prix, ',');
        texte += ';';
        ajouterEuros(texte, ligne->montant, ',');
        texte += ';';
    } else {
        texte += ";;;;";
    }
    ajouterEuros(texte, e.total, ',');
    texte += ';';
    ajouterEuros(texte, e.deduit, ',');
    texte += ';';
    ajouterEuros(texte, e.reste, ',');
    texte += '\n';
}

int exporterCsv(const Journal& journal, const Periode& periode) {
    std::string texte = ENTETE_CSV;
    const int statut = parcourirPeriode(journal, periode, [&](const Enregistrement& e) {
        if (e.lignes.empty()) ajouterLigneCsv(texte, e, nullptr);
        for (const auto& ligne : e.lignes) ajouterLigneCsv(texte, e, &ligne);
        if (texte.size() >= (1 << 20)) {
            std::fwrite(texte.data(), 1, texte.size(), stdout);
            texte.clear();
        }
    });
    if (statut != 0) return statut;
    std::fwrite(texte.data(), 1, texte.size(), stdout);
    return terminer();
}

// --- figures of each day --------------------------------------------------------------------

struct Sommes {
    long long ventes = 0, vendu = 0, deduit = 0, reste = 0;
    void ajouter(const Enregistrement& e) {
        ++ventes;
        vendu += e.total;
        deduit += e.deduit;
        reste += e.reste;
    }
};

struct Journee {
    Sommes sommes;
    std::map<int, std::pair<long long, long long>> articles;  // reference: quantity, cents
};

void ecrireSommes(const Sommes& s) {
    std::printf("  Ventes               : %14lld\n", s.ventes);
    std::printf("  Total vendu          : %14s euros\n", enEuros(s.vendu).c_str());
    std::printf("  Payé par cagnotte    : %14s euros\n", enEuros(s.deduit).c_str());
    std::printf("  Reste à encaisser    : %14s euros\n", enEuros(s.reste).c_str());
}

void ecrireJournee(const std::string& jour, const Journee& j) {
    std::printf("Journée du %s\n", jour.c_str());
    ecrireSommes(j.sommes);
    if (j.articles.empty()) return;
    std::puts("  Référence      Quantité         Montant");
    for (const auto& [reference, article] : j.articles)
        std::printf("%11d %13lld %15s\n", reference, article.first,
                    enEuros(article.second).c_str());
}

int ecrireRapport(const Journal& journal, const Bilan& bilan, const Periode& periode) {
    std::map<std::string, Journee> jours;
    Sommes total;
    const int statut = parcourirPeriode(journal, periode, [&](const Enregistrement& e) {
        Journee& j = jours[std::string(e.date.substr(0, 10))];
        j.sommes.ajouter(e);
        total.ajouter(e);
        for (const auto& ligne : e.lignes) {
            auto& article = j.articles[ligne.reference];
            article.first += ligne.quantite;
            article.second += ligne.montant;
        }
    });
    if (statut != 0) return statut;
    for (const auto& [jour, journee] : jours) {
        ecrireJournee(jour, journee);
        std::putchar('\n');
    }
    if (jours.empty()) {
        std::puts("Aucune vente dans la période.");
    } else {
        std::printf("Période du %s au %s\n",
                    (periode.du.empty() ? jours.begin()->first : periode.du).c_str(),
                    (periode.au.empty() ? jours.rbegin()->first : periode.au).c_str());
        ecrireSommes(total);
    }
    std::printf("Dernière vente enregistrée : n° %lld, total cumulé %s euros.\n", bilan.ventes,
                enEuros(bilan.cumul).c_str());
    return terminer();
}

}  // namespace

int ouvrirJournalVerifie(SourceJournal& depot, Journal& journal, Bilan& bilan) {
    return ouvrirEtVerifier(depot, journal, bilan);
}

int commandeVerifier(SourceJournal& depot, int argc, char* argv[]) {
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
    if (bilan.ventes == 0) {
        std::puts(AUCUNE_VENTE);
    } else {
        std::printf(
            "Journal des ventes intègre : %d ventes, du %s au %s, total %s euros, dernière "
            "empreinte %s.\n",
            static_cast<int>(bilan.ventes), bilan.premiereDate.c_str(), bilan.derniereDate.c_str(),
            enEuros(bilan.cumul).c_str(), bilan.derniereEmpreinte.substr(0, 16).c_str());
    }
    return terminer();
}

int commandeTicket(SourceJournal& depot, const Reglages& reglages, const char* numero) {
    long long n = 0;
    const std::string_view texte(numero);
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    if (ec != std::errc() || fin != texte.data() + texte.size() || n < 1)
        return refuser(USAGE_TICKET, "magasin ticket : numéro de vente invalide « %s »\n", numero);
    Journal journal;
    Bilan bilan;
    std::string ligne;
    if (const int statut = ouvrirEtVerifier(depot, journal, bilan, n, &ligne)) return statut;
    Enregistrement vente;
    if (ligne.empty() || lireEnregistrement(ligne, vente) != nullptr) {
        erreur("Journal des ventes : aucune vente n° %s.\n", numero);
        return STATUT_ALTERE;
    }
    std::fputs(texteTicket(reglages, vente, true).c_str(), stdout);
    return terminer();
}

int commandeVentes(SourceJournal& depot, int argc, char* argv[]) {
    Periode periode;
    if (const int statut = lireOptionsVentes(argc, argv, periode)) return statut;
    Journal journal;
    Bilan bilan;
    if (const int statut = ouvrirEtVerifier(depot, journal, bilan)) return statut;
    if (bilan.ventes == 0) {
        if (periode.csv)
            std::fputs(ENTETE_CSV, stdout);
        else
            std::puts(AUCUNE_VENTE);
        return terminer();
    }
    return periode.csv ? exporterCsv(journal, periode) : ecrireRapport(journal, bilan, periode);
}

#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ventes.hpp"

/// The shop's accounts over the sales ledger: VAT per rate, credit notes, closures, archives.
///
/// Ledger format 2 (ENTETE_VENTES) records 14 fields, the chaining unchanged:
///   numero nature date poste client total deduit reste credit cagnotte cumul cloture lignes
///   empreinte
/// nature: "vente", "avoir:N" (cancels sale N), "cloture:AAAA-MM-JJ", "cloture:AAAA-MM",
/// "cloture:AAAA". credit: the balance credit the record gave (a credit note: minus what it
/// took back). cumul: the previous record's cumul + total for a sale or a credit note, the
/// previous record's for a closure (the perpetual grand total). cloture: the last day closed
/// before this record, "-" for none (a day closure sets it for the records after it).
/// A sale's or a credit note's lignes: "-" or reference:quantite:prix_unitaire:montant:taux:
/// libellé; a credit note's quantities and amounts are negative, its prices, rates and labels
/// those of the sale. A closure has client "-", cagnotte "-", total/deduit/reste/credit the
/// period's net figures, and lignes its detail (see texteCloture).

/// Whether periode names a day (AAAA-MM-JJ), a month (AAAA-MM) or a year (AAAA) of the
/// calendar.
bool periodeValide(std::string_view periode);

/// A rate as tva.txt gives it and a line records it: digits, at most two decimals, below
/// 100 ("20", "5.5", "2.1", "0"). In hundredths of a percent: false when it is no rate.
bool lireTaux(std::string_view texte, int& taux);
/// The rate as a record writes it: the shortest form, "." as decimal separator (550 -> "5.5");
/// "inconnu" for TAUX_INCONNU.
std::string texteTaux(int taux);
/// The price without VAT of a VAT-included amount, rounded to the cent half away from zero
/// (so that a credit note nets exactly): ht = ttc / (1 + taux / 10000), 0 <= taux < 10000.
long long htDuTtc(long long ttc, int taux);

/// A label as libelles.txt holds it: UTF-8, 1 to 40 characters, no control character. nullptr,
/// or what is wrong.
const char* fauteLibelle(std::string_view libelle);
/// The label as a record writes it: ':', ',', tab, '%', CR and LF as %3A %2C %09 %25 %0D %0A.
std::string libelleEnregistre(std::string_view libelle);
/// The label of a recorded line, unescaped.
std::string libelleLu(std::string_view enregistre);

/// One rate's figures, in cents.
struct ParTaux {
    long long ht = 0, tva = 0, ttc = 0;
};
/// The VAT of one sale or credit note: per rate (ascending, TAUX_INCONNU first), on the sum of
/// its lines of that rate, ht = htDuTtc(sum), tva = sum - ht; lines of the first format
/// (TAUX_INCONNU) have their sum as ttc and 0 as ht and tva: their VAT is not known. The
/// rates' ttc sum to the record's total: a total off the sum of its lines (the checkout's
/// float sums) puts the difference on the rate of the largest amount.
std::map<int, ParTaux> ventilation(const Enregistrement& e);

/// Figures of a set of sales and credit notes, in cents.
struct Totaux {
    long long ventes = 0, avoirs = 0;  ///< counts
    long long ttc = 0, deduit = 0, reste = 0, credit = 0;
    std::map<int, ParTaux> taux;            ///< sums of each record's ventilation
    void ajouter(const Enregistrement& e);  ///< a sale or a credit note
    void ajouter(const Totaux& t);
};
/// A closure's figures: the shop's and each till's (by name).
struct Cloture {
    Totaux boutique;
    std::map<std::string, Totaux, std::less<>> postes;
    void ajouter(const Enregistrement& e);  ///< a sale or a credit note
    void ajouter(const Cloture& c);
};
/// A closure's detail field: groups separated by ",":
///   ventes:V,avoirs:A,taux:T:HT:TVA:TTC (each rate, ascending),
///   then each till in byte order: poste:NOM:V:A:TTC:DEDUIT:RESTE:CREDIT then its own
///   poste-taux:NOM:T:HT:TVA:TTC groups.
std::string texteCloture(const Cloture& c);
/// Reads a closure record's detail back: nullptr, or what is wrong.
const char* lireCloture(const Enregistrement& e, Cloture& c);

/// What the ledger holds that a credit note or a closure must know, gathered while it is
/// checked whole (see lireComptes).
struct Comptes {
    Bilan bilan;         ///< the check; nothing else is meaningful unless it is whole
    SuiteJournal suite;  ///< where the next record goes on (format, last day closed)
    std::set<long long> ventes, annulees;   ///< sale numbers, those cancelled
    std::map<long long, long long> avoirs;  ///< sale cancelled -> its credit note's number
    /// By record number: a digest of each sale's client, figures and lines (0 for the other
    /// records), that a credit note must mirror.
    std::vector<unsigned long long> miroirs;
    std::map<std::string, Cloture> journees;    ///< AAAA-MM-JJ -> its sales and credit notes
    std::set<std::string, std::less<>> closes;  ///< periods closed: days, months, years
    std::string ligneVoulue;  ///< the line of the sale lireComptes was asked for, if found
};
/// Checks the ledger whole (as verifierJournal, with the accounts' rules: a credit note names
/// an earlier sale not cancelled before; a closure agrees with the records it covers; no sale
/// or credit note dated in a closed day; each record's cloture field) and gathers comptes.
/// vente > 0: keeps that record's line in ligneVoulue. 0, or the errno of a failed read.
int lireComptes(const Journal& journal, Comptes& comptes, long long vente = 0);

/// A refusal, for the error stream (one line with its line end); empty: admitted.
/// The credit note of sale numero: an unknown number, a credit note, a closure, a sale
/// cancelled already, or a ledger still in the first format:
///   "Vente %lld inconnue : rien n'est annulé.\n"
///   "L'enregistrement %lld est un avoir : il ne s'annule pas.\n"
///   "L'enregistrement %lld est une clôture : elle ne s'annule pas.\n"
///   "La vente %lld est déjà annulée (avoir %lld).\n"
///   "Journal des ventes au format 1, sans avoirs ni clôtures : gardez-le à part avec sa clé et
///   commencez-en un nouveau, au format 2.\n"
std::string refusAvoir(const Comptes& comptes, long long numero);
/// The closure of periode (AAAA-MM-JJ, AAAA-MM or AAAA) on the day aujourdhui (AAAA-MM-JJ):
/// closed already, after today, an earlier day holding records not closed, a month or a year
/// whose days are not all closed, or a ledger in the first format (that line as above):
///   "Période %s illisible : AAAA-MM-JJ, AAAA-MM ou AAAA.\n"
///   "Journée du %s déjà clôturée.\n"
///   "Journée du %s à venir : elle ne peut pas encore être clôturée.\n"
///   "La journée du %s n'est pas clôturée : clôturez-la d'abord.\n" (the first day to close:
///   one after the last closed holding records, else a month's or a year's last day)
///   "Mois %s déjà clôturé.\n", "Année %s déjà clôturée.\n"
///   "Mois %s pas encore fini : il ne peut pas être clôturé.\n"
///   "Année %s pas encore finie : elle ne peut pas être clôturée.\n"
/// A day is admitted up to today; a month or a year once its last day is today or past.
std::string refusCloture(const Comptes& comptes, std::string_view periode,
                         std::string_view aujourdhui);
/// The error line of a record dated in a closed day (jour: AAAA-MM-JJ).
std::string ligneJourneeCloturee(std::string_view jour);
/// The error line of a record the refusals admitted but that could not be composed, for
/// composerEnregistrement's, composerAvoir's or composerCloture's errno: EPERM the day jour
/// closed (ligneJourneeCloturee), ERANGE a figure (quoi: "de la vente", "de l'avoir"...),
/// ENOTSUP the library, else the system's text.
std::string ligneComposition(int erreur, const char* quoi, std::string_view jour);

/// What a credit note does to its client's balance found (cagnotte, in cents): the sale's
/// deduction given back, what can be taken back of its credit taken (credit), never below 0
/// (apres).
struct RepriseAvoir {
    long long credit = 0;
    long long apres = 0;
};
RepriseAvoir repriseAvoir(const Enregistrement& vente, long long cagnotte);

/// The lines that end a command of the accounts that wrote nothing, on every store.
inline constexpr const char* AVOIR_NON_ENREGISTRE =
    "magasin : l'avoir n'a pas été enregistré ; rien n'a été modifié.\n";
inline constexpr const char* CLOTURE_NON_ENREGISTREE =
    "magasin : la clôture n'a pas été enregistrée ; rien n'a été modifié.\n";
inline constexpr const char* RIEN_A_CLOTURER =
    "Journal des ventes : aucune vente enregistrée ; rien à clôturer.\n";

/// The credit note of the sale recorded as `vente`: cagnotteApres is the client's balance once
/// the sale's deduction is given back and creditRepris (>= 0, what is taken back) taken,
/// sansCompte when the client's account is gone. Chained to suite (moved past it): 0, EPERM
/// when date's day is closed, ERANGE, ENOTSUP, as composerEnregistrement; EINVAL when `vente`
/// is no sale of the second format or suite's ledger is of the first (see refusAvoir).
int composerAvoir(const Enregistrement& vente, long long creditRepris, long long cagnotteApres,
                  bool sansCompte, std::string_view date, std::string_view poste,
                  std::string_view cle, SuiteJournal& suite, std::string& ligne);
/// The closure of periode with the figures of comptes (a day: its sales and credit notes; a
/// month or a year: the sum of its day closures), chained to suite (moved past it; a day
/// closure sets suite.cloture): 0, EINVAL for no period or a ledger of the first format,
/// ERANGE for figures too large, or ENOTSUP. Refusals are refusCloture's.
int composerCloture(const Comptes& comptes, std::string_view periode, std::string_view date,
                    std::string_view poste, std::string_view cle, SuiteJournal& suite,
                    std::string& ligne);

/// The archive of a closed month, magasin-AAAA-MM.tar (ustar, fixed owner and times): the
/// member magasin-AAAA-MM/ventes.txt holds the format line and, in ledger order, every record
/// dated in the month and every closure of a day or of the month itself; the member
/// magasin-AAAA-MM/signature holds the HMAC-SHA-256 of ventes.txt with the key, in hex, and a
/// line end; each member's time is the month closure's date. From the lines of a checked
/// ledger: 0, EINVAL when the month is not closed (or the ledger is of the first format), the
/// errno of a failed read, or ENOTSUP.
int composerArchive(const Journal& journal, std::string_view mois, std::string& tar);
/// Checks an archive alone with the key: its members, the signature, each record, the chaining
/// of consecutive records, the day closures against the records, the month's against the days,
/// and every other byte as composerArchive writes it. nullptr when whole, or what is wrong
/// ("signature fausse (...)", "clôture fausse", ...).
const char* verifierArchive(std::string_view tar, std::string_view cle);

/// The ledger module's own, shared by ventes.cpp and comptes.cpp: not for the stores.
namespace enregistrements {

/// A figure as a record writes it ("-12.05"), in cents: false when it is not one.
bool lireEuros(std::string_view texte, long long& centimes);
/// An integer in decimal, without '+': false when it is not one.
bool lireNombre(std::string_view texte, long long& n);

/// A format-2 record's fields but its fingerprint, figures in cents.
struct Champs {
    long long numero = 0;
    std::string nature;
    std::string_view date, poste;
    std::string client;  ///< a number, or "-" for a closure
    long long total = 0, deduit = 0, reste = 0, credit = 0;
    std::string cagnotte;  ///< euros, or "-"
    long long cumul = 0;
    std::string_view cloture;  ///< the last day closed; empty: none ("-")
    std::string lignes;
};
/// Checks a record that parsed against the one before it: its number, fingerprint, sums and
/// grand total. nullptr, or what is wrong.
const char* verifierSuite(const Enregistrement& e, long long numeroAttendu, long long cumulAvant,
                          std::string_view precedente, std::string_view ligne, Empreinte& mac);
/// Appends the fields to texte, tabs between them. False when a figure cannot be recorded.
bool texteChamps(const Champs& c, std::string& texte);
/// A record's text that parsed (its fields but the fingerprint): appends its fingerprint
/// chained to suite with the key, then moves suite past it (cumul: the record's). 0, or
/// ENOTSUP when the library fails.
int chainer(std::string& ligne, std::string_view cle, long long cumul, SuiteJournal& suite);
/// Whether a sale or a credit note dated date falls in a day closed (<= cloture).
bool journeeCloturee(std::string_view date, std::string_view cloture);
/// The last day closed after the record e.
std::string_view clotureApres(const Enregistrement& e);

/// The accounts' rules over the records of a ledger, handed in ledger order once each parsed
/// and chained: the record at ligne is admitted into comptes (nullptr) or what is wrong.
const char* suivre(const Enregistrement& e, Comptes& comptes);
/// verifierLignes, gathering comptes as it goes; vente > 0: that record's line to
/// comptes.ligneVoulue.
int verifier(
    const std::function<int(const std::function<bool(std::string_view, long long, bool)>&)>&
        parcourir,
    bool vide, std::string_view cle, Comptes& comptes, long long jusqua, std::string* ligneJusqua,
    long long vente);

}  // namespace enregistrements

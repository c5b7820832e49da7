#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// The sales ledger: donnee/ventes.txt, one line per record, each chained to the one before
/// by an HMAC-SHA-256 keyed with the 32 bytes of donnee/cle-ventes.
///
/// After the format line, a record is fields separated by one tab, none empty. A new ledger is
/// of format 2 (ENTETE_VENTES, fourteen fields: sales, credit notes, closures, see
/// comptes.hpp); a ledger of format 1 (ENTETE_VENTES_1) is read as it is and goes on in
/// format 1, with eleven fields, none holding a blank:
///   numero  date  poste  client  total  deduit  reste  cagnotte  cumul  lignes  empreinte
/// numero counts 1, 2, ... with no gap; date is local time with its UTC offset
/// (2026-12-24T17:32:05+01:00); poste is the till's name; figures are euros with two
/// decimals (reste = total - deduit, cumul = the previous record's cumul + total, in cents);
/// lignes is "-" for an empty cart, else the cart lines in cart order separated by ",", each
/// "reference:quantite:prix_unitaire:montant" (format 2 adds ":taux:libellé"); empreinte is 64
/// lowercase hex digits, the HMAC of the previous record's empreinte (64 zeros for the first)
/// followed by the record's other fields with their tabs.
///
/// The ledger module (ventes.cpp) builds, parses, chains and checks records from the bytes a
/// store hands it (suiteDuJournal, composerEnregistrement, verifierLignes); each store keeps
/// only how it reads and writes them: the files in ventes_fichiers.cpp (preparerVente,
/// lireCle, parcourirLignes, ouvrirJournal), the base in depot_base.cpp, whose checkout
/// builds the same records on the server (ventes_sql.hpp).
inline constexpr const char* ENTETE_VENTES =
    "magasin-ventes-2\tnumero\tnature\tdate\tposte\tclient\ttotal\tdeduit\treste\tcredit\t"
    "cagnotte\tcumul\tcloture\tlignes\tempreinte\n";
/// The format line of a ledger of the first format, which goes on in that format.
inline constexpr const char* ENTETE_VENTES_1 =
    "magasin-ventes-1\tnumero\tdate\tposte\tclient\ttotal\tdeduit\treste\tcagnotte\tcumul\t"
    "lignes\tempreinte\n";
inline constexpr std::size_t TAILLE_CLE = 32;
/// The rate of a line recorded without one (a ledger of the first format).
inline constexpr int TAUX_INCONNU = -1;
inline constexpr std::size_t TAILLE_EMPREINTE = 64;

struct LigneVente {
    int reference;
    int quantite;
    float prixUnitaire;
    float montant;
    int taux = TAUX_INCONNU;  ///< VAT rate in hundredths of a percent (2000: 20 %), see comptes.hpp
    std::string libelle{};    ///< the article's label as typed (UTF-8), empty: none
};
/// One checkout as the client saw it (figures as printed with %.2f).
struct Vente {
    int numClient;
    std::vector<LigneVente> lignes;
    float total;
    float deduit;
    float cagnotteApres;
    bool sansCompte = false;  ///< the client's account is gone: the record's cagnotte is "-"
    long long credit = 0;     ///< balance credit the save applied, in cents (0 without account)
};
/// What the checkout's commit must add: append `octets` to donnee/ventes.txt, whose size is
/// then `tailleAvant` (0 and absent for the first record, then octets begins with the format
/// line); when `cleNouvelle` is not empty (the first record, no key yet), also create
/// donnee/cle-ventes holding it, private.
struct AjoutVente {
    std::string octets;
    off_t tailleAvant = 0;
    std::string cleNouvelle;
};

/// Called with the exclusive data lock held, before the commit: reads the key and the
/// ledger's tail (never the whole ledger), numbers and chains the next record. Returns 0, or
/// the errno that makes the checkout's save fail; message then holds an error line to write
/// once the lock is released. The ledger is never written here.
int preparerVente(const Vente& vente, AjoutVente& ajout, std::string& message);
/// True when a visit has a sale to record: a cart line, or something deducted.
bool venteAEnregistrer(const Vente& vente);

/// A record read back: figures in cents, text fields pointing into the line read.
struct Enregistrement {
    struct Ligne {
        int reference;
        long long quantite;
        long long prix;
        long long montant;
        int taux = TAUX_INCONNU;     ///< hundredths of a percent; TAUX_INCONNU in the first format
        std::string_view libelle{};  ///< as recorded (escaped, see libelleLu); empty: none
    };
    /// What a record is: a checkout's sale, a credit note cancelling sale `annule`, or the
    /// closure of `periode` (a day AAAA-MM-JJ, a month AAAA-MM or a year AAAA).
    enum class Nature { vente, avoir, cloture };
    int format = 1;  ///< 1 or 2, the ledger's format line
    Nature nature = Nature::vente;
    long long annule = 0;
    std::string_view periode;
    long long credit = 0;  ///< balance credit given (negative: taken back); 0 in the first format
    std::string_view cloture;  ///< the last day closed before this record; empty: none
    std::string_view detail;   ///< a closure's detail field as recorded (see lireCloture)
    long long numero = 0;
    std::string_view date, poste, empreinte;
    int client = 0;
    long long total = 0, deduit = 0, reste = 0, cagnotte = 0, cumul = 0;
    bool sansCompte = false;  ///< cagnotte is "-" (0 here): the client's account was gone
    std::vector<Ligne> lignes;
};

/// The till's name as a record holds it: MAGASIN_POSTE when set, else the host name, with
/// every byte other than a letter, a digit, '.', '_' or '-' made '_' (at most 64 bytes).
std::string nomPoste();
/// The local time t as a record holds it: 2026-12-24T17:32:05+01:00.
std::string dateLocale(time_t t);
/// Appends the fields of a sale's record but its fingerprint (no line end) to texte and sets
/// cumul to cumulAvant + the total: in format 2 with cloture (the last day closed, empty:
/// none), or in format 1. False when a figure cannot be recorded (not finite, or too large
/// for a sum in cents), or when a line of a format-2 sale has no valid rate.
bool texteVente(const Vente& vente, long long numero, std::string_view date, std::string_view poste,
                long long cumulAvant, std::string& texte, long long& cumul, int format = 2,
                std::string_view cloture = {});
/// Parses a record line (no line end) of a ledger of that format (1 or 2; 0: the format its
/// number of fields says, 11 or 14), and sets e.format. Returns nullptr, or what is wrong.
const char* lireEnregistrement(std::string_view ligne, Enregistrement& e, int format = 0);
/// Checks the figures of a record that parsed: the total of a sale or a credit note against
/// the sum of the line amounts (to the rounding of the till's float arithmetic: a price may
/// hold more than two decimals, so a line amount is not checked against its quantity), and
/// reste exactly. nullptr, or what is wrong.
const char* verifierSommes(const Enregistrement& e);
/// The record's text that its fingerprint covers: the line up to its last tab, excluded.
std::string_view texteSigne(std::string_view ligne);

/// The chaining: one keyed HMAC-SHA-256 reused for every record.
class Empreinte {
   public:
    explicit Empreinte(std::string_view cle);
    ~Empreinte();
    Empreinte(const Empreinte&) = delete;
    Empreinte& operator=(const Empreinte&) = delete;
    /// False when the library could not be set up.
    bool valide() const { return ctx_ != nullptr; }
    /// The fingerprint of texte chained to precedente (64 hex digits), in 64 lowercase hex
    /// digits; false when the library failed.
    bool calculer(std::string_view precedente, std::string_view texte, char hex[TAILLE_EMPREINTE]);

   private:
    void* mac_ = nullptr;
    void* ctx_ = nullptr;
};

/// The fingerprint of the record before the first one.
std::string_view empreinteInitiale();

/// Where the next record of a ledger goes on: its number, the fingerprint it chains to and
/// the grand total before it.
struct SuiteJournal {
    long long numero = 1;
    std::string precedente{empreinteInitiale()};
    long long cumul = 0;
    int format = 2;       ///< the format the ledger goes on in (a new ledger starts in 2)
    std::string cloture;  ///< the last day closed (AAAA-MM-JJ); empty: none
};
/// The end of a ledger as a store read it: its last two lines without their line ends.
struct QueueJournal {
    std::string_view avant, derniere;
    bool seule = false;         ///< the ledger is one line, derniere
    bool avantAuDebut = false;  ///< avant is the ledger's first line (the format line)
};
/// Checks a ledger's last record against the line before it, as a checkout does before it
/// chains to it, and sets where the next record goes on (its format from the records, or
/// from the format line when it is all, and the last day closed). nullptr, or what is wrong.
const char* suiteDuJournal(const QueueJournal& queue, std::string_view cle, SuiteJournal& suite);
/// The next record of the ledger (no line end), a sale in suite's format, chained to suite
/// with the key, and suite moved past it: 0, EPERM when the sale's day (the date's first ten
/// characters) is closed (<= suite.cloture), ERANGE for a figure that cannot be recorded or a
/// format-2 line without a rate, ENOTSUP when the library fails. The base's checkout builds
/// the same bytes (ventes_sql.hpp).
int composerEnregistrement(const Vente& vente, std::string_view date, std::string_view poste,
                           std::string_view cle, SuiteJournal& suite, std::string& ligne);

/// Reads donnee/cle-ventes: 0, or the errno (EINVAL for a file that is not TAILLE_CLE bytes).
int lireCle(std::string& cle);

/// What checking a ledger found.
struct Bilan {
    long long ventes = 0;                ///< records read, all whole while raison is empty
    long long avoirs = 0, clotures = 0;  ///< of which credit notes and closures
    std::string premiereDate, derniereDate, derniereEmpreinte;
    long long cumul = 0;  ///< grand total of the last record, in cents
    long long ligne = 0;  ///< the line of the first fault
    std::string raison;   ///< what is wrong there; empty: whole
    explicit operator bool() const { return raison.empty(); }
};

/// Reads the first taille bytes of the ledger open on fd line by line, from its start, with
/// the line number: 0, or the errno of a failed read. A last line without its line end is
/// handed with complete false.
int parcourirLignes(int fd, off_t taille,
                    const std::function<bool(std::string_view, long long, bool)>& lire);
/// Checks every record of the first taille bytes of the ledger open on fd (format line,
/// fingerprints, sequence, sums, and the accounts' rules: see lireComptes in comptes.hpp).
/// Returns 0, or the errno of a failed read.
int verifierJournal(int fd, off_t taille, std::string_view cle, Bilan& bilan);
/// The same for the lines that parcourir hands, as parcourirLignes hands them, whatever
/// store reads them; vide: the ledger has no byte at all. When jusqua > 0, only the records
/// up to record jusqua are checked, whose line then goes to ligneJusqua (left empty when the
/// ledger ends before it).
int verifierLignes(
    const std::function<int(const std::function<bool(std::string_view, long long, bool)>&)>&
        parcourir,
    bool vide, std::string_view cle, Bilan& bilan, long long jusqua = 0,
    std::string* ligneJusqua = nullptr);
struct Journal;
/// The same for a ledger opened for a report, whatever its store.
int verifierJournal(const Journal& journal, Bilan& bilan, long long jusqua = 0,
                    std::string* ligneJusqua = nullptr);

/// Why the key could not be read, for the key's error line.
std::string raisonCle(int erreur);

/// The ledger as a report reads it: open, with the size its last commit left.
struct Journal {
    int fd = -1;  ///< -1 and no source: there is no ledger
    off_t taille = 0;
    std::string cle;
    /// Where the lines come from when they are not read from fd (a base reads its rows by
    /// batches), handed as parcourirLignes hands them: 0, or the errno of a failed read.
    std::function<int(const std::function<bool(std::string_view, long long, bool)>&)> source;
    std::function<void()> fermer;  ///< run when the report is done with the ledger, if set
    bool present() const { return fd >= 0 || source != nullptr; }
    /// Every line of the ledger, from the first, to lire (see parcourirLignes).
    int parcourir(const std::function<bool(std::string_view, long long, bool)>& lire) const;
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
};
/// Where a report finds the ledger (the store).
class SourceJournal {
   public:
    /// Opens the sales ledger for a report (on donnee/, see ouvrirJournal below): 0, or the
    /// errno that stops the report, with its error line in message.
    virtual int ouvrirJournal(Journal& journal, std::string& message) = 0;

   protected:
    ~SourceJournal() = default;
};

/// Opens the ledger of donnee/, reads its size and the key. Called with the exclusive data
/// lock held (see DepotFichiers::ouvrirJournal), so that what is read past that size is
/// whole. Returns 0, or the errno that stops the report; message then holds the error line.
int ouvrirJournal(Journal& journal, std::string& message);
/// The error line of a ledger whose check found a fault.
std::string ligneAlteration(const Bilan& bilan);
/// The error line of a ledger that could not be read.
std::string ligneLecture(int erreur);

/// A float as the client saw it (%.2f), in cents: false when it is not finite.
bool centimesAffiches(float montant, long long& centimes);
/// A money figure in cents as a record writes it: -12.05.
std::string enEuros(long long centimes);
/// Appends the figure, with virgule as its decimal separator.
void ajouterEuros(std::string& texte, long long centimes, char virgule = '.');
/// Appends the integer in decimal.
void ajouterEntier(std::string& texte, long long n);

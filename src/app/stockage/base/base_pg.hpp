#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chargement.hpp"
#include "client.hpp"
#include "codes.hpp"
#include "depot.hpp"
#include "reglages.hpp"

/// The shop's data in a PostgreSQL base, for tills on several machines.
///
/// The tables keep what the files of donnee/ keep, in their order: articles, clients and
/// reductions each carry a position (0, 1, ... as the lines of their file), and every save
/// rewrites the positions, so that insertion order, shifted on deletion, is kept exactly.
/// Figures are single-precision `real` columns, stored as the file's next load would give
/// them back (two decimals), so that a run on the base computes what a run on files does.
///
/// Claims end with the connection that holds them, also when the till is killed: a client
/// number's is a session advisory lock keyed by the shop's schema; the manager's is a table
/// lock that only the manager's role may take, held on a connection of its own. Every save
/// is one transaction; a statement that waits on a lock longer than a few seconds, or a
/// server that does not answer, fails instead of hanging the till. Nothing here prints.
///
/// libpq is loaded at the first connection (dlopen), not at start: a run on files does not
/// pay for loading it and the libraries it needs. Its C interface is used rather than a C++
/// wrapper since nothing in this program throws: every call returns a status.

/// The value of --base when given, else MAGASIN_BASE, else nullptr (the files).
const char* choixBase(const char* option);
/// message with every password that conninfo holds (a URI's user:password@, a password=
/// keyword or parameter) replaced by "***", as typed and as decoded.
std::string masquerMotDePasse(std::string message, const std::string& conninfo);

/// What a checkout's save gave on the base (magasin_passer_en_caisse, ventes_sql.hpp).
struct PassageBase {
    std::string issue;           ///< "enregistree", "supprimee", or "abandonnee" (never applied)
    std::string deduction;       ///< "appliquee", "cagnotteChangee" or "suspendue"
    float solde = 0;             ///< the balance saved (enregistree)
    std::string enregistrement;  ///< the ledger line recorded; empty: none
};

/// A shop's tables as read from its data folder.
struct BoutiqueLue;

/// What valider gives for a commit whose answer was lost and whose outcome the base could not
/// tell: it may or may not have been applied.
inline constexpr int COMMIT_INCERTAIN = EINPROGRESS;

/// One connection to the shop's base.
class Base {
   public:
    Base() = default;
    ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    /// Connects with conninfo, a libpq string or URI (empty: libpq's variables alone); libpq's
    /// variables and ~/.pgpass apply as for psql. A server that has not answered within delai
    /// seconds is given up (unless conninfo or PGCONNECT_TIMEOUT say otherwise). False with
    /// erreur() set.
    bool connecter(const std::string& conninfo, int delai = 10);
    /// Closes the connection and connects again as before (its claims are lost).
    bool reconnecter();
    /// True when the connection is lost (never made, or cut since).
    bool perdue() const;
    /// The last failure in one line (libpq's message, or what the base holds wrong), for
    /// "magasin : base inaccessible (%s)" and the like; any password of the conninfo that
    /// libpq quoted is masked.
    std::string erreur() const;

    /// 0 when the base holds a shop of this schema version, ENOENT when it holds none,
    /// ESTALE for an older version (mettreAJour brings it up), EPROTO for another one, EIO on
    /// failure.
    int verifierBoutique();
    /// Brings a shop of an older schema to this version, in one transaction: 0, ENOENT when
    /// the base holds none, EALREADY when it is up to date, EPROTO for an unknown version,
    /// EIO on failure (nothing changed then).
    int mettreAJour();
    /// Creates an empty shop whose password is chiffre, already enciphered with decalage:
    /// 0, EEXIST when the base holds a shop already, EIO on failure.
    int initialiser(const std::string& chiffre, int decalage);

    /// Loads the tables in their order, as the file loaders do (erreur EIO on failure; a
    /// table longer than tPhysique is loaded up to it, plein and incomplet set).
    Chargement chargerArticles(int tRef[], float tPoids[], float tVol[], float tPrix[],
                               int tPhysique);
    Chargement chargerClients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique);
    Chargement chargerReduc(int tRefProm[], int tReduc[], int tPhysique);

    /// The password as mdp.txt holds it: 0, ENOENT when none is stored, EIO on failure.
    int lireMotDePasse(std::string& chiffre, int& decalage);
    /// Stores the password, already enciphered: 0, or EIO.
    int enregistrerMotDePasse(const std::string& chiffre, int decalage);

    /// The shop's generation: raised by every manager's save, in its transaction, so that a
    /// session can tell whether the shop it loaded is still the one in the base. 0, or EIO.
    int lireGeneration(long long& generation);
    /// The manager's save, one transaction: the articles and the reductions replaced, the
    /// register as it is now with operations replayed on it. A deletion of a number claimed
    /// elsewhere is skipped and its number appended to nonSupprimes; the register is read as
    /// a table of tPhysique entries. generation is the one
    /// the session loaded, and once saved the new one. 0, ESTALE when another session saved
    /// since generation, EINVAL for a figure that could not be stored, EIO on failure
    /// (nothing changed then).
    int enregistrerTables(const int tRef[], const float tPoids[], const float tVol[],
                          const float tPrix[], int tLogArticle,
                          const std::vector<OperationClient>& operations, const int tRefReduc[],
                          const int tReduc[], int tLogReduc, int tPhysique, long long& generation,
                          std::vector<int>& nonSupprimes);
    /// A checkout's save, one statement and one transaction on the server: the balance of
    /// numClient merged and the sale recorded there, under the till's token jeton (32 hex
    /// digits). The ledger's format goes on; in the second, each line gets its article's rate
    /// and label from the base. 0; EBADMSG for a sale the ledger refuses (raison says why);
    /// EPERM for a sale dated in a day closed already (raison: that day, AAAA-MM-JJ); EINVAL
    /// for a balance that cannot be computed; EIO on failure (perdue() tells a lost
    /// connection, whose checkout may have been applied: ask issuePassage).
    int passerEnCaisse(const std::string& jeton, int numClient, float chargee, float finale,
                       const Vente& vente, const std::string& date, const std::string& poste,
                       PassageBase& passage, std::string& raison);
    /// Loads in this session what a checkout runs (magasin_preparer_caisse), so that the
    /// checkout holds its locks for its own work only: 0, or EIO (a checkout works anyway).
    int preparerCaisse();
    /// What became of the checkout of jeton whose answer was lost, asked on a connection of
    /// its own once the lost one's server process has ended (waited for a few seconds): 0 with
    /// passage set (issue "abandonnee": it was not applied and never will be), or EIO when the
    /// base cannot tell.
    int issuePassage(const std::string& jeton, PassageBase& passage);

    /// The claims, which end with the connection. The manager's is a lock that the server
    /// grants only to a role that may change the manager's tables; it keeps a transaction
    /// open, so the connection that holds it is used for nothing else.
    Reservation reserverResponsable();
    Reservation reserverClient(int numClient);
    void libererClient(int numClient);
    /// True when another connection holds the claim of numClient (false on failure).
    bool clientEnVisite(int numClient);

    /// The settings as a settings file holds them: 0, ENOENT when there are none (also on a
    /// base made before the settings' table), EIO on failure.
    int lireReglages(std::string& texte);

    /// A client's code: 0 with the setting a code typed is hashed with, ENOENT when it has
    /// none (also on a base made before the codes), EAGAIN when its number is refused for now,
    /// EIO on failure.
    int etatCode(int numClient, std::string& reglage);
    /// Counts an attempt, hache being the code typed so hashed: 0 with issue "accepte",
    /// "refuse" or "bloque"; EIO on failure.
    int essayerCode(int numClient, const std::string& hache, std::string& issue);
    /// Every client's code, by number (none on a base made before the codes): 0, or EIO.
    int lireCodes(std::vector<CodeClient>& codes);
    /// Stores a client's code (empty: none), its attempts forgotten, making the codes' table
    /// on a base made before it: 0, or EIO.
    int enregistrerCode(int numClient, const std::string& hache);

    /// The manager's work kept aside: 0, ENOENT when there is none (also on a base made before
    /// its table), EIO on failure.
    int lireReprise(std::string& texte);
    /// Keeps texte aside, or removes what was when texte is empty: 0, or EIO.
    int ecrireReprise(const std::string& texte);

    /// The ledger's lines in order, the format line first, and its key (empty: none).
    int lireVentes(std::vector<std::string>& lignes, std::string& cle);
    /// Opens a read-only snapshot of the ledger and reads its key: 0, or EIO. The rows are
    /// then read by batches with lireLot, as often as needed, until fermerVentes.
    int ouvrirVentes(std::string& cle, bool& vide);
    /// Hands every row of the snapshot, in order, to lire (which returns false to stop): 0, or
    /// EIO. Memory holds one batch at a time.
    int parcourirVentes(const std::function<bool(std::string_view)>& lire);
    void fermerVentes();

    /// In the transaction of a credit note or a closure: the ledger locked against every
    /// other append (the key's row, as a checkout locks it) and its key read (empty: none),
    /// its rows then read with parcourirVentes: 0, or EIO.
    int verrouillerJournal(std::string& cle, bool& vide);
    /// The ledger's row of record numero, as it stands: 0, ENOENT when there is none, or EIO.
    int lireLigneVentes(long long numero, std::string& ligne);
    /// In that transaction: the first entry of numClient in the register, its row locked:
    /// 0 with its position and balance, ENOENT when it is not registered, or EIO.
    int lireCagnotte(int numClient, int& position, float& cagnotte);
    /// In that transaction: the balance of the entry at position, as a file's next load
    /// would give it back: 0, or EIO.
    int ecrireCagnotte(int position, float cagnotte);
    /// In that transaction: ligne (no line end) appended to the ledger: 0, or EIO.
    int ajouterEnregistrement(const std::string& ligne);

    /// The rate of reference (TAUX_INCONNU: none, the shop's applies), one statement: 0, or EIO.
    int enregistrerTaux(int reference, int taux);
    /// The label of reference (empty: none), one statement: 0, or EIO.
    int enregistrerLibelle(int reference, const std::string& libelle);
    /// Every article's rate and label (none on a base made before them): 0, or EIO.
    int lireFiches(std::map<int, int>& taux, std::map<int, std::string>& libelles);

    /// Creates the schema holding boutique, in one transaction (see importerDossier): 0,
    /// EEXIST when the base holds a shop already, EIO on failure.
    int importer(const BoutiqueLue& boutique);

    /// Commits the transaction in progress: 0, or EIO. A commit whose answer is lost with the
    /// connection is asked about on a new one: done when the server says it was, EIO when it
    /// says it was not, COMMIT_INCERTAIN when it cannot tell.
    int valider();

    /// Sends sql (statements without parameters, for the tests and the schema): 0, or EIO.
    int executer(const char* sql);

    struct Lien;  // libpq's connection, with its library

   private:
    void echecConnexion();
    /// Notes the claims' key spaces of the shop's schema (the first of search_path).
    bool noterEspaces();
    int annuler();
    /// Creates the checkout's functions in the shop's schema (in the open transaction).
    int creerFonctions();
    /// Opens the transaction of a new shop: refused (EEXIST) on a base that holds one, else
    /// the schema and its version created; 0, or the errno (the transaction then undone).
    int commencerBoutique();
    /// Inserts the settings of a new shop, in its transaction: 0, or EIO.
    int ecrireReglages(const std::vector<Reglage>& reglages);

    Lien* lien_ = nullptr;
    std::uint32_t espaceClient_ = 0;  ///< the key space of the clients' claims
    std::string conninfo_;
    std::string erreur_;
};

/// What an import gave: erreur 0; EEXIST (the base holds a shop); the errno of a file that
/// could not be read, or EILSEQ for one not read to its end, with fichier; EIO (base.erreur()).
struct Import {
    int erreur = 0;
    std::string fichier;
    std::string raison = {};  ///< for EILSEQ, what is wrong and where, when known
};
/// Loads the shop of dossier (a data folder, as donnee/) into the base in one transaction,
/// with the file loaders, and creates the schema with it. The ledger's lines are taken as
/// they stand (numbered, not checked: run verifier on the folder first). The working folder
/// changes during the load (the loaders read donnee/...): a command's call, not a session's.
Import importerDossier(Base& base, const std::string& dossier);
/// Writes dossier/donnee/ whole from the base (dossier made when missing), in the files' own
/// formats: 0, the errno of the write (EEXIST when dossier/donnee exists), or EIO (base.erreur()).
int exporterDossier(Base& base, const std::string& dossier);

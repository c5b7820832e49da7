#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "depot.hpp"
#include "fichier.hpp"

/// The shop's data in a PostgreSQL base, for tills on several machines.
///
/// The tables keep what the files of donnee/ keep, in their order: articles, clients and
/// reductions each carry a position (0, 1, ... as the lines of their file), and every save
/// rewrites the positions, so that insertion order, shifted on deletion, is kept exactly.
/// Figures are single-precision `real` columns, stored as the file's next load would give
/// them back (two decimals), so that a run on the base computes what a run on files does.
///
/// Claims are session advisory locks: the server drops them with the connection, also when
/// the till is killed. Every save is one transaction; a statement that waits on a lock
/// longer than a few seconds fails instead of hanging the till. Nothing here prints.
///
/// libpq is loaded at the first connection (dlopen), not at start: a run on files does not
/// pay for loading it and the libraries it needs. Its C interface is used rather than a C++
/// wrapper since nothing in this program throws: every call returns a status.

/// The value of --base when given, else MAGASIN_BASE, else nullptr (the files).
const char* choixBase(const char* option);

/// What a checkout's save gave on the base (magasin_passer_en_caisse, ventes_sql.hpp).
struct PassageBase {
    std::string issue;           ///< "enregistree", "supprimee", or "abandonnee" (never applied)
    std::string deduction;       ///< "appliquee", "cagnotteChangee" or "suspendue"
    float solde = 0;             ///< the balance saved (enregistree)
    std::string enregistrement;  ///< the ledger line recorded; empty: none
};

/// A shop's tables as read from its data folder.
struct BoutiqueLue;

/// One connection to the shop's base.
class Base {
   public:
    Base() = default;
    ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    /// Connects with conninfo, a libpq string or URI (empty: libpq's variables alone); libpq's
    /// variables and ~/.pgpass apply as for psql. False with erreur() set.
    bool connecter(const std::string& conninfo);
    /// Closes the connection and connects again as before (its claims are lost).
    bool reconnecter();
    /// True when the connection is lost (never made, or cut since).
    bool perdue() const;
    /// The last failure in one line (libpq's message, or what the base holds wrong), for
    /// "magasin : base inaccessible (%s)" and the like.
    const std::string& erreur() const { return erreur_; }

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
    /// The entry of numClient as it is now (the first one, as in the file): 1 found, 0 not
    /// registered, -1 on failure. It waits for a manager's save in progress.
    int lireClient(int numClient, float& cagnotte, int& suspendu);

    /// The password as mdp.txt holds it: 0, ENOENT when none is stored, EIO on failure.
    int lireMotDePasse(std::string& chiffre, int& decalage);
    /// Stores the password, already enciphered: 0, or EIO.
    int enregistrerMotDePasse(const std::string& chiffre, int decalage);

    /// The manager's save, one transaction: the articles and the reductions replaced, the
    /// register as it is now with operations replayed on it. A deletion of a number claimed
    /// elsewhere is skipped and its number appended to nonSupprimes. 0, EINVAL for a figure
    /// that could not be stored, EIO on failure (nothing changed then).
    int enregistrerTables(const int tRef[], const float tPoids[], const float tVol[],
                          const float tPrix[], int tLogArticle,
                          const std::vector<OperationClient>& operations, const int tRefReduc[],
                          const int tReduc[], int tLogReduc, std::vector<int>& nonSupprimes);
    /// A checkout's save, one statement and one transaction on the server: the balance of
    /// numClient merged and the sale recorded there, under the till's token jeton (32 hex
    /// digits). 0; EBADMSG for a sale the ledger refuses (raison says why); EINVAL for a
    /// balance that cannot be computed; EIO on failure (perdue() tells a lost connection,
    /// whose checkout may have been applied: ask issuePassage).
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

    /// The claims, which end with the connection.
    Reservation reserverResponsable();
    Reservation reserverClient(int numClient);
    void libererClient(int numClient);
    /// True when another connection holds the claim of numClient (false on failure).
    bool clientEnVisite(int numClient);

    /// The ledger's lines in order, the format line first, and its key (empty: none).
    int lireVentes(std::vector<std::string>& lignes, std::string& cle);
    /// Opens a read-only snapshot of the ledger and reads its key: 0, or EIO. The rows are
    /// then read by batches with lireLot, as often as needed, until fermerVentes.
    int ouvrirVentes(std::string& cle, bool& vide);
    /// Hands every row of the snapshot, in order, to lire (which returns false to stop): 0, or
    /// EIO. Memory holds one batch at a time.
    int parcourirVentes(const std::function<bool(std::string_view)>& lire);
    void fermerVentes();

    /// Creates the schema holding boutique, in one transaction (see importerDossier): 0,
    /// EEXIST when the base holds a shop already, EIO on failure.
    int importer(const BoutiqueLue& boutique);

    /// Commits the transaction in progress: 0, or EIO. A commit whose answer is lost with the
    /// connection counts as done when the server says it was.
    int valider();

    /// Sends sql (statements without parameters, for the tests and the schema): 0, or EIO.
    int executer(const char* sql);

    struct Lien;  // libpq's connection, with its library

   private:
    void echecConnexion();
    int annuler();
    /// Creates the checkout's functions in the shop's schema (in the open transaction).
    int creerFonctions();
    /// Opens the transaction of a new shop: refused (EEXIST) on a base that holds one, else
    /// the schema and its version created; 0, or the errno (the transaction then undone).
    int commencerBoutique();

    Lien* lien_ = nullptr;
    std::string conninfo_;
    std::string erreur_;
};

/// What an import gave: erreur 0; EEXIST (the base holds a shop); the errno of a file that
/// could not be read, or EILSEQ for one not read to its end, with fichier; EIO (base.erreur()).
struct Import {
    int erreur = 0;
    std::string fichier;
};
/// Loads the shop of dossier (a data folder, as donnee/) into the base in one transaction,
/// with the file loaders, and creates the schema with it. The ledger's lines are taken as
/// they stand (numbered, not checked: run verifier on the folder first). The working folder
/// changes during the load (the loaders read donnee/...): a command's call, not a session's.
Import importerDossier(Base& base, const std::string& dossier);
/// Writes dossier/donnee/ whole from the base (dossier made when missing), in the files' own
/// formats: 0, the errno of the write (EEXIST when dossier/donnee exists), or EIO (base.erreur()).
int exporterDossier(Base& base, const std::string& dossier);

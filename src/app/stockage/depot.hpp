#pragma once

// The store: where the shop's tables, password, claims and sales ledger live. The dialogues
// and the commands know it only through Depot; the files of donnee/ (depot_fichiers.hpp) and
// a database server are its implementations. An operation returns a status and the texts
// that the dialogue writes; it never writes anything itself, so that nothing is printed
// while the store holds a lock.

#include <string>
#include <vector>

#include "chargement.hpp"
#include "client.hpp"
#include "codes.hpp"
#include "donnees.hpp"
#include "echec.hpp"
#include "table.hpp"
#include "ventes.hpp"

/// What opening the store for a session or a command gave.
struct Ouverture {
    std::string avertissement;  ///< a warning for the error stream; the run goes on
    std::string texte;          ///< empty: opened; else why the run stops, a line for stderr
    int statut = 0;             ///< the exit status when the run stops
    explicit operator bool() const { return texte.empty(); }
};

/// A claim's answer.
enum class Reservation { prise, tenue, echec };

/// The arrays (capacite() entries each) that a session fills at its start; a table whose
/// arrays are nullptr is not loaded.
struct Tables {
    int* tRef = nullptr;
    float *tPoids = nullptr, *tVol = nullptr, *tPrix = nullptr;
    int* tNumClient = nullptr;
    float* tCagnotte = nullptr;
    int* tSus = nullptr;
    int *tRefReduc = nullptr, *tReduc = nullptr;
};
/// What loading each table gave; the dialogues tell it with signalerArticles and the like.
struct Chargements {
    Chargement articles, clients, reduc;
};

/// The manager's tables at the save: articles and reductions as they are in the session,
/// the changes made to the register (replayed on it as it is then), and whether the session
/// loaded only part of a table (the store then keeps a copy of what it replaces).
struct TablesResponsable {
    const int* tRef;
    const float *tPoids, *tVol, *tPrix;
    int tLogArticle;
    bool articlesIncomplets;
    const std::vector<OperationClient>& operations;
    const int *tRefReduc, *tReduc;
    int tLogReduc;
    bool reducIncompletes;
};

/// What became of a visit at its save.
struct IssueVisite {
    /// incertaine: the store could not tell whether the save was applied (message says so).
    enum class Genre { enregistree, supprimee, echec, incertaine } genre = Genre::enregistree;
    /// What became of the deduction at the save (enregistree and supprimee).
    using Deduction = IssueDeduction;
    Deduction deduction = Deduction::appliquee;
    std::string enregistrement;  ///< the ledger line recorded, no line end; empty: none
    int erreur = 0;              ///< for echec, the errno of the call that failed
    std::string message;         ///< for echec, the store's or the ledger's error line, if any
};

/// What a command of the accounts (a credit note, a closure) gave.
struct IssueCompte {
    std::string enregistrement;  ///< the record appended, no line end; empty: none
    std::string message;         ///< the refusal's or the failure's error line(s)
    int statut = 0;              ///< 0 recorded, else the command's exit status
};
/// What identification must do about a client's code.
enum class EtatCode { sans, aVerifier, bloque, echec };

/// The place a failed save names: "dans %s".
struct Lieux {
    const char* tables;    ///< "donnee/" or "la base"
    const char* cagnotte;  ///< "donnee/client.txt" or "la base"
    const char* reglages;  ///< where the settings are read: "donnee/boutique.txt" or the base's
};

class Depot : public CoffreMotDePasse, public SourceJournal {
   public:
    virtual ~Depot() = default;

    /// Reaches the store before any question is asked (a server that cannot be reached stops
    /// the run here); the files need nothing.
    virtual Ouverture connecter() = 0;
    /// Opens the data for the session that the interface choice starts: completes an
    /// interrupted save; the data stays locked for the client side's first load.
    virtual Ouverture ouvrir() = 0;

    /// Claims the manager side for this session (releasing what ouvrir kept).
    virtual Reservation reserverResponsable() = 0;
    /// Claims a client number for this session.
    virtual Reservation reserverClient(int numClient) = 0;
    /// Releases the claim of a client number that this session holds.
    virtual void libererClient(int numClient) = 0;
    /// True when another session holds the claim of numClient (false when it cannot be told).
    virtual bool clientEnVisite(int numClient) = 0;

    /// Loads the tables of a session's start, all as of one moment.
    virtual Chargements charger(const Tables& tables) = 0;
    /// Loads the register as it is now (capacite() entries); erreur is set when it cannot be.
    virtual Chargement chargerClients(int tNumClient[], float tCagnotte[], int tSus[]) = 0;

    /// A warning about who may read the password, for the error stream (empty: none).
    virtual std::string avertissementMotDePasse() = 0;

    /// The manager's save, one commit: nothing is replaced when it fails. A deletion of a
    /// number in a visit elsewhere is skipped and appended to nonSupprimes; copies gets the
    /// files kept as .bak.
    virtual Echec enregistrerTables(const TablesResponsable& tables, std::vector<int>& nonSupprimes,
                                    std::vector<std::string>& copies) = 0;
    /// A checkout's save, one commit: the balance and vente.deduit merged into the register as
    /// it is now (see fusionnerVisite) and the sale recorded in the ledger with the balance as
    /// merged and the deduction as applied (no record for an empty cart with nothing
    /// deducted; a client no longer registered gets no balance, its sale is recorded without
    /// an account); copies gets the files kept as .bak.
    virtual IssueVisite enregistrerVisite(int numClient, float chargee, float finale,
                                          const Vente& vente, std::vector<std::string>& copies) = 0;

    /// The shop's settings as a settings file holds them (see reglages.hpp): 0, ENOENT when
    /// there are none (every default), or the errno that keeps them from being read.
    virtual int lireReglages(std::string& texte) = 0;

    /// Whether numClient has a code (see codes.hpp): sans, bloque (refused for now), or
    /// aVerifier with reglage, what a code typed is hashed with; echec when it cannot be told.
    virtual EtatCode etatCode(int numClient, std::string& reglage) = 0;
    /// Counts an attempt at numClient's code, hache being the code typed hashed with its
    /// reglage, as every till sees the attempts.
    virtual IssueCode essayerCode(int numClient, const std::string& hache) = 0;
    /// Stores hache as numClient's code (empty: none), its attempts forgotten: 0, or errno.
    virtual int enregistrerCode(int numClient, const std::string& hache) = 0;

    /// The manager's work kept aside (see reprise.hpp), as texteReprise wrote it: 0, ENOENT
    /// when there is none, or the errno that keeps it from being read.
    virtual int chargerReprise(std::string& texte) = 0;
    /// Keeps texte aside, replacing what was: 0, or the errno of the failure.
    virtual int garderReprise(const std::string& texte) = 0;
    /// Removes what was kept aside (none is no failure): 0, or the errno of the failure.
    virtual int oublierReprise() = 0;

    /// 0 when a new shop may be created here, EEXIST when there is one already, or the errno
    /// that keeps it from being looked at.
    virtual int peutInitialiser() = 0;
    /// Creates an empty shop whose password is chiffre, enciphered with decalage: 0, EEXIST
    /// when there is one already, or the errno of the failure (nothing is created then).
    virtual int initialiser(const std::string& chiffre, int decalage) = 0;

    /// Appends the credit note of sale numero (see comptes.hpp), in one commit with the
    /// client's balance: the sale's deduction given back, its credit taken back, never below 0.
    virtual IssueCompte enregistrerAvoir(long long numero) = 0;
    /// Appends the closure of periode (AAAA-MM-JJ, AAAA-MM or AAAA), in one commit.
    virtual IssueCompte enregistrerCloture(const std::string& periode) = 0;
    /// Sets the VAT rate of an article (TAUX_INCONNU: back to the shop's), under the data
    /// lock.
    virtual Echec enregistrerTaux(int reference, int taux) = 0;
    /// Sets the label of an article (empty: none), under the data lock.
    virtual Echec enregistrerLibelle(int reference, const std::string& libelle) = 0;
    /// Where the failed-save texts say nothing was changed.
    virtual Lieux lieux() const = 0;

    /// The shop's capacity, given once its settings are read: every table a session makes,
    /// and every load and save of the store, holds that many entries.
    void reglerCapacite(int tPhysique) { capacite_ = tPhysique; }
    int capacite() const { return capacite_; }

   private:
    int capacite_ = CAPACITE;
};

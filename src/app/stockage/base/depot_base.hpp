#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base_pg.hpp"
#include "depot.hpp"

/// The store in a PostgreSQL base (see base_pg.hpp): the same dialogue as on files.
class DepotBase : public Depot {
   public:
    explicit DepotBase(std::string conninfo) : conninfo_(std::move(conninfo)) {}
    /// The connection, for importerDossier and exporterDossier.
    Base& base() { return base_; }

    Ouverture connecter() override;
    Ouverture ouvrir() override;
    Reservation reserverResponsable() override;
    Reservation reserverClient(int numClient) override;
    void libererClient(int numClient) override;
    bool clientEnVisite(int numClient) override;
    Chargements charger(const Tables& tables) override;
    Chargement chargerClients(int tNumClient[], float tCagnotte[], int tSus[]) override;
    std::string avertissementMotDePasse() override;
    int lireMotDePasse(std::string& chiffre, int& decalage) override;
    int enregistrerMotDePasse(const std::string& chiffre, int decalage) override;
    Echec enregistrerTables(const TablesResponsable& tables, std::vector<int>& nonSupprimes,
                            std::vector<std::string>& copies) override;
    IssueVisite enregistrerVisite(int numClient, float chargee, float finale, const Vente& vente,
                                  std::vector<std::string>& copies) override;
    int lireReglages(std::string& texte) override;
    EtatCode etatCode(int numClient, std::string& reglage) override;
    IssueCode essayerCode(int numClient, const std::string& hache) override;
    int enregistrerCode(int numClient, const std::string& hache) override;
    int chargerReprise(std::string& texte) override;
    int garderReprise(const std::string& texte) override;
    int oublierReprise() override;
    int ouvrirJournal(Journal& journal, std::string& message) override;
    int peutInitialiser() override;
    int initialiser(const std::string& chiffre, int decalage) override;
    IssueCompte enregistrerAvoir(long long numero) override;
    IssueCompte enregistrerCloture(const std::string& periode) override;
    Echec enregistrerTaux(int reference, int taux) override;
    Echec enregistrerLibelle(int reference, const std::string& libelle) override;
    Lieux lieux() const override;

    Echec echec() const override { return echec_; }

   private:
    class SaisieComptes;
    /// Hands the ledger's rows to journal's reports, read in the transaction open on base_.
    void brancherJournal(Journal& journal);
    /// Before a save on base: nothing when the connection answers, or was lost and is made
    /// again with the session's claim taken again by reprendre; else why the save cannot be
    /// made (EBUSY: another session holds the claim).
    static Echec retablir(Base& base, const std::function<Reservation()>& reprendre);
    /// retablir for the manager's saves: the claim's connection checked (and the claim
    /// taken again on a new one when it was lost), then the work's. Once another session
    /// took the claim, every later save is refused.
    Echec retablirResponsable();
    Echec reprendreResponsable();
    /// The base's failure as the dialogue writes it: the server's words on one line.
    Echec echecBase(int erreur) const;
    static Echec echecDe(const Base& base, int erreur);
    /// Notes a claim's failure for echec().
    Reservation noter(Reservation reservation);
    /// A load with its error line when it failed or stopped early (table: its name).
    Chargement avecTexte(Chargement chargement, const char* table);

    std::string conninfo_;
    Base base_;   // the session's work
    Base garde_;  // holds the manager's claim, when this session has it
    Echec echec_;
    bool responsable_ = false;        // this session holds the manager's claim
    bool reservationPerdue_ = false;  // another session took it after a cut
    bool instantane_ = false;         // the loads run in one snapshot
    long long generation_ = 0;        // the shop's save that the session loaded, or saved
    Echec echecGeneration_;           // why it could not be read (generation_ -1)
};

/// The store of the base that conninfo names (not connected yet: see Depot::connecter).
std::unique_ptr<Depot> creerDepotBase(const std::string& conninfo);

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
    Lieux lieux() const override;

   private:
    /// Before a save: true when the connection answers, or was lost and is made again with
    /// the session's claim taken again by reprendre.
    bool retablir(const std::function<Reservation()>& reprendre);

    std::string conninfo_;
    Base base_;
};

/// The store of the base that conninfo names (not connected yet: see Depot::connecter).
std::unique_ptr<Depot> creerDepotBase(const std::string& conninfo);

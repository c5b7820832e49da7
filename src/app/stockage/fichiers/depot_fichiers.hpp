#pragma once

#include "depot.hpp"

/// The store in the files of donnee/, in the working folder (see fichier.hpp for the files
/// and how a save puts them in place, verrou.hpp for the locks). Its state is the lock
/// file's, which is the process's: any number of these objects are the same store.
class DepotFichiers final : public Depot {
   public:
    Ouverture connecter() override { return {}; }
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

    int ouvrirJournal(Journal& journal, std::string& message) override;

    int peutInitialiser() override;
    int initialiser(const std::string& chiffre, int decalage) override;

    int lireReglages(std::string& texte) override;
    EtatCode etatCode(int numClient, std::string& reglage) override;
    IssueCode essayerCode(int numClient, const std::string& hache) override;
    int enregistrerCode(int numClient, const std::string& hache) override;
    int chargerReprise(std::string& texte) override;
    int garderReprise(const std::string& texte) override;
    int oublierReprise() override;

    IssueCompte enregistrerAvoir(long long numero) override;
    IssueCompte enregistrerCloture(const std::string& periode) override;
    Echec enregistrerTaux(int reference, int taux) override;
    Echec enregistrerLibelle(int reference, const std::string& libelle) override;
    Lieux lieux() const override { return {"donnee/", "donnee/client.txt", "donnee/boutique.txt"}; }
    /// The last password save's failure: its code and, for a refused link, its line.
    Echec echec() const override { return echec_; }

   private:
    Echec echec_;
};

/// A ledger command's failure to lock the data: the errno, with its error line in message.
int verrouImpossible(int erreur, std::string& message);
/// A save made by a command, which has not opened the data as a session does: the lock file
/// opened and a commit left to complete first, then the save's commit scope takes the lock.
/// 0, or the errno that keeps the data from being locked.
int ouvrirPourUneCommande();

/// The password's check, store and change of responsable.hpp on donnee/.
int decodageMDP(std::string& mdpEnter);
int enregistrerMotDePasse(std::string& mdp, int decalage);
int verifModifMDP(std::string& mdp, const std::string& confirmMDP, int decalage);

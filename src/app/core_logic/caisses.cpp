#include "caisses.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client.hpp"
#include "fichier.hpp"
#include "table.hpp"
#include "verrou.hpp"

namespace {

// How many more commits a saving session makes for visits that begin to wait meanwhile.
constexpr int TOURS_DE_PLUS = 8;

struct Visite {
    int numClient;
    float chargee, finale;
};

std::string cheminDemande(int numClient) {
    return PREFIXE_DEMANDE + std::to_string(numClient);
}

// The waiting visit: "demande <number> <loaded> <final>", the balances in hexadecimal so
// that they read back exactly. Its answer replaces it: "enregistree", "supprimee" or
// "echec <errno>".
std::string texteDemande(const Visite& visite) {
    char texte[96];
    std::snprintf(texte, sizeof texte, "demande %d %a %a\n", visite.numClient,
                  static_cast<double>(visite.chargee), static_cast<double>(visite.finale));
    return texte;
}

std::string texteIssue(const IssueVisite& issue) {
    switch (issue.genre) {
        case IssueVisite::Genre::enregistree:
            return "enregistree\n";
        case IssueVisite::Genre::supprimee:
            return "supprimee\n";
        case IssueVisite::Genre::echec:
            break;
    }
    return "echec " + std::to_string(issue.erreur) + "\n";
}

bool lireDemande(const std::string& texte, int numClient, Visite& visite) {
    const char* p = texte.c_str();
    if (texte.compare(0, 8, "demande ") != 0) return false;
    char* fin;
    errno = 0;
    const long numero = std::strtol(p + 8, &fin, 10);
    if (errno != 0 || numero != numClient || *fin != ' ') return false;
    visite.numClient = numClient;
    visite.chargee = std::strtof(fin, &fin);
    visite.finale = std::strtof(fin, &fin);
    return *fin == '\n' && std::isfinite(visite.chargee) && std::isfinite(visite.finale);
}

bool lireIssue(const std::string& texte, IssueVisite& issue) {
    using Genre = IssueVisite::Genre;
    if (texte == "enregistree\n") return issue = {Genre::enregistree, 0}, true;
    if (texte == "supprimee\n") return issue = {Genre::supprimee, 0}, true;
    if (texte.compare(0, 6, "echec ") != 0) return false;
    issue = {Genre::echec, std::atoi(texte.c_str() + 6)};
    return issue.erreur > 0;
}

// The visits waiting besides this one; the files of sessions that ended go.
std::vector<Visite> visitesEnAttente(int numClient) {
    std::vector<Visite> visites;
    for (int autre : demandesEnAttente()) {
        if (autre == numClient) continue;
        const std::string chemin = cheminDemande(autre);
        if (!clientEnVisite(autre)) {
            unlink(chemin.c_str());
            continue;
        }
        std::string texte;
        Visite visite{};
        if (lireFichier(chemin, texte) == 0 && lireDemande(texte, autre, visite))
            visites.push_back(visite);
    }
    return visites;
}

// One commit for every visit of the lot: the register with each visit's balance merged in,
// and the answer to each waiting visit, from index premierAttendant on (before it, this
// session's own visit).
std::vector<IssueVisite> enregistrerLot(const std::vector<Visite>& lot,
                                        std::size_t premierAttendant, Transaction& transaction,
                                        std::vector<std::string>& copies) {
    using Genre = IssueVisite::Genre;
    std::vector<IssueVisite> issues(lot.size());
    int tNumClient[CAPACITE];
    float tCagnotte[CAPACITE];
    int tSus[CAPACITE];
    const Chargement clients = lireClients(tNumClient, tCagnotte, tSus, CAPACITE);
    int erreur = clients.erreur == ENOENT ? 0 : clients.erreur;
    for (std::size_t i = 0; erreur == 0 && i < lot.size(); ++i) {
        const Visite& v = lot[i];
        const int c = trouver_index_client(v.numClient, tNumClient, clients.nombre);
        if (c < 0) {
            issues[i].genre = Genre::supprimee;
            continue;
        }
        const float avant = tCagnotte[c];
        fusionnerCagnotte(v.numClient, v.chargee, v.finale, tNumClient, tCagnotte, clients.nombre);
        if (!std::isfinite(tCagnotte[c])) {  // never written: it could not be read back
            tCagnotte[c] = avant;
            issues[i] = {Genre::echec, EINVAL};
        }
    }
    if (erreur == 0)
        erreur = preparerClients(tNumClient, tCagnotte, tSus, clients.nombre, clients.incomplet,
                                 transaction);
    for (std::size_t i = premierAttendant; erreur == 0 && i < lot.size(); ++i)
        erreur = transaction.preparerPassager(cheminDemande(lot[i].numClient).c_str(),
                                              texteIssue(issues[i]));
    if (erreur == 0) erreur = transaction.valider().erreur;
    if (erreur == 0) {
        copies.insert(copies.end(), transaction.copies().begin(), transaction.copies().end());
        return issues;
    }
    for (std::size_t i = 0; i < lot.size(); ++i) {
        if (issues[i].genre == Genre::enregistree) issues[i] = {Genre::echec, erreur};
        if (i >= premierAttendant)
            ecrirePassager(cheminDemande(lot[i].numClient), texteIssue(issues[i]));
    }
    return issues;
}

// The answer that the session which saved this visit's balance left in its file.
bool reponseLaissee(const std::string& demande, IssueVisite& issue) {
    std::string texte;
    if (lireFichier(demande, texte) != 0 || !lireIssue(texte, issue)) return false;
    unlink(demande.c_str());
    return true;
}

// Saves this visit and every visit waiting, under the exclusive data lock; visits that
// begin to wait meanwhile are saved too before the lock goes, so that they find their
// answers side by side instead of queueing for the lock one after the other.
IssueVisite enregistrerEnTete(const Visite& visite, bool enAttente, Transaction& transaction,
                              std::vector<std::string>& copies) {
    std::vector<Visite> lot{visite};
    if (enAttente)
        for (const Visite& autre : visitesEnAttente(visite.numClient)) lot.push_back(autre);
    const IssueVisite issue = enregistrerLot(lot, 1, transaction, copies).front();
    if (!enAttente) return issue;
    unlink(cheminDemande(visite.numClient).c_str());
    for (int tour = 0; tour < TOURS_DE_PLUS; ++tour) {
        const std::vector<Visite> suivants = visitesEnAttente(visite.numClient);
        if (suivants.empty()) break;
        Transaction suite;
        enregistrerLot(suivants, 0, suite, copies);
    }
    return issue;
}

}  // namespace

IssueVisite enregistrerCagnotte(int numClient, float chargee, float finale,
                                std::vector<std::string>& copies) {
    const Visite visite{numClient, chargee, finale};
    const std::string demande = cheminDemande(numClient);
    const bool enAttente = verrousActifs() && ecrirePassager(demande, texteDemande(visite)) == 0;
    IssueVisite issue;
    if (enAttente) {
        // Waiting visits read their answers side by side once the saving session is done.
        const VerrouDonnees lecture{VerrouDonnees::Partage{}};
        if (lecture.erreur() == 0 && reponseLaissee(demande, issue)) return issue;
    }
    Transaction transaction;  // outlives the lock: its last sync keeps nobody waiting
    const VerrouDonnees verrou;
    if (verrou.erreur() != 0) {
        if (enAttente) unlink(demande.c_str());
        return {IssueVisite::Genre::echec, verrou.erreur()};
    }
    if (enAttente && reponseLaissee(demande, issue)) return issue;  // saved meanwhile
    return enregistrerEnTete(visite, enAttente, transaction, copies);
}

void oublierDemande(int numClient) {
    if (!verrousActifs()) return;
    const VerrouDonnees verrou;  // a session saving now must not take it for a waiting visit
    unlink(cheminDemande(numClient).c_str());
}

/*
 * Runs the shop commands that create, update, import, export, back up and edit a store, turning
 * each outcome into a message and an exit status. An edit command checks its arguments first, then
 * asks the manager's password through responsableIdentifie, and only then changes the store, so a
 * mistyped command costs no password. Commands that load the store's tables must call
 * chargerReglages beforehand, because it gives the store the capacity by which the columns are
 * sized. Failures go out through erreur, which flushes standard output first, and most come back
 * as an errno value that picks the wording.
 */
#include "commandes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "boutique.hpp"
#include "client.hpp"
#include "codes.hpp"
#include "comptes.hpp"
#include "console.hpp"
#include "depot.hpp"
#include "depot_base.hpp"
#include "fiches.hpp"
#include "fichier.hpp"
#include "reglages.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "table.hpp"

namespace {

constexpr int STATUT_ECHEC = 1;

/// The new password, asked until it is admissible and typed twice alike.
std::string demanderNouveauMotDePasse() {
    // Only a matching pair leaves the loop. A mismatch starts again from the first entry, so a
    // typing slip in that one can be corrected too.
    for (;;) {
        const std::string mdp =
            lireMotSecret("Mot de passe du responsable (de 1 à 20 lettres sans accent) : ");
        if (!motDePasseAdmis(mdp)) {
            signaler(
                "Mot de passe refusé : de 1 à 20 lettres sans accent, sans chiffre ni "
                "autre signe.",
                Style::ligne);
            continue;
        }
        // The second entry needs no admissibility check of its own: it must equal the first, which
        // has just passed.
        if (lireMotSecret("Le même mot de passe, à nouveau : ") == mdp) return mdp;
        signaler("Les deux saisies diffèrent ; recommencez.", Style::ligne);
    }
}

// When getcwd fails, for instance on a path longer than PATH_MAX, "." still gives the messages a
// valid relative path.
std::string dossierCourant() {
    char dossier[PATH_MAX];
    return getcwd(dossier, sizeof dossier) != nullptr ? dossier : ".";
}

// Where a new shop goes: donnee/ of the working folder, or the base.
std::string lieuBoutique(bool base) {
    return base ? "la base" : dossierCourant() + "/donnee";
}

// Serves both the check made before the password is asked and the creation itself, so EEXIST gets
// the same wording whichever step meets it. Here the parameter erreurSysteme hides the function of
// that name declared in sortie.hpp.
int refuserInitialisation(const std::string& lieu, bool base, int erreurSysteme) {
    if (erreurSysteme == EEXIST && base)
        erreur("magasin : la base contient déjà une boutique ; rien n'a été modifié.\n");
    else if (erreurSysteme == EEXIST)
        erreur("magasin : %s existe déjà ; rien n'a été modifié.\n", lieu.c_str());
    else
        erreur("magasin : impossible de créer %s : %s ; rien n'a été créé.\n", lieu.c_str(),
               std::strerror(erreurSysteme));
    return STATUT_ECHEC;
}

/// The new code, asked until it is admissible and typed twice alike.
std::string demanderNouveauCode() {
    // Same dialogue as for the password: a refused code or a mismatch asks for the first entry
    // again.
    for (;;) {
        const std::string code = lireMotSecret("Nouveau code du client (de 4 à 8 chiffres) : ");
        if (!codeAdmis(code)) {
            signaler("Code refusé : de 4 à 8 chiffres, sans autre signe.", Style::ligne);
            continue;
        }
        if (lireMotSecret("Le même code, à nouveau : ") == code) return code;
        signaler("Les deux saisies diffèrent ; recommencez.", Style::ligne);
    }
}

// Tells two failures apart for the caller: false with erreurLecture at 0 means the register was
// read and lacks the number, while false with another value means it could not be read. The three
// columns are sized by depot.capacite(), so the settings must be loaded before. The search stops
// at clients.nombre, the rows really filled.
bool clientEnregistre(Depot& depot, int numero, int& erreurLecture) {
    const Colonne<int> tNumClient(depot.capacite());
    const Colonne<float> tCagnotte(depot.capacite());
    const Colonne<int> tSus(depot.capacite());
    const Chargement clients = depot.chargerClients(tNumClient, tCagnotte, tSus);
    erreurLecture = chargementEchoue(clients) ? clients.erreur : 0;
    return erreurLecture == 0 && trouver_index_client(numero, tNumClient, clients.nombre) >= 0;
}

}  // namespace

// The order matters: arguments, password, settings, then the search in the register. Nobody learns
// whether a client number exists before giving the password.
int commandeCode(Depot& depot, int argc, char* argv[]) {
    constexpr const char* USAGE =
        "magasin : usage : magasin [-C DOSSIER] code NUMERO [--retirer]\n";
    bool retirer = false;
    const char* texte = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A second --retirer fails this test and is taken as the number, which the parsing below
        // then refuses as a usage error.
        if (std::strcmp(argv[i], "--retirer") == 0 && !retirer)
            retirer = true;
        else if (texte == nullptr)
            texte = argv[i];
        else
            texte = "";  // one number only
    }
    int numero = 0;
    const std::string_view n = texte != nullptr ? texte : "";
    const auto [fin, ec] = std::from_chars(n.data(), n.data() + n.size(), numero);
    // The whole text must be consumed: "12a" stops with fin on the "a" and is refused, "-5" parses
    // but fails the sign test, and a number too large for int sets ec. An absent number and a
    // surplus one both arrive here as an empty text.
    if (n.empty() || ec != std::errc() || fin != n.data() + n.size() || numero <= 0) {
        erreur("%s", USAGE);
        erreur("Essayez « magasin --help ».\n");
        return 2;
    }
    if (!responsableIdentifie(depot)) return STATUT_ECHEC;
    // The number is looked for in the register as the shop's capacity loads it.
    if (Reglages reglages; !chargerReglages(depot, reglages)) return STATUT_ECHEC;
    // The settings just read are dropped. What remains of them is the capacity they gave the
    // store, or the one it already had when there is no settings file.
    int erreurLecture = 0;
    if (!clientEnregistre(depot, numero, erreurLecture)) {
        if (erreurLecture != 0)
            erreur("magasin : le client %d ne peut pas être cherché (%s) ; rien n'a été modifié.\n",
                   numero, std::strerror(erreurLecture));
        else
            erreur("magasin : le client %d n'est pas enregistré ; rien n'a été modifié.\n", numero);
        return STATUT_ECHEC;
    }
    std::string hache;
    // Removal skips the dialogue and leaves hache empty, so the same enregistrerCode call serves
    // both cases. A failed hash leaves echec set and the store is not touched.
    int echec = retirer ? 0 : hacherCode(demanderNouveauCode(), hache);
    if (echec == 0) echec = depot.enregistrerCode(numero, hache);
    if (echec != 0) {
        erreur(
            "magasin : le code du client %d n'a pas pu être enregistré (%s) ; rien n'a été "
            "modifié.\n",
            numero, std::strerror(echec));
        return STATUT_ECHEC;
    }
    // Both formats take exactly one %d, so the single argument fits whichever is chosen.
    std::printf(retirer ? "Le client %d n'a plus de code.\n" : "Code du client %d enregistré.\n",
                numero);
    return 0;
}

// The status for the end of input must be set before lireMotSecret reads, since the program may
// end inside that call without coming back here.
bool responsableIdentifie(Depot& depot) {
    statutFinEntree(STATUT_ECHEC);
    std::string mdp = lireMotSecret("Entrer le mot de passe responsable : ");
    if (decodageMDP(depot, mdp) == 0) return true;
    erreur("magasin : mot de passe refusé ; rien n'a été modifié.\n");
    return false;
}

namespace {

// An article's reference as a command takes it: a positive integer, nothing else.
bool lireReference(const char* texte, int& reference) {
    // Reference is meaningful only when the result is true: for "42x", from_chars has already
    // stored 42 when the check on fin refuses the text. Leading zeros are accepted, so "007" gives
    // 7.
    const std::string_view r = texte;
    const auto [fin, ec] = std::from_chars(r.data(), r.data() + r.size(), reference);
    return !r.empty() && r.front() != '-' && ec == std::errc() && fin == r.data() + r.size() &&
           reference > 0;
}

int refuserUsage(const char* usage) {
    erreur("magasin : usage : magasin [-C DOSSIER] %s\n", usage);
    erreur("Essayez « magasin --help ».\n");
    return 2;
}

// What the store said when it could not change an article's entry: its own line, or the
// system's text for the failure.
int signalerFicheNonEnregistree(const Echec& echec, const char* quoi, int reference) {
    // The store's own line is passed as an argument to "%s", not as the format, so a percent sign
    // in it is printed as it stands. It takes the place of the strerror text, and the second line
    // then names the article.
    if (!echec.texte.empty()) {
        erreur("%s", echec.texte.c_str());
        erreur("magasin : %s de l'article %d n'a pas été enregistré ; rien n'a été modifié.\n",
               quoi, reference);
    } else {
        erreur(
            "magasin : %s de l'article %d n'a pas pu être enregistré (%s) ; rien n'a été "
            "modifié.\n",
            quoi, reference, std::strerror(echec.erreur));
    }
    return STATUT_ECHEC;
}

}  // namespace

// Reads argv[1] and argv[2] without looking at the count, so the caller must have made sure that
// both are there.
int commandeTva(Depot& depot, int, char* argv[]) {
    int reference = 0;
    if (!lireReference(argv[1], reference)) return refuserUsage(USAGE_TVA);
    const bool retirer = std::strcmp(argv[2], "-") == 0;
    // "-" skips lireTaux and leaves TAUX_INCONNU, the value recorded to send the article back to
    // the shop's rate.
    int taux = TAUX_INCONNU;
    if (!retirer && !lireTaux(argv[2], taux)) {
        erreur("magasin : %s ; rien n'a été modifié.\n", refusTaux(argv[2]).c_str());
        return STATUT_ECHEC;
    }
    // A rate decides the VAT of every sale recorded after it: the manager's change.
    if (!responsableIdentifie(depot)) return STATUT_ECHEC;
    if (const Echec echec = depot.enregistrerTaux(reference, taux))
        return signalerFicheNonEnregistree(echec, "le taux de TVA", reference);
    if (retirer)
        std::printf("Article %d : taux de TVA du magasin.\n", reference);
    else
        std::printf("Article %d : taux de TVA %s %%.\n", reference, texteTaux(taux).c_str());
    // The rate is already recorded at this point: a status of 1 from here tells that the
    // confirmation could not be written, not that the change failed.
    return terminerSortie();
}

int commandeLibelle(Depot& depot, int, char* argv[]) {
    int reference = 0;
    if (!lireReference(argv[1], reference)) return refuserUsage(USAGE_LIBELLE);
    const std::string libelle = argv[2];
    // An empty label is a request to remove the present one, so it goes past fauteLibelle and
    // reaches the store as it is.
    if (const char* faute = libelle.empty() ? nullptr : fauteLibelle(libelle)) {
        erreur("magasin : %s ; rien n'a été modifié.\n", faute);
        return STATUT_ECHEC;
    }
    if (!responsableIdentifie(depot)) return STATUT_ECHEC;
    if (const Echec echec = depot.enregistrerLibelle(reference, libelle))
        return signalerFicheNonEnregistree(echec, "le libellé", reference);
    if (libelle.empty())
        std::printf("Article %d : sans libellé (sa référence en tient lieu).\n", reference);
    else
        std::printf("Article %d : libellé « %s ».\n", reference, libelle.c_str());
    return terminerSortie();
}

// On false, reglages keeps what the caller had in it, because it is assigned only once the whole
// text has been parsed without a fault.
bool chargerReglages(Depot& depot, Reglages& reglages) {
    std::string texte;
    const int e = depot.lireReglages(texte);
    // A shop without settings is valid: the caller's values stand and the store keeps its current
    // capacity.
    if (e == ENOENT) return true;
    const char* lieu = depot.lieux().reglages;
    if (e != 0) {
        // When the store has its own account of the failure, that line comes before the general
        // one.
        if (const Echec echec = depot.echec(); !echec.texte.empty()) signalerEchec(echec);
        erreur("magasin : impossible de lire %s : %s.\n", lieu, std::strerror(e));
        return false;
    }
    std::vector<Reglage> paires;
    if (const FauteReglages faute = lirePaires(texte, paires)) {
        erreur("magasin : %s, ligne %d : %s.\n", lieu, faute.ligne, faute.raison.c_str());
        return false;
    }
    reglages = reglagesDe(paires);
    // The store holds its tables, and loads and saves them, at the shop's capacity.
    depot.reglerCapacite(reglages.capacite);
    return true;
}

// The refusal is tried before the dialogue so that the manager does not choose a password for
// nothing. The creation can still fail afterwards, for instance if a shop has appeared in the
// meantime, and ends in the same refusal.
int initialiser(Depot& depot, bool base) {
    const std::string lieu = lieuBoutique(base);
    if (const int e = depot.peutInitialiser()) return refuserInitialisation(lieu, base, e);
    std::printf("Nouveau magasin dans %s.\n", lieu.c_str());
    statutFinEntree(STATUT_ECHEC);
    std::string chiffre = demanderNouveauMotDePasse();
    int decalage = 0;
    int echec = decalageAuHasard(decalage);
    // Without a shift nothing is handed to the store. The store receives the password's text
    // together with the shift used on it.
    if (echec == 0) {
        chiffrementCesar(chiffre, decalage);
        echec = depot.initialiser(chiffre, decalage);
    }
    if (echec != 0) return refuserInitialisation(lieu, base, echec);
    std::printf(
        "Magasin créé dans %s : catalogue, clients et réductions vides.\n"
        "Ajoutez articles et clients dans l'interface responsable (choix 1 au démarrage).\n",
        lieu.c_str());
    return 0;
}

// EALREADY counts as success, so running the update again is harmless. The default case quotes the
// base's own error text, since the returned number alone would say less.
int mettreAJour(DepotBase& depot) {
    switch (depot.base().mettreAJour()) {
        case 0:
            std::puts("Schéma de la base mis à jour.");
            return 0;
        case EALREADY:
            std::puts("Le schéma de la base est déjà à jour.");
            return 0;
        case ENOENT:
            erreur("magasin : la base ne contient aucune boutique ; rien n'a été modifié.\n");
            return STATUT_ECHEC;
        default:
            erreur("magasin : mise à jour impossible (%s) ; rien n'a été modifié.\n",
                   depot.base().erreur().c_str());
            return STATUT_ECHEC;
    }
}

// Standard output is fully buffered, so a write failure may show up only at this flush. The ferror
// test also catches one met by an earlier write, which a successful flush would hide.
int terminerSortie() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    erreur("magasin : écriture impossible : %s\n", std::strerror(errno));
    return STATUT_ECHEC;
}

int sauvegarder(const char* cible) {
    const Sauvegarde sauvegarde = sauvegarderDonnees(cible);
    // Tested apart because this outcome has a ready-made line of its own, instead of a file name
    // and a system error text.
    if (sauvegarde.erreur == INTENTION_EN_ATTENTE) {
        erreur("%s", ligneIntentionEnAttente().c_str());
        return STATUT_ECHEC;
    }
    if (sauvegarde.erreur != 0) {
        erreur("magasin : sauvegarde impossible : « %s » : %s ; rien n'a été écrit.\n",
               sauvegarde.fichier.c_str(), std::strerror(sauvegarde.erreur));
        return STATUT_ECHEC;
    }
    std::puts(sauvegarde.chemin.c_str());
    return terminerSortie();
}

// Each failure case breaks out to the common return at the end; success alone returns from inside
// the switch.
int importer(DepotBase& base, const char* dossier) {
    const Import import = importerDossier(base.base(), dossier);
    switch (import.erreur) {
        case 0:
            std::printf("Boutique de %s importée dans la base.\n", dossier);
            return 0;
        case EEXIST:
            erreur("magasin : la base contient déjà une boutique ; rien n'a été importé.\n");
            break;
        case EIO:
            erreur("magasin : importation impossible (%s) ; rien n'a été importé.\n",
                   base.base().erreur().c_str());
            break;
        case EILSEQ:
            // The break inside this block leaves the switch, not just the if, so the line about an
            // incomplete read is printed only when no reason was given.
            if (!import.raison.empty()) {
                erreur("magasin : « %s », %s ; rien n'a été importé.\n", import.fichier.c_str(),
                       import.raison.c_str());
                break;
            }
            erreur("magasin : « %s » n'a pas pu être lu jusqu'au bout ; rien n'a été importé.\n",
                   import.fichier.c_str());
            break;
        default:
            erreur("magasin : impossible de lire « %s » : %s ; rien n'a été importé.\n",
                   import.fichier.c_str(), std::strerror(import.erreur));
            break;
    }
    return STATUT_ECHEC;
}

// EIO stands for a failure of the base, whose own text is quoted. Other values besides EEXIST are
// system errors met while writing the folder and go through strerror.
int exporter(DepotBase& base, const char* dossier) {
    const int e = exporterDossier(base.base(), dossier);
    if (e == 0) {
        std::printf("%s/donnee\n", dossier);
        return 0;
    }
    if (e == EEXIST)
        erreur("magasin : %s/donnee existe déjà ; rien n'a été écrit.\n", dossier);
    else if (e == EIO)
        erreur("magasin : exportation impossible (%s) ; rien n'a été écrit.\n",
               base.base().erreur().c_str());
    else
        erreur("magasin : impossible d'écrire %s/donnee : %s ; rien n'a été écrit.\n", dossier,
               std::strerror(e));
    return STATUT_ECHEC;
}

#pragma once

class Depot;
class DepotBase;
struct Reglages;

/// Reads the shop's settings from depot: false, with an error line naming the line at
/// fault, when they cannot be read or hold a fault (a run then does nothing more). Read, they
/// give the store its capacity.
bool chargerReglages(Depot& depot, Reglages& reglages);

/// The commands given after the options; each returns the program's exit status.

/// Creates a new shop in depot (donnee/ in the working folder, or the base when base is
/// true): empty tables and the manager's password, asked twice without echo. 0 when
/// created, 1 when refused (there is a shop already), failed or left undone by the end of
/// input; nothing is created then.
int initialiser(Depot& depot, bool base);
/// Brings the base's schema to this version, in one transaction: 0 when done or already up
/// to date, 1 with an error line otherwise (nothing changed then).
int mettreAJour(DepotBase& base);

/// Loads the data folder dossier into the base, whole, in one transaction: 0, or 1 with an
/// error line (nothing imported then).
int importer(DepotBase& base, const char* dossier);
/// Writes dossier/donnee/ whole from the base and prints its path: 0, or 1 with an error
/// line (nothing written then).
int exporter(DepotBase& base, const char* dossier);

/// `magasin code NUMERO [--retirer]` (argv[0] is the word): once the manager's password is
/// given, asks client NUMERO's new code twice, hidden, or removes it. 0 when done; 1 with an
/// error line when refused, failed or left undone by the end of input; 2 for a usage error.
int commandeCode(Depot& depot, int argc, char* argv[]);

/// The manager's password, asked hidden on the standard input as a manager's command needs
/// it first: true when it is right; false after the refusal's error line. The end of input
/// there ends the program with status 1, nothing done.
bool responsableIdentifie(Depot& depot);

/// The usage lines of tva and libelle, as the help and the refusals show them.
inline constexpr const char* USAGE_TVA = "tva REFERENCE TAUX";
inline constexpr const char* USAGE_LIBELLE = "libelle REFERENCE TEXTE";
/// `magasin tva REFERENCE TAUX` (argv[0] is the word, two arguments): sets the article's VAT
/// rate ("-": back to the shop's), under the data lock. 0 when done; 1 with an error line
/// for a rate refused or a failure (nothing changed then); 2 for a reference that is not a
/// positive integer.
int commandeTva(Depot& depot, int argc, char* argv[]);
/// `magasin libelle REFERENCE TEXTE`: sets the article's label (empty: none), as tva does.
int commandeLibelle(Depot& depot, int argc, char* argv[]);

/// Copies the data folder into a new folder of cible and prints its path: 0, or 1 with an
/// error line when nothing could be copied or the path could not be written.
int sauvegarder(const char* cible);

/// Ends a command that prints: 0 when its standard output was written whole, else 1 after
/// an error line.
int terminerSortie();

#pragma once

class Depot;
class DepotBase;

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

/// Copies the data folder into a new folder of cible and prints its path: 0, or 1 with an
/// error line when nothing could be copied.
int sauvegarder(const char* cible);

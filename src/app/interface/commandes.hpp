#pragma once

class Depot;

/// The commands given after the options; each returns the program's exit status.

/// Creates donnee/ for a new shop in the working folder: empty tables and the manager's
/// password, asked twice without echo. 0 when created, 1 when refused (donnee exists),
/// failed or left undone by the end of input; nothing is created then.
int initialiser(Depot& depot);

/// Copies the data folder into a new folder of cible and prints its path: 0, or 1 with an
/// error line when nothing could be copied.
int sauvegarder(const char* cible);

#pragma once

#include <optional>

class Depot;

/// Reads the options before anything else: -h/--help and -V/--version print and end the
/// run, -C/--dossier DOSSIER enters DOSSIER as if the program had been started there. The
/// arguments from argv[suite] on are the command and its arguments (none: the dialogue).
/// Returns the exit status when the run ends here (0, 1 when the text cannot be written,
/// or 2 after a refused option).
std::optional<int> lireOptions(int argc, char* argv[], int& suite);

/// Runs the command argv[0] with its arguments (argc >= 1): its exit status, or 2 with an
/// error line for an unknown command or arguments that do not fit it.
int lancerCommande(Depot& depot, int argc, char* argv[]);

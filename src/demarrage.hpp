#pragma once

#include <optional>

/// Reads the command line before anything else: -h/--help and -V/--version print and end
/// the run, -C/--dossier DOSSIER enters DOSSIER as if the program had been started there.
/// Returns the exit status when the run ends here (0, or 2 after a refused option).
std::optional<int> lireOptions(int argc, char* argv[]);

/// Warns on the error stream when the working folder holds no data folder, saying where
/// the program looked and how to point it at the shop's folder. The run goes on.
void signalerDossierAbsent();

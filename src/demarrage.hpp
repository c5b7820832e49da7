#pragma once

#include <optional>

class Depot;
class DepotBase;
struct Ouverture;

/// Reads the options before anything else: -h/--help and -V/--version print and end the
/// run, -C/--dossier DOSSIER enters DOSSIER as if the program had been started there,
/// --base CONNINFO is delivered through base and --ticket FICHIER through ticket (each left as
/// it is without its option). The
/// arguments from argv[suite] on are the command and its arguments (none: the dialogue).
/// Returns the exit status when the run ends here (0, 1 when the text cannot be written,
/// or 2 after a refused option).
std::optional<int> lireOptions(int argc, char* argv[], int& suite, const char*& base,
                               const char*& ticket);

/// Tells what opening the store gave (its warning, and why the run stops, on the stream
/// that it names): true when the run goes on.
bool annoncer(const Ouverture& ouverture);

/// Runs the command argv[0] with its arguments (argc >= 1) on depot, which is base when the
/// data is in a base (else base is nullptr): its exit status, or 2 with an error line for an
/// unknown command, arguments that do not fit it, or a store it does not work on (checked
/// before the store is reached).
int lancerCommande(Depot& depot, DepotBase* base, int argc, char* argv[]);

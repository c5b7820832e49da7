#pragma once

class Depot;

/// The manager's commands of the accounts (argv[0] is the word). Each asks the manager's
/// password first, hidden, and returns the program's exit status: 0 done, 1 refused or failed
/// with an error line (nothing written then; also at the end of input at the password), 2 for
/// a usage error.

/// `magasin annuler NUMERO [--ticket FICHIER]`: appends the credit note of sale NUMERO with
/// its client's balance, says so, and prints its receipt on FICHIER (else MAGASIN_TICKET).
int commandeAnnuler(Depot& depot, int argc, char* argv[]);

/// `magasin cloturer [AAAA-MM-JJ | --mois AAAA-MM | --annee AAAA]`: appends the closure of
/// that day (yesterday, local time, by default), month or year, and prints its figures.
int commandeCloturer(Depot& depot, int argc, char* argv[]);

/// `magasin archiver AAAA-MM`: writes the archive of that closed month as
/// ./magasin-AAAA-MM.tar, once the ledger is checked, and prints its path.
int commandeArchiver(Depot& depot, int argc, char* argv[]);

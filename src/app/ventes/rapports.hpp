#pragma once

class SourceJournal;
struct Reglages;

/// `magasin verifier [--archive FICHIER]`: checks the whole sales ledger, or a month's archive
/// alone with the shop's key, given the arguments after the command word. Returns the exit
/// status: 0 whole or empty, 1 altered or unreadable, 2 usage.
int commandeVerifier(SourceJournal& depot, int argc, char* argv[]);

struct Journal;
struct Bilan;
/// The ledger opened and checked whole as the reports do: 0 (journal.present() false when
/// there is none), or the exit status after its error line.
int ouvrirJournalVerifie(SourceJournal& depot, Journal& journal, Bilan& bilan);

/// `magasin ticket NUMERO`: the receipt of sale NUMERO again, marked as a duplicate, once the
/// ledger is checked up to it. Returns the exit status: 0, 1 altered, unreadable or no such
/// sale, 2 usage. reglages: the shop's, for the receipt's head.
int commandeTicket(SourceJournal& depot, const Reglages& reglages, const char* numero);

/// `magasin ventes [--du AAAA-MM-JJ] [--au AAAA-MM-JJ] [--csv [--lignes] | --html]`: once the
/// ledger is checked, the figures of each day of the period (the shop's and each till's) and
/// its totals with the VAT per rate; with --csv one row per sale or credit note for a
/// spreadsheet, with --lignes one per cart line; with --html a page to look at and print.
/// Returns the exit status: 0, 1 altered or unreadable, 2 usage.
int commandeVentes(SourceJournal& depot, int argc, char* argv[]);

#pragma once

#include <string>

#include "reglages.hpp"
#include "ventes.hpp"

/// A receipt: 42 columns, as a receipt printer's line, plain UTF-8 (a column is a code
/// point), one line end after each line and a blank line at its end.
inline constexpr int LARGEUR_TICKET = 42;

/// The receipt of a recorded sale: the shop's lines, "Ticket n° %d" (after "DUPLICATA" on
/// the second line when duplicata), the date and the till, the client, the cart lines, the
/// total, what the balance paid, the amount to collect, the new balance and the start of
/// the fingerprint.
std::string texteTicket(const Reglages& reglages, const Enregistrement& vente, bool duplicata);

/// Appends texte to the file or device chemin (created when missing, as a spool file); a FIFO
/// that nobody reads is refused at once (ENXIO): 0, or the errno of the call that failed.
int imprimerTicket(const char* chemin, const std::string& texte);

#pragma once

#include <string>

#include "reglages.hpp"
#include "ventes.hpp"

/// A receipt: 42 columns, as a receipt printer's line, plain UTF-8 (a column is a code
/// point), one line end after each line and a blank line at its end.
inline constexpr int LARGEUR_TICKET = 42;

/// The receipt of a recorded sale or credit note: the shop's lines, "Ticket n° %d" (after
/// "AVOIR" for a credit note, then "DUPLICATA" when duplicata, from the second line on; a
/// credit note names the sale it cancels), the date and the till, the client, the cart lines
/// (a line's label above its figures, after its reference), the total, what the balance
/// paid, the amount to collect, the new balance, per rate its HT, TVA and TTC, and the start
/// of the fingerprint.
std::string texteTicket(const Reglages& reglages, const Enregistrement& vente, bool duplicata);

/// Appends texte to the file or device chemin (created when missing, as a spool file); a FIFO
/// that nobody reads is refused at once (ENXIO): 0, or the errno of the call that failed.
int imprimerTicket(const char* chemin, const std::string& texte);

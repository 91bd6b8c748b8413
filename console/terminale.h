// The terminal presenter: shows the cell grid on a real terminal through
// ncursesw and turns the terminal's key sequences into PC key values.
// All terminal set-up and restore lives behind this header.
#pragma once

#include "console/console.h"

bool TerminaleAvvia();      // raw keys, no echo, alternate screen; false when no terminal
void TerminaleChiudi();     // gives the terminal back as it was; safe to call twice
// Draws the whole grid (only what changed reaches the terminal) and the cursor.
void TerminaleMostra(const Cella schermo[RIGHE][COLONNE], int cursore_col, int cursore_riga);
// Next key as a bioskey value; -1 when none came within attesa_ms (0: do not wait).
int TerminaleTasto(int attesa_ms);
void TerminaleCampanello();
// Set by SIGTERM / SIGHUP; the key wait notices it and ends the program cleanly.
int TerminaleSegnale();
// The exit status the user asked for with Esc (0) or Ctrl+C from the notice
// that stands in for a screen too small; -1 until then.
int TerminaleLasciato();

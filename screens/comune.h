// Pieces the data screens share: red key letters over a legend, the notice
// shown when the data file could not take a change, and printing.
#pragma once

#include <initializer_list>

#include "store/proc.h"

// The twelve rows of a page: page p holds records (p - 1) * 12 + 1 to p * 12.
constexpr int RIGHE_PAGINA = 12;

// Writes str in red at (x, y) of the active window; the text colour is blue again afterwards.
void Rosso(int x, int y, const char *str);

// A key of a legend: its letters, written in red at column x of the message row.
struct TastoLegenda {
    int x;
    const char *testo;
};
// The legend on the message row, then its keys in red over it.
void LegendaTasti(const char *legenda, std::initializer_list<TastoLegenda> tasti);
// "[ Esc ] Torna al menù" on the message row, with Esc in red.
void MessaggioEsc();
// Help line of the search screen, also shown while the viewer deletes.
#define AIUTO_RICERCA "Usa [INVIO] per posizionarti e la tastiera per iniziare la ricerca."

// Deletes the record last read from FD under the SCRITTURA indicator; when the
// file could not take it, says so and waits for Esc. 1 when it is gone.
int CancellaCorrente();

// Test-only: the name the print library is opened by at the next S (one
// that is not there stands for a machine without it).
void LibreriaStampa(const char *nome);

// Prints blocco, or the whole book when it is null, on the default printer
// with STAMPA in the access indicator, then tells the outcome and waits for
// Esc. 1 when the print service took the job. FD does not move.
int Stampa(const DATI *blocco);
// Sets the bound on a silent print service, in seconds, and returns the one
// before. Tests shorten it rather than wait the shipped 10 s out; it must stay
// above the 2 s kept back for the cancel.
double ImpostaAttesaStampa(double secondi);

// Esc ended an edit: FLAG is cleared and the user says whether to leave (1).
int TornaAlMenu();

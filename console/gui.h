// The console toolkit: keys and the line editor, the screen frame and its
// widgets, the dialogs and the capacity checks.
#pragma once
#include <cstdint>
#include <cstdio>

#include "console/console.h"
#include "console/cp437.h"
#include "store/proc.h"

// Colours (PC numbering)
enum {
    NERO = 0, BLU = 1, VERDE = 2, CIANO = 3, ROSSO = 4, MAGENTA = 5, MARRONE = 6, GRIGIO = 7,
    GRIGIOSCURO = 8, BLUCHIARO = 9, VERDECHIARO = 10, CIANOCHIARO = 11, ROSSOCHIARO = 12,
    MAGENTACHIARO = 13, GIALLO = 14, BIANCO = 15, LAMPEGGIO = 128
};

// Key codes as Tasto returns them
enum {
    K_BACKSPACE = 8, K_ENTER = 13, K_ESC = 27, K_SPAZIO = 32, K_SOTTOLINEA = 95,
    K_F1 = 315, K_F2 = 316, K_F3 = 317, K_F4 = 318, K_F5 = 319, K_F6 = 320, K_F10 = 324,
    K_SU = 328, K_SINISTRA = 331, K_DESTRA = 333, K_GIU = 336,
    // A key the terminal has and the program does not use (Home, Alt+letter,
    // F11 ...): nothing acts on it, and the line editor refuses it.
    K_INERTE = 256 + 0xFF
};

// Keyboard and line editor
int Tasto();
void CancellaTasti();
void AttendiEsc();   // reads keys until Esc, ignoring every other
void Beep();
void InputTab(int x, int y, const char *str, int lun);
// Returns a static buffer, valid until the next call.
char *Input(int lun, const char *stract);
// The same edit for a secret: each character echoed as a blank, so that the
// terminal's cells, its scrollback and a screen reader never hold it.
char *InputNascosto(int lun, const char *stract);

// Screen frame and widgets
void Box(int x1, int y1, int x2, int y2);
void Table(int fl, const char *str1, const char *str2);
void Pubblicita();
void Titolo(const char *str);
void Aiuto(const char *str);
void Message(const char *str);
void Accesso(int fl, const char *str);
void Tempo();
int64_t HDFree();
void Memoria();
void FieldTable(DATI *blocco);
void VisualArrow(int pos);

// Dialogs and capacity checks
void FinestraStretta();     // the narrow dialog: yellow on red, window (20,10,60,14), framed
int Request(const char *str);
int Pieno(FILE *fd);
int Vuoto(FILE *fd);
// Narrow-dialog message that waits for Esc (the failed-write notice of the screens).
void Avviso(const char *str);
// Shown when a change did not reach its file; the file is then as it was
// before the key.
#define AVVISO_SCRITTURA " Errore di scrittura ! [Esc] Torna"

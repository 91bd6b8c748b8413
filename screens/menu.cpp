// The main menu: drawn when it is not on the screen, then one key and at
// most one action per call.
#include "console/gui.h"
#include "core/globali.h"
#include "screens/screens.h"
#include "settings/extra.h"

namespace {

int fl = 0;   // 1 while the menu stands on the screen as last drawn

struct Voce {
    int riga;
    const char *linea;
    const char *tasto;
};

// Row 11 names F6 in its brackets; the red F5 written over it shows the key that works.
const Voce VOCI[] = {
    {3, "[ F1 ]          Inserimento", "F1"},
    {5, "[ F2 ]          Visualizzazione", "F2"},
    {7, "[ F3 ]          Ricerca/Cancella", "F3"},
    {9, "[ F4 ]          Opzioni", "F4"},
    {11, "[ F6 ]          Informazioni", "F5"},
    {14, "[ Esc ]         Esci", "Esc"},
};

void DisegnaMenu() {
    Table(0, "Menù Principale"_k, "Premi [F1 F2 F3 F4 F5 F6] per scegliere o [Esc] per uscire.");
    Memoria();
    Tempo();
    for (const Voce &v : VOCI) {
        gotoxy(22, v.riga);
        cprintf("%s", v.linea);
    }
    textcolor(ROSSO);
    for (const Voce &v : VOCI) {
        gotoxy(24, v.riga);
        cprintf("%s", v.tasto);
    }
    textcolor(BLU);
}

}  // namespace

void MenuAzzera() { fl = 0; }

void Menu() {
    if (fl == 0) {
        DisegnaMenu();
        fl = 1;
    }
    int scelta = Tasto();
    switch (scelta) {
    case K_F1:
        if (SOLA_LETTURA)
            AvvisoSolaLettura();
        else if (Pieno(FD) == 0)
            Inserimento();
        break;
    case K_F2:
        if (Vuoto(FD) == 0) Visualizzazione();
        break;
    case K_F3:
        if (Vuoto(FD) == 0) Ricerca();
        break;
    case K_F4:
        Opzioni();
        break;
    case K_F5:
        Informazioni();
        break;
    case K_ESC:
        if (Request(" Vuoi uscire veramente ? [S]i [N]o")) ESCI = 1;
        break;
    default:
        return;   // no action: the screen stays as it is
    }
    fl = 0;       // the action has painted over the menu
}

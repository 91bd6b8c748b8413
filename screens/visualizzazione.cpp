// The page list: twelve records to a page, a row mark, pages turned with
// Left and Right, the marked record opened with Enter. The page on the
// screen is known only through where drawing it left FD.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/gui.h"
#include "core/globali.h"
#include "screens/screens.h"

namespace {

constexpr int RIGHE_PAGINA = 12;

void Legenda() {
    Message("[. PAGINA .] [. RECORD . ..] [S]tampa [T]orna al menù"_k);
    textcolor(ROSSO);
    gotoxy(5, 17);
    cprintf("%c PAGINA %c", 17, 16);
    gotoxy(18, 17);
    cprintf("%c RECORD %c %c%c", 30, 31, 17, 217);
    gotoxy(34, 17);
    cprintf("S");
    gotoxy(43, 17);
    cprintf("T");
    textcolor(BLU);
}

void Pagina(int32_t pg) {
    Table(1, "Visualizzazione Dati", "Usa i tasti indicati per scegliere, i cursori e invio per selezionare.");
    gotoxy(2, 2);
    cprintf("COGNOME: ");
    gotoxy(23, 2);
    cprintf("NOME: ");
    gotoxy(44, 2);
    cprintf("TEL.: ");
    Accesso(0, "LETTURA");
    for (int i = 1; i <= RIGHE_PAGINA; ++i) {
        DATI *blocco = Visualizing();
        gotoxy(2, i + 3);
        cprintf("%s", blocco->FIELD1);
        gotoxy(23, i + 3);
        cprintf("%s", blocco->FIELD2);
        gotoxy(44, i + 3);
        cprintf("%s", blocco->FIELD3);
        free(blocco);
    }
    gotoxy(60, 16);
    cprintf("[ Pagina: %d ]", static_cast<int>(pg));
    Legenda();
    Accesso(1, "");
}

// The stream stands behind the last record of a full page, or at the end
// of the file after a last page that is not full; either way the next read
// is made to yield the first record of the page before.
void PaginaPrecedente() {
    if (Pos(FD) != Last(FD)) Posiziona(Pos(FD) - 23);
    if (Pos(FD) == Last(FD) && Pos(FD) % 12 == 0) Posiziona(Pos(FD) - 23);
    if (Pos(FD) == Last(FD) && Pos(FD) % 12 != 0) Posiziona(Pos(FD) - 11 - Pos(FD) % 12);
}

}  // namespace

void Visualizzazione() {
    int32_t pg = 1;
    int pos = 1, fl = 0, dentro = 1, scelta = 0;
    rewind(FD);
    while (dentro) {
        if (fl == 0) {
            Pagina(pg);
            VisualArrow(pos);
            fl = 1;
        }
        if (Vuoto(FD)) {
            dentro = 0;
            continue;
        }
        scelta = Tasto();
        switch (scelta) {
        case K_SU:
            if (pos != 1) VisualArrow(--pos);
            break;
        case K_GIU:
            if (pos != RIGHE_PAGINA) VisualArrow(++pos);
            break;
        case K_ENTER: {
            int32_t k = (pg - 1) * RIGHE_PAGINA + pos;
            if (k > Last(FD) - 1) {
                Beep();   // an empty row; FD stays where the page left it
            } else {
                Posiziona(k);
                pg = Visualizza(pg);
                fl = 0;
            }
            break;
        }
        case K_SINISTRA:
            if (Pos(FD) < 13) {
                Beep();
            } else {
                PaginaPrecedente();
                --pg;
                fl = 0;
            }
            break;
        case K_DESTRA:
            if (Pos(FD) >= Last(FD) - 1) {
                Beep();
            } else {
                ++pg;     // the next read is already the first record of the next page
                fl = 0;
            }
            break;
        case 'T': case 't':
            dentro = 0;
            break;
        default:
            break;
        }
    }
}

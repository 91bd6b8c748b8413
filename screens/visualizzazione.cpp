// The page list: twelve records to a page, a row mark, pages turned with
// Left and Right, the marked record opened with Enter. The page on the
// screen is known only through where drawing it left FD.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/gui.h"
#include "core/globali.h"
#include "screens/comune.h"
#include "screens/screens.h"

namespace {

// From behind the last record of a full page, the first record of the page before it.
constexpr int INDIETRO_PAGINA = 2 * RIGHE_PAGINA - 1;

void LegendaPagine() {
    LegendaTasti("[. PAGINA .] [. RECORD . ..] [S]tampa [T]orna al menù"_k,
                 {{5, "\x11 PAGINA \x10"}, {18, "\x1E RECORD \x1F \x11\xD9"}, {34, "S"}, {43, "T"}});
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
    LegendaPagine();
    Accesso(1, "");
}

// The stream stands behind the last record of a full page, or at the end
// of the file after a last page that is not full; either way the next read
// is made to yield the first record of the page before.
void PaginaPrecedente() {
    if (Pos(FD) != Last(FD)) Posiziona(Pos(FD) - INDIETRO_PAGINA);
    if (Pos(FD) == Last(FD) && Pos(FD) % RIGHE_PAGINA == 0) Posiziona(Pos(FD) - INDIETRO_PAGINA);
    if (Pos(FD) == Last(FD) && Pos(FD) % RIGHE_PAGINA != 0)
        Posiziona(Pos(FD) - (RIGHE_PAGINA - 1) - Pos(FD) % RIGHE_PAGINA);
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
            if (Pos(FD) <= RIGHE_PAGINA) {   // on the first page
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
        case 'S': case 's':
            // Drawn again from its first record, the page leaves FD where it stood.
            if (Request(" Stampo tutta la rubrica ? [S]i [N]o")) {
                Posiziona((pg - 1) * RIGHE_PAGINA + 1);
                Pagina(pg);
                VisualArrow(pos);
                Stampa(nullptr);
            }
            Posiziona((pg - 1) * RIGHE_PAGINA + 1);
            fl = 0;
            break;
        case 'T': case 't':
            dentro = 0;
            break;
        default:
            break;
        }
    }
}

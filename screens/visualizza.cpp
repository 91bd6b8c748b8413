// The record viewer: one record in the form, stepped with Left and Right,
// deleted after a question. The record on display is always the one last
// read from FD, so Pos(FD) is its number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/gui.h"
#include "core/globali.h"
#include "screens/comune.h"
#include "screens/screens.h"
#include "settings/extra.h"

namespace {

void LegendaScheda() {
    LegendaTasti("[. RECORD .] [C]ancella [S]tampa [T]orna indietro",
                 {{5, "\x11 RECORD \x10"}, {18, "C"}, {29, "S"}, {38, "T"}});
}

// Reads the record before (fl 1) or after (fl 0) the one on display and shows it.
DATI *MostraVicino(DATI *blocco, int fl) {
    Accesso(0, "LETTURA");
    DATI *nuovo = Visualize(fl);
    Accesso(1, "");
    FieldTable(nuovo);
    free(blocco);
    return nuovo;
}

}  // namespace

int32_t Visualizza(int32_t pg) {
    DATI *blocco = nullptr;
    int fl = 0, dentro = 1, scelta = 0;
    while (dentro) {
        if (fl == 0) {
            Table(0, "Visualizzazione Dati", "Usa i tasti indicati per scegliere, i cursori per cambiare record.");
            FieldTable(nullptr);
            free(blocco);
            blocco = nullptr;
            Accesso(0, "LETTURA");
            blocco = Visualize(0);
            Accesso(1, "");
            FieldTable(blocco);
            LegendaScheda();
            fl = 1;
        }
        scelta = Tasto();
        switch (scelta) {
        case K_SINISTRA:
            if (Pos(FD) == 1)
                Beep();
            else
                blocco = MostraVicino(blocco, 1);
            break;
        case K_DESTRA:
            if (Pos(FD) == Last(FD) - 1)
                Beep();
            else
                blocco = MostraVicino(blocco, 0);
            break;
        case 'C': case 'c':
            if (SOLA_LETTURA) {
                AvvisoSolaLettura();
            } else if (Request(" Lo cancello veramente ? [S]i [N]o")) {
                Table(0, "Ricerca Dati", AIUTO_RICERCA);
                FieldTable(blocco);
                LegendaScheda();
                // A failed deletion leaves the file as it was; the list starts over all the same.
                CancellaCorrente();
                rewind(FD);
                free(blocco);
                return 1;
            }
            Posiziona(Pos(FD));   // the next read yields the record on display again
            fl = 0;
            break;
        case 'S': case 's':
            Stampa(blocco);
            Posiziona(Pos(FD));   // the redraw reads the record on display again
            fl = 0;
            break;
        case 'R': case 'r':
            rewind(FD);
            fl = 0;
            break;
        case 'T': case 't':
            Posiziona((pg - 1) * RIGHE_PAGINA + 1);
            dentro = 0;
            break;
        default:
            break;
        }
    }
    free(blocco);
    return pg;
}

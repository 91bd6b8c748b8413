// Search and delete: a text typed into the first field to search by, the
// matches stepped through with Left and Right in file order, the match on
// display deleted after a question. Every search starts where FD stands.
#include <cstdio>
#include <cstdlib>

#include "console/gui.h"
#include "core/globali.h"
#include "screens/comune.h"
#include "screens/screens.h"
#include "settings/extra.h"

namespace {

constexpr const char *TITOLO = "Ricerca/Cancella Dati";

void LegendaRicerca() {
    LegendaTasti("[. RECORD .] [R]icerca [C]ancella [S]tampa [T]orna al menù"_k,
                 {{5, "\x11 RECORD \x10"}, {18, "R"}, {28, "C"}, {39, "S"}, {48, "T"}});
}

// The screen of a search made: the match in the form, the key legend.
void MostraCorrispondenza(const char *titolo, DATI *blocco) {
    Table(0, titolo, AIUTO_RICERCA);
    FieldTable(blocco);
    LegendaRicerca();
}

// Asks one field for the search text, unless Esc has been pressed or a
// field before it was filled.
void Chiedi(int riga, int lun, char *com, size_t dim, int *n) {
    if (FLAG || com[0]) return;
    gotoxy(14, riga);
    snprintf(com, dim, "%s", Input(lun, ""));
    ++*n;
}

DATI *Cerca(int n, const char *com, int fl) {
    Accesso(0, "LETTURA");
    DATI *r = Search(n, com, fl);
    Accesso(1, "");
    return r;
}

// The next match in direction fl (0 forward, 1 backward). At the end of the
// matches the search in the other direction puts the file back on the match
// on display, which stays; the speaker says there is no more.
DATI *ProssimaCorrispondenza(DATI *blocco, int n, const char *com, int fl) {
    DATI *r = Cerca(n, com, fl);
    if (r) {
        FieldTable(r);
    } else {
        if (fl == 1) rewind(FD);
        r = Cerca(n, com, fl == 1 ? 0 : 1);
        Beep();
    }
    free(blocco);
    return r;
}

}  // namespace

void Ricerca() {
    char com[80] = "";
    int n = 0, dentro = 1, fl = 0, scelta = 0;
    DATI *blocco = nullptr;
    rewind(FD);
    while (dentro) {
        if (fl == 0) {
            n = 0;
            com[0] = 0;
            Table(0, TITOLO, AIUTO_RICERCA);
            FieldTable(nullptr);
            MessaggioEsc();
            Chiedi(3, 20, com, sizeof com, &n);
            Chiedi(5, 20, com, sizeof com, &n);
            Chiedi(7, 10, com, sizeof com, &n);
            if (!FLAG && com[0]) {
                free(blocco);
                blocco = Cerca(n, com, 0);
                FieldTable(blocco);
                LegendaRicerca();
                fl = 1;
            }
        }
        if (FLAG != 1 && fl == 1) {
            if (Vuoto(FD)) {
                dentro = 0;
            } else {
                scelta = Tasto();
                switch (scelta) {
                case K_SINISTRA:
                    blocco = ProssimaCorrispondenza(blocco, n, com, 1);
                    break;
                case K_DESTRA:
                    blocco = ProssimaCorrispondenza(blocco, n, com, 0);
                    break;
                case 'C': case 'c':
                    if (!blocco) break;
                    if (SOLA_LETTURA) {
                        AvvisoSolaLettura();
                    } else if (Request(" Lo cancello veramente ? [S]i [N]o")) {
                        MostraCorrispondenza("Ricerca Dati", blocco);
                        CancellaCorrente();
                    }
                    fl = 0;
                    rewind(FD);
                    break;
                case 'S': case 's':
                    if (!blocco) break;
                    Stampa(blocco);
                    MostraCorrispondenza(TITOLO, blocco);
                    break;
                case 'R': case 'r':
                    fl = 0;
                    rewind(FD);
                    break;
                case 'T': case 't':
                    dentro = 0;
                    break;
                default:
                    break;
                }
            }
        }
        if (FLAG == 1 && TornaAlMenu()) dentro = 0;
    }
    free(blocco);
}

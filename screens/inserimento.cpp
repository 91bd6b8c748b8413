// Data entry: surname, first name and telephone number are typed in turn,
// then the user says whether to store the record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/gui.h"
#include "core/globali.h"
#include "screens/comune.h"
#include "screens/screens.h"

namespace {

// Edits one field of the form, starting from its current text.
void ModificaCampo(int riga, char *campo, int lun, size_t dim) {
    if (FLAG) return;
    gotoxy(14, riga);
    snprintf(campo, dim, "%s", Input(lun, campo));
}

void Domanda() {
    LegendaTasti("Memorizzo ? [S]i [N]o [I]ndietro [T]orna al menù"_k,
                 {{17, "S"}, {22, "N"}, {27, "I"}, {38, "T"}});
}

}  // namespace

void Inserimento() {
    DATI *blocco = ResetDati();
    DATI copia;
    int scelta = 0, dentro = 1, fl = 0, ok = 0;
    while (dentro) {
        if (fl == 0) {
            Table(0, "Inserimento Dati", "Usa la tastiera per inserire i dati e [INVIO] per passare al successivo.");
            FieldTable(blocco);
            MessaggioEsc();
            ModificaCampo(3, blocco->FIELD1, 20, sizeof blocco->FIELD1);
            ModificaCampo(5, blocco->FIELD2, 20, sizeof blocco->FIELD2);
            ModificaCampo(7, blocco->FIELD3, 10, sizeof blocco->FIELD3);
            if (!FLAG && strlen(blocco->FIELD1) + strlen(blocco->FIELD2) + strlen(blocco->FIELD3) != 0) {
                Domanda();
                fl = 1;
            }
        }
        if (FLAG != 1 && fl == 1) {
            scelta = Tasto();
            switch (scelta) {
            case 'S': case 's':
                if (Pieno(FD)) {
                    dentro = 0;
                    break;
                }
                // Insert fills blank fields with filler while it compares; a
                // copy goes in, so a failure leaves the form as it was typed.
                copia = *blocco;
                Accesso(0, "SCRITTURA");
                ok = Insert(&copia);
                Accesso(1, "");
                if (ok) {
                    free(blocco);
                    blocco = ResetDati();
                } else {
                    // Nothing typed is lost: the form comes back with the record in it.
                    Avviso(AVVISO_SCRITTURA);
                }
                fl = 0;
                break;
            case 'N': case 'n':
                free(blocco);
                blocco = ResetDati();
                fl = 0;
                break;
            case 'I': case 'i':
                fl = 0;
                break;
            case 'T': case 't':
                dentro = 0;
                break;
            default:
                break;
            }
        }
        if (FLAG == 1 && TornaAlMenu()) dentro = 0;
    }
    free(blocco);
}

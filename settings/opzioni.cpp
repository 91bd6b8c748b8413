// The options screen (password change, backup switch) and the backup on exit.
#include <cstdio>

#include "console/gui.h"
#include "core/globali.h"
#include "settings/extra.h"
#include "store/disco.h"

namespace {

// KARNELIO.DAT copied beside the backup and renamed over it only once every
// byte is on disk, so a failed copy never costs the backup there was.
// st is the data file's state after its buffer went to disk.
int CopiaDati(const struct stat &st) {
    Sostituzione s;
    if (DiscoInizia(s, NOME_BAK, nullptr, st.st_mode & 0777) &&
        DiscoCopia(s, fileno(FD), 0, st.st_size) && DiscoCompleta(s, nullptr))
        return 1;
    DiscoAnnulla(s);
    return 0;
}

}  // namespace

void AvvisoSolaLettura() {
    FinestraLarga();
    gotoxy(7, 3);
    cprintf("%s", AVVISO_SOLA_LETTURA);
    AttendiEsc();
}

void BakTab() {
    textcolor(ROSSO);
    gotoxy(55, 5);
    cprintf("%s", BACKUP ? "SI" : "NO");
    textcolor(BLU);
}

void Opzioni() {
    int table = 1, scelta = 0;
    while (scelta != K_ESC) {
        if (table == 1) {
            Table(0, "Opzioni", "Premi [F1 F2] per scegliere o [Esc] per tornare al menù."_k);
            textcolor(BLU);
            gotoxy(22, 3);
            cprintf("%s", "[ F1 ]          Cambio parola d'ordine");
            gotoxy(22, 5);
            cprintf("%s", "[ F2 ]          Backup dei dati <SI>");
            gotoxy(22, 8);
            cprintf("%s", "[ Esc ]         Ritorna al menù"_k);
            textcolor(ROSSO);
            gotoxy(24, 3);
            cprintf("%s", "F1");
            gotoxy(24, 5);
            cprintf("%s", "F2");
            gotoxy(24, 8);
            cprintf("%s", "Esc");
            BakTab();
            textcolor(BLU);
            table = 0;
        }
        scelta = Tasto();
        if ((scelta == K_F1 || scelta == K_F2) && SOLA_LETTURA) {
            AvvisoSolaLettura();
            table = 1;
        } else if (scelta == K_F1) {
            CambiaPassword();
            table = 1;
        } else if (scelta == K_F2) {
            int16_t prima = BACKUP;
            BACKUP = BACKUP ? 0 : 1;
            if (ScriviOpt()) {
                BakTab();
            } else {
                // The switch shown is the one the next start will read.
                BACKUP = prima;
                Avviso(AVVISO_SCRITTURA);
                table = 1;
            }
        }
    }
}

void Backup() {
    if (SOLA_LETTURA) {
        AvvisoSolaLettura();
        return;
    }
    struct stat st {};
    int letto = FD && fflush(FD) == 0 && DiscoStat(fileno(FD), &st);
    FinestraLarga();
    if (HDFree() >= st.st_size) {
        gotoxy(13, 3);
        cprintf("%s", "Attendere, Backup in corso");
        delay(0);   // shows the waiting text while a long copy runs
        int ok = letto && CopiaDati(st);
        gotoxy(12, 3);
        cprintf("%s", ok ? "Backup ultimato ! [Esc] esci" : "Backup non riuscito ! [Esc] esci");
    } else {
        gotoxy(4, 3);
        cprintf("%s", "Disco pieno, backup non fatto ! [Esc] esci");
    }
    AttendiEsc();
}

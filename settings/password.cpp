// The login dialog and the password change, both in the wide dialog.
#include <cstring>

#include "console/gui.h"
#include "core/globali.h"
#include "settings/extra.h"

namespace {

// The typed text stays invisible: a red blank on the red dialog for each
// character, covering one yellow underscore.
const char *Nascosto(int x) {
    gotoxy(x, 3);
    textcolor(ROSSO);
    const char *s = InputNascosto(16, "");
    FLAG = 0;   // Esc only ends the edit: nothing may be left pending for the next screen
    return s;
}

}  // namespace

void FinestraLarga() {
    textbackground(ROSSO);
    textcolor(GIALLO);
    window(15, 10, 65, 14);
    clrscr();
    Box(2, 1, 50, 5);
}

int Password(int cls) {
    if (cls) {
        window(1, 1, COLONNE, RIGHE);
        clrscr();
    }
    CancellaTasti();
    for (int tentativo = 0; tentativo < 3; ++tentativo) {
        FinestraLarga();
        gotoxy(8, 2);
        cprintf("%s", "VERSIONE DEMO");
        gotoxy(4, 3);
        cprintf("%s", "Inserisci parola d'ordine: [________________]");
        if (strcmp(Nascosto(32), PASSWORD) == 0) return 1;
        textcolor(GIALLO);
        CancellaTasti();
    }
    gotoxy(4, 3);
    cprintf("%s", "   Accesso Negato ! Premi [Esc] per uscire   ");
    Beep();
    AttendiEsc();
    return 0;
}

void CambiaPassword() {
    if (!Password(0)) return;
    char newpass[17] = {0};
    while (strlen(newpass) < 6) {
        clrscr();
        textcolor(GIALLO);
        Box(2, 1, 50, 5);
        gotoxy(8, 3);
        cprintf("%s", "Nuova parola d'ordine: [____|___________]");
        strncpy(newpass, Nascosto(32), 16);
        textcolor(GIALLO);
        CancellaTasti();
    }
    gotoxy(8, 3);
    cprintf("%s", "    Riscrivila !: [________________]     ");
    const char *conferma = Nascosto(27);
    textcolor(GIALLO);
    gotoxy(4, 3);
    if (strcmp(conferma, newpass) == 0) {
        char vecchia[sizeof PASSWORD];
        memcpy(vecchia, PASSWORD, sizeof PASSWORD);
        memset(PASSWORD, 0, sizeof PASSWORD);
        strcpy(PASSWORD, newpass);
        if (ScriviOpt()) {
            cprintf("%s", "   Parola d'ordine cambiata ! [Esc] torna ");
        } else {
            // Not on disk, so not in force: the next start would ask for the old one.
            memcpy(PASSWORD, vecchia, sizeof PASSWORD);
            cprintf("%s", " Parola d'ordine non salvata ! [Esc] torna  ");
        }
    } else {
        cprintf("%s", " Parola d'ordine non cambiata ! [Esc] torna ");
    }
    AttendiEsc();
}

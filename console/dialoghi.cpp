// Yes/no questions, warnings and the capacity checks, in the narrow dialog.
#include "console/gui.h"

void FinestraStretta() {
    textcolor(GIALLO);
    textbackground(ROSSO);
    window(20, 10, 60, 14);
    clrscr();
    Box(2, 1, 40, 5);
}

int Request(const char *str) {
    FinestraStretta();
    gotoxy(4, 3);
    cprintf("%s", str);
    for (;;) {
        int k = Tasto();
        if (k == 'S' || k == 's') return 1;
        if (k == 'N' || k == 'n') return 0;
    }
}

void Avviso(const char *str) {
    FinestraStretta();
    gotoxy(4, 3);
    cprintf("%s", str);
    AttendiEsc();
}

// A file that already holds the ceiling's records, or more, is full.
int Pieno(FILE *fd) {
    int pieno = Last(fd) >= MAXBLOCCHI;
    if (!pieno) {
        // Room for a rebuild: the temporary copy beside the file, and as much again.
        int64_t riserva = 2 * LunghezzaFile(fd) + 63;
        if (HDFree() >= riserva) return 0;
    }
    Avviso(pieno ? "  Archivio pieno ! [Esc] Torna" : "   Hard Disk Pieno ! [Esc] Torna");
    return 1;
}

int Vuoto(FILE *fd) {
    if (LunghezzaFile(fd) != 0) return 0;
    Avviso(" L'archivio é vuoto ! [Esc] Torna"_k);
    return 1;
}

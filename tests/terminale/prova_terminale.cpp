// Drives the console layer on a real terminal for the tmux tests: a double
// frame in white on blue, a few coloured words, and the value of every key
// read. "q" ends it.
#include "console/console.h"
#include "console/cp437.h"

int main() {
    if (!ConsoleAvvia()) return 2;
    textbackground(1);
    textcolor(15);
    clrscr();
    cprintf("%c", 0xC9);
    for (int x = 2; x < COLONNE; ++x) cprintf("%c", 0xCD);
    cprintf("%c", 0xBB);
    for (int y = 2; y < 24; ++y) {
        gotoxy(1, y);
        cprintf("%c", 0xBA);
        gotoxy(COLONNE, y);
        cprintf("%c", 0xBA);
    }
    cprintf("%c", 0xC8);
    for (int x = 2; x < COLONNE; ++x) cprintf("%c", 0xCD);
    cprintf("%c", 0xBC);
    gotoxy(3, 3);
    cprintf("%s", "Menù àèéìòù ░▒▓█"_k);
    gotoxy(1, 25);
    textbackground(3);
    textcolor(4);
    cprintf("ROSSO SU CIANO");
    textbackground(0);
    textcolor(14 + 128);
    cprintf(" LAMPEGGIA");
    textbackground(1);
    textcolor(15);
    for (int n = 1;; ++n) {
        gotoxy(3, 7);
        int k = bioskey(0);
        if (k == 'q') ConsoleTermina(0);
        gotoxy(3, 5);
        cprintf("TASTO %d: %04X   ", n, k);
    }
}

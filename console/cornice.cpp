// The screen frame and the widgets that write into its fixed places.
#include <cstring>

#include "console/gui.h"

namespace {

void Ripeti(const char *s, int volte) {
    for (int i = 0; i < volte; ++i) cprintf("%s", s);
}

}  // namespace

// Coordinates are relative to the active window, and the current colours are used. Only the border
// is written, so the inside keeps its contents.
void Box(int x1, int y1, int x2, int y2) {
    gotoxy(x1, y1);
    cprintf("%s", "╔"_k);
    // The bar fills the columns between the corners: for x1 = 2 and x2 = 61 it is 58 long, columns
    // 3 to 60.
    Ripeti("═"_k, x2 - x1 - 1);
    cprintf("%s", "╗"_k);
    for (int y = y1 + 1; y < y2; ++y) {
        gotoxy(x1, y);
        cprintf("%s", "║"_k);
        gotoxy(x2, y);
        cprintf("%s", "║"_k);
    }
    gotoxy(x1, y2);
    cprintf("%s", "╚"_k);
    Ripeti("═"_k, x2 - x1 - 1);
    cprintf("%s", "╝"_k);
}

// Footer: version label and maker's notice; it must end before column 80,
// or the whole-screen window would scroll.
void Pubblicita() {
    gotoxy(35, 25);
    cprintf("V.DEMO   Progetto Karnelio 2026");
}

void Table(int fl, const char *str1, const char *str2) {
    textcolor(NERO);
    textbackground(GRIGIO);
    window(1, 1, 80, 25);
    clrscr();
    Pubblicita();

    textcolor(BIANCO);
    textbackground(BLU);
    window(10, 1, 71, 3);
    clrscr();
    // The window is 62 columns wide. Ending the box at 61 keeps the bottom right corner off the
    // last cell, where the write would wrap and scroll the window.
    Box(2, 1, 61, 3);
    Titolo(str1);

    textcolor(GIALLO);
    textbackground(BLU);
    window(1, 22, 80, 24);
    clrscr();
    Box(2, 1, 79, 3);
    Aiuto(str2);

    textcolor(BLU);
    textbackground(CIANO);
    if (fl == 1) {
        window(1, 4, 80, 21);
        clrscr();
        // Window rows 16 to 18 are screen rows 19 to 21. Message and Accesso write on row 17
        // inside this box, Tempo and Memoria over its lower border.
        Box(2, 16, 79, 18);
        gotoxy(1, 1);
        cprintf("%s", "╔"_k);
        Ripeti("═"_k, 78);
        cprintf("%s", "╗"_k);
        gotoxy(1, 2);
        cprintf("%s", "║"_k);
        gotoxy(80, 2);
        stdprintf("%s", "║"_k);
        gotoxy(1, 3);
        cprintf("%s", "╙"_k);
        Ripeti("─"_k, 78);
        cprintf("%s", "╜"_k);
    } else {
        window(2, 4, 79, 21);
        clrscr();
        Box(2, 1, 77, 18);
    }
}

void Titolo(const char *str) {
    int n = static_cast<int>(strlen(str));
    // Centres the text plus its 8 decoration characters in 62 columns: n = 10 starts at column 23
    // and leaves 22 free on each side. Beyond n = 50 it would overwrite the box border.
    gotoxy((54 - n) / 2 + 1, 2);
    cprintf("*** %s ***", str);
}

void Aiuto(const char *str) {
    gotoxy(3, 2);
    cprintf(" ■ %s"_k, str);
}

void Message(const char *str) {
    textcolor(GIALLO);
    gotoxy(3, 17);
    cprintf(" %s", str);
    textcolor(BLU);
}

// Call with 0 before an access and 1 after it; other values do nothing. The 11 blanks cover a
// label of up to 9 characters with its brackets.
void Accesso(int fl, const char *str) {
    if (fl == 0) {
        textcolor(GIALLO);
        textbackground(ROSSO);
        gotoxy(65, 17);
        cprintf("[%s]", str);
        textcolor(BLU);
        textbackground(CIANO);
        delay(0);   // the terminal is drawn only at a wait: show the indicator before the access runs
    } else if (fl == 1) {
        gotoxy(65, 17);
        cprintf("           ");
        // Keys typed during the access are dropped, so they can't answer the next prompt.
        CancellaTasti();
    }
}

void Tempo() {
    Orologio t = Adesso();
    gotoxy(51, 18);
    stdprintf("[ %d/%d/%d ", t.giorno, t.mese, t.anno);
    stdprintf("- %d:%d:%d ]", t.ora, t.minuti, t.secondi);
}

// Carried in 64 bits: a large disk is never reported negative or capped.
int64_t HDFree() {
    uint64_t b = SpazioLibero();
    return b > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(b);
}

void Memoria() {
    gotoxy(4, 18);
    cprintf("[ Spazio su Hard Disk: %ld MBytes ]", static_cast<long>(HDFree() / 1024 / 1024));
}

// A null blocco leaves the form empty. InputTab puts the bracket at column 4 + 9 = 13, so values
// start at 14, over the underscores.
void FieldTable(DATI *blocco) {
    gotoxy(2, 16);
    cprintf("%s", "╟"_k);
    Ripeti("─"_k, 74);
    gotoxy(77, 16);
    cprintf("%s", "╢"_k);
    InputTab(4, 3, "COGNOME: ", 20);
    InputTab(4, 5, "NOME: ", 20);
    InputTab(4, 7, "TEL.: ", 10);
    if (!blocco) return;
    gotoxy(14, 3);
    cprintf("%s", blocco->FIELD1);
    gotoxy(14, 5);
    cprintf("%s", blocco->FIELD2);
    gotoxy(14, 7);
    cprintf("%s", blocco->FIELD3);
}

// Marks list row pos, 1 to 12, at both screen edges. Only the adjacent rows are cleared, so pos
// must move one step at a time unless the page is redrawn.
void VisualArrow(int pos) {
    textcolor(GIALLO);
    // At pos 1 the row above is 3, the header's lower border, which must not be blanked; at pos 12
    // the row below is 16, the top of the message box.
    if (pos != 1) {
        gotoxy(1, pos + 2);
        cprintf(" ");
        gotoxy(80, pos + 2);
        cprintf(" ");
    }
    gotoxy(1, pos + 3);
    cprintf("[");
    gotoxy(80, pos + 3);
    cprintf("]");
    if (pos != 12) {
        gotoxy(1, pos + 4);
        cprintf(" ");
        gotoxy(80, pos + 4);
        cprintf(" ");
    }
    textcolor(BLU);
}

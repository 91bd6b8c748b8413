// Keys and the line editor.
#include <cstring>

#include "console/gui.h"

int Tasto() {
    int k = bioskey(0);
    return (k & 0xFF) ? (k & 0xFF) : 256 + ((k >> 8) & 0xFF);
}

void AttendiEsc() {
    while (Tasto() != K_ESC) {
    }
}

void CancellaTasti() {
    while (bioskey(1)) bioskey(0);
}

void Beep() {
    sound(1500);
    delay(50);
    nosound();
}

void InputTab(int x, int y, const char *str, int lun) {
    gotoxy(x, y);
    cprintf("%s", str);
    gotoxy(x + 9, y);
    cprintf("[");
    for (int i = 0; i < lun; ++i) cprintf("_");
    cprintf("]");
}

namespace {

int Rifiutato(int k) {
    return k == K_ENTER || k == K_BACKSPACE || k == K_SOTTOLINEA || (k >= K_F1 && k <= K_F10) || k == K_INERTE;
}

// The data file reads fields back as whitespace-separated words, so no
// whitespace or NUL byte may enter a field. Nor may the bell (7) or the step
// back (8), which the console does not show as glyphs: their echo would ring
// or move the cursor off the text, and so would every later display of the
// field. All of these count as a typed space.
unsigned char Carattere(int k) {
    auto c = static_cast<unsigned char>(k & 0xFF);
    if (c == 0 || c == ' ' || (c >= 7 && c <= 13)) return FILLER;
    return c;
}

// The line editor; with nascosto set each character is echoed as a blank
// in the same colours, so that what is typed never reaches the terminal.
char *Modifica(int lun, const char *stract, int nascosto) {
    static char testo[80];
    if (lun > 79) lun = 79;
    if (lun < 0) lun = 0;
    // stract may be the previous result, this very buffer.
    size_t n = strnlen(stract, 79);
    memmove(testo, stract, n);
    testo[n] = 0;
    int i = static_cast<int>(strlen(testo));
    if (nascosto)
        for (int k = 0; k < i; ++k) cprintf(" ");
    else
        cprintf("%s", testo);
    for (;;) {
        int k = Tasto();
        if (k == K_ENTER) break;
        if (k == K_ESC) {
            FLAG = 1;
            break;
        }
        if (k == K_BACKSPACE) {
            if (i > 0) {
                cprintf("%c%c%c", 8, '_', 8);
                testo[--i] = 0;
            }
            continue;
        }
        if (i >= lun || Rifiutato(k)) continue;
        unsigned char c = Carattere(k);
        cprintf("%c", nascosto ? ' ' : c);
        testo[i++] = static_cast<char>(c);
        testo[i] = 0;
    }
    for (char *p = testo; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return testo;
}

}  // namespace

char *Input(int lun, const char *stract) { return Modifica(lun, stract, 0); }

char *InputNascosto(int lun, const char *stract) { return Modifica(lun, stract, 1); }

#include "console/mappe.h"

#include <curses.h>

#include "console/cp437.h"

namespace {

struct Voce {
    int da, a;
};

// Key codes of ncurses -> PC values (scan code in the high byte, character 0).
// The keys the program has no use for are inert whether or not the
// terminal's description names them, so that one key does the same on every
// terminal type: a PC value would make the line editor append its scan code
// as a letter ("G" for Home).
constexpr Voce CODICI[] = {
    {KEY_F(1), 0x3B00},  {KEY_F(2), 0x3C00},  {KEY_F(3), 0x3D00},   {KEY_F(4), 0x3E00},
    {KEY_F(5), 0x3F00},  {KEY_F(6), 0x4000},  {KEY_F(7), 0x4100},   {KEY_F(8), 0x4200},
    {KEY_F(9), 0x4300},  {KEY_F(10), 0x4400},
    {KEY_UP, 0x4800},    {KEY_LEFT, 0x4B00},  {KEY_RIGHT, 0x4D00},  {KEY_DOWN, 0x5000},
    {KEY_BTAB, 0x0F00},  {KEY_ENTER, 13},     {KEY_BACKSPACE, 8},
    {KEY_F(11), TASTO_INERTE}, {KEY_F(12), TASTO_INERTE}, {KEY_HOME, TASTO_INERTE},
    {KEY_END, TASTO_INERTE},   {KEY_PPAGE, TASTO_INERTE}, {KEY_NPAGE, TASTO_INERTE},
    {KEY_IC, TASTO_INERTE},    {KEY_DC, TASTO_INERTE},    {KEY_A1, TASTO_INERTE},
    {KEY_A3, TASTO_INERTE},    {KEY_B2, TASTO_INERTE},    {KEY_C1, TASTO_INERTE},
    {KEY_C3, TASTO_INERTE},    {KEY_FIND, TASTO_INERTE},  {KEY_SELECT, TASTO_INERTE},
};

// Characters a terminal sends differently from the PC: Enter as LF, Backspace as DEL.
constexpr Voce CARATTERI[] = {{10, 13}, {127, 8}};

// PC values of F1 ... F10 and of the arrows Up, Down, Right, Left.
constexpr int FUNZIONE[10] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400};
constexpr int FRECCE[4] = {0x4800, 0x5000, 0x4D00, 0x4B00};

// A sequence that never ends is cut here, and its rest read as keys.
constexpr size_t SEQUENZA_MASSIMA = 32;

// ECMA-48: parameter and intermediate bytes, then one final byte.
bool Intermedio(char32_t c) { return c >= 0x20 && c <= 0x3F; }

}  // namespace

bool SequenzaCompleta(const std::u32string &s) {
    if (s.empty()) return false;
    if (s.size() >= SEQUENZA_MASSIMA) return true;
    if (s[0] == U'[') {
        if (s.size() >= 2 && s[1] == U'[') return s.size() == 3;   // the Linux console's F1 ... F5
        return s.size() >= 2 && !Intermedio(s.back());
    }
    if (s[0] == U'O') return s.size() >= 2 && !Intermedio(s.back());
    return true;
}

int TastoDaSequenza(const std::u32string &s) {
    if (s.empty()) return 27;
    if (s.size() == 3 && s[0] == U'[' && s[1] == U'[') return s[2] >= U'A' && s[2] <= U'E' ? FUNZIONE[s[2] - U'A'] : TASTO_INERTE;
    if (s.size() < 2 || (s[0] != U'[' && s[0] != U'O')) return TASTO_INERTE;   // Alt+letter and the like
    char32_t fine = s.back();
    std::u32string parametri = s.substr(1, s.size() - 2);
    if (s[0] == U'O') {
        // xterm's and the vt220's PF1 ... PF4, and the arrows in application mode.
        if (!parametri.empty()) return TASTO_INERTE;
        if (fine >= U'P' && fine <= U'S') return FUNZIONE[fine - U'P'];
        if (fine >= U'A' && fine <= U'D') return FRECCE[fine - U'A'];
        return TASTO_INERTE;
    }
    if (parametri.empty() && fine >= U'A' && fine <= U'D') return FRECCE[fine - U'A'];
    if (fine != U'~' || parametri.empty() || parametri.size() > 2) return TASTO_INERTE;
    int n = 0;
    for (char32_t c : parametri) {
        if (c < U'0' || c > U'9') return TASTO_INERTE;   // a modifier: Shift+F5 and the like
        n = n * 10 + static_cast<int>(c - U'0');
    }
    // vt220 and rxvt: 11 ... 15 are F1 ... F5, then 17 ... 21 F6 ... F10 (16 is skipped).
    if (n >= 11 && n <= 15) return FUNZIONE[n - 11];
    if (n >= 17 && n <= 21) return FUNZIONE[n - 12];
    return TASTO_INERTE;
}

int TastoDaTerminale(int codice, uint32_t valore) {
    if (codice) {
        for (auto v : CODICI)
            if (static_cast<uint32_t>(v.da) == valore) return v.a;
        // Any other key of the description (Shift+F5, Ctrl+Home ...) is a
        // key pressed all the same; a mouse report or a resize is none.
        return valore == KEY_MOUSE || valore == KEY_RESIZE ? -1 : TASTO_INERTE;
    }
    for (auto v : CARATTERI)
        if (static_cast<uint32_t>(v.da) == valore) return v.a;
    if (valore >= 1 && valore < 0x7F) return static_cast<int>(valore);  // ASCII and Ctrl+letters
    // Beyond ASCII only the upper half of the code page: its lower glyphs
    // (smileys, arrows) would pose as control keys.
    int b = valore > 0x7F ? cp437::Byte(valore) : -1;
    return b >= 0x80 ? b : -1;
}

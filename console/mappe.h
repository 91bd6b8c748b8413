// The pure translations of the terminal presenter: terminal keys into PC key
// values and PC colours into terminal colours. Kept apart from the terminal
// set-up so that they can be checked without a terminal.
#pragma once
#include <cstdint>
#include <string>

// The bioskey value of a key that no screen acts on and the line editor
// refuses: what a terminal sends for Home, End, Insert, Delete, the page
// keys, Alt+letter, F11 and up, or a sequence of its own. No PC key has this
// scan code.
constexpr int TASTO_INERTE = 0xFF00;

// A key as ncurses' get_wch reports it: codice 1 for a key code (KEY_F(1),
// KEY_UP ...), 0 for a character (its Unicode value). Gives the bioskey
// value (scan code << 8 | character), or -1 for a key the program never sees.
int TastoDaTerminale(int codice, uint32_t valore);

// What came after an Esc that ncurses could not match to a key of the
// terminal's description, one character at a time: whether it is a whole
// escape sequence yet (CSI "[...", SS3 "O.", the console's "[[A", or one
// character after a bare Esc, as Alt+letter sends), and the key it is.
// Nothing after the Esc is the Esc key itself. F1 to F10 and the arrows are
// known in the encodings of xterm, vt220 and the Linux console, whatever
// the terminal type says; every other sequence is TASTO_INERTE.
bool SequenzaCompleta(const std::u32string &seguito);
int TastoDaSequenza(const std::u32string &seguito);

// PC colour (BIOS order: 1 blue, 2 green, 4 red, +8 bright) into the ANSI
// order of terminals (1 red, 2 green, 4 blue, +8 bright).
constexpr int ColoreAnsi(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

// The VGA text palette, 0xRRGGBB for each PC colour.
inline constexpr uint32_t PALETTE_VGA[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Red, green and blue of an xterm 256-colour index from 16 up: the 6 x 6 x 6
// cube, then the grey ramp. Indexes 0-15 are left out on purpose: they follow
// the user's colour scheme, the fixed ones look the same everywhere.
constexpr uint32_t RgbXterm(int i) {
    constexpr int livelli[6] = {0, 95, 135, 175, 215, 255};
    if (i >= 232) {
        auto g = static_cast<uint32_t>(8 + 10 * (i - 232));
        return g << 16 | g << 8 | g;
    }
    int c = i - 16;
    return static_cast<uint32_t>(livelli[c / 36]) << 16 | static_cast<uint32_t>(livelli[c / 6 % 6]) << 8 |
           static_cast<uint32_t>(livelli[c % 6]);
}

// The fixed xterm colour nearest to a PC colour's VGA shade.
constexpr int Colore256(int pc) {
    auto canale = [](uint32_t rgb, int k) { return static_cast<int>(rgb >> (8 * k) & 0xFF); };
    uint32_t voluto = PALETTE_VGA[pc & 15];
    int migliore = 16;
    long distanza_minima = -1;
    for (int i = 16; i < 256; ++i) {
        long d = 0;
        for (int k = 0; k < 3; ++k) {
            long delta = canale(voluto, k) - canale(RgbXterm(i), k);
            d += delta * delta;
        }
        if (distanza_minima < 0 || d < distanza_minima) {
            distanza_minima = d;
            migliore = i;
        }
    }
    return migliore;
}

// Reading the screen that the program drew, through the test seam: a cell or
// a text of a window in that window's coordinates, now or as the screen stood
// at the k-th key wait, whether a recorded screen showed a text, and the whole
// screen at once. Every screen test reads the screen with these; schermi.h
// adds short names for the windows the screens use most.
#pragma once
#include <cstddef>
#include <string>

#include "console/seam.h"

// A text window: its cell (c, r) is the screen cell (c + x, r + y).
struct Finestra {
    int x, y;
};
constexpr Finestra SCHERMO{0, 0};     // the whole screen, (1,1,80,25)
constexpr Finestra CONTENUTO{1, 3};   // the content window (2,4,79,21)
constexpr Finestra ELENCO{0, 3};      // the list window (1,4,80,21)
constexpr Finestra STRETTA{19, 9};    // the narrow dialog (20,10,60,14)
constexpr Finestra LARGA{14, 9};      // the wide dialog (15,10,65,14)

inline Cella CellaIn(Finestra f, int c, int r) { return SeamCella(c + f.x, r + f.y); }
inline std::string TestoIn(Finestra f, int c, int r, int len) { return SeamTestoA(c + f.x, r + f.y, len); }
// The same text in the screen recorded at the k-th key wait.
inline std::string TestoIn(size_t k, Finestra f, int c, int r, int len) {
    std::string riga = SeamSchermataRiga(k, r + f.y);
    if (riga.size() < static_cast<size_t>(c + f.x)) return "(no screen " + std::to_string(k) + ")";
    return riga.substr(static_cast<size_t>(c + f.x - 1), static_cast<size_t>(len));
}

// n rows of len cells from (c, r) of a window, each closed by '|'.
inline std::string Righe(Finestra f, int c, int r, int len, int n) {
    std::string s;
    for (int i = r; i < r + n; ++i) s += TestoIn(f, c, i, len) + "|";
    return s;
}

// The screen recorded at the k-th key wait shows t on some row.
inline bool Mostrava(size_t k, const std::string &t) {
    for (int y = 1; y <= RIGHE; ++y)
        if (SeamSchermataRiga(k, y).find(t) != std::string::npos) return true;
    return false;
}
// Some screen recorded since SeamRegistra showed t.
inline bool MostravaMai(const std::string &t) {
    for (size_t k = 0; k < SeamSchermate(); ++k)
        if (Mostrava(k, t)) return true;
    return false;
}

// The whole screen, glyphs and colours, to tell whether anything changed.
inline std::string SchermoIntero() {
    std::string s;
    for (int y = 1; y <= RIGHE; ++y)
        for (int x = 1; x <= COLONNE; ++x) {
            Cella c = SeamCella(x, y);
            s += static_cast<char>(c.car);
            s += static_cast<char>(c.attr);
        }
    return s;
}
// The screen's text, a line a row, for a failure message.
inline std::string SchermoTesto() {
    std::string s;
    for (int y = 1; y <= RIGHE; ++y) s += SeamRiga(y) + "\n";
    return s;
}

#include "console/mappe.h"

#include <curses.h>

#include "console/cp437.h"

namespace {

struct Voce {
    int da, a;
};

// Key codes of ncurses -> PC values (scan code in the high byte, character 0).
// The keypad's corner keys and the VT220 Find/Select keys stand for
// Home/PgUp/End/PgDn on the terminals that send them.
constexpr Voce CODICI[] = {
    {KEY_F(1), 0x3B00},  {KEY_F(2), 0x3C00},  {KEY_F(3), 0x3D00},   {KEY_F(4), 0x3E00},
    {KEY_F(5), 0x3F00},  {KEY_F(6), 0x4000},  {KEY_F(7), 0x4100},   {KEY_F(8), 0x4200},
    {KEY_F(9), 0x4300},  {KEY_F(10), 0x4400}, {KEY_F(11), 0x8500},  {KEY_F(12), 0x8600},
    {KEY_UP, 0x4800},    {KEY_LEFT, 0x4B00},  {KEY_RIGHT, 0x4D00},  {KEY_DOWN, 0x5000},
    {KEY_HOME, 0x4700},  {KEY_END, 0x4F00},   {KEY_PPAGE, 0x4900},  {KEY_NPAGE, 0x5100},
    {KEY_IC, 0x5200},    {KEY_DC, 0x5300},    {KEY_A1, 0x4700},     {KEY_A3, 0x4900},
    {KEY_B2, 0x4C00},    {KEY_C1, 0x4F00},    {KEY_C3, 0x5100},     {KEY_FIND, 0x4700},
    {KEY_SELECT, 0x4F00}, {KEY_BTAB, 0x0F00}, {KEY_ENTER, 13},      {KEY_BACKSPACE, 8},
};

// Characters a terminal sends differently from the PC: Enter as LF, Backspace as DEL.
constexpr Voce CARATTERI[] = {{10, 13}, {127, 8}};

}  // namespace

int TastoDaTerminale(int codice, uint32_t valore) {
    if (codice) {
        for (auto v : CODICI)
            if (static_cast<uint32_t>(v.da) == valore) return v.a;
        return -1;
    }
    for (auto v : CARATTERI)
        if (static_cast<uint32_t>(v.da) == valore) return v.a;
    if (valore >= 1 && valore < 0x7F) return static_cast<int>(valore);  // ASCII and Ctrl+letters
    // Beyond ASCII only the upper half of the code page: its lower glyphs
    // (smileys, arrows) would pose as control keys.
    int b = valore > 0x7F ? cp437::Byte(valore) : -1;
    return b >= 0x80 ? b : -1;
}

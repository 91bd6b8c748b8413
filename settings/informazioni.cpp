// The about screen: name, version label, credits and the logo, drawn once.
#include <cstring>

#include "console/gui.h"
#include "settings/extra.h"

namespace {

struct Riga {
    int x, y;
    const char *testo;
};

// Notice and credits, centred in the content window above the logo.
constexpr const char *CREDITI[] = {
    "KARNELIO  V.DEMO  -  Rubrica di indirizzi e telefoni",
    "Un programma del progetto Karnelio",
    "",
    "Programmazione ...... gruppo di sviluppo Karnelio",
    "Grafica e testi ..... gruppo di sviluppo Karnelio",
    "Prove ............... gruppo di sviluppo Karnelio",
};

// The lettering "ELIO": the shade trails run into the bars of the E.
const Riga SCRITTA[] = {
    {15, 9, "       ░▒▓████ █    ██ ▄███▄  "_k},
    {15, 10, "          █    █    ██ █   █   "_k},
    {15, 11, "   ░░▒▒▓▓▓███  █    ██ █   █ "_k},
    {15, 12, "          █    █    ██ █   █"_k},
    {15, 13, "░░░▒▒▒▓▓▓▓████ ████ ██ ▀███▀  "_k},
};

// The rising sun that the word climbs onto.
const Riga DISCO[] = {
    {42, 12, "   ▄▄▄▄▄   "_k},
    {42, 13, " ▄███████▄ "_k},
    {42, 14, "███████████"_k},
    {42, 15, " ▀███████▀ "_k},
    {42, 16, "   ▀▀▀▀▀   "_k},
};

// "ALBA", one letter a row up and a column right; the last two stand on the disc.
const struct {
    int x, y, sfondo;
    char lettera;
} ALBA[] = {{42, 17, CIANO, 'A'}, {43, 16, CIANO, 'L'}, {44, 15, BLU, 'B'}, {45, 14, BLU, 'A'}};

void Scrivi(const Riga &r) {
    gotoxy(r.x, r.y);
    cprintf("%s", r.testo);
}

}  // namespace

void Informazioni() {
    Table(0, "Informazioni", "Premi [Esc] per tornare al menù."_k);
    textcolor(BLU);
    int y = 2;
    for (const char *t : CREDITI) {
        // 78 columns in the content window: the text centred, an odd spare one to the right.
        if (*t) Scrivi({(78 - static_cast<int>(strlen(t))) / 2 + 1, y, t});
        ++y;
    }
    textcolor(ROSSO);
    Scrivi({54, 11, "C I E L O"});
    textcolor(BLU);
    for (const auto &r : DISCO) Scrivi(r);
    textcolor(VERDECHIARO);
    for (const auto &r : SCRITTA) Scrivi(r);
    for (const auto &l : ALBA) {
        textcolor(GIALLO + LAMPEGGIO);
        textbackground(l.sfondo);
        gotoxy(l.x, l.y);
        cprintf("%c", l.lettera);
    }
    textcolor(BLU);
    textbackground(CIANO);
    AttendiEsc();
}

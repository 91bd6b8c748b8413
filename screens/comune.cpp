#include "screens/comune.h"

#include "console/gui.h"

void Rosso(int x, int y, const char *str) {
    textcolor(ROSSO);
    gotoxy(x, y);
    cprintf("%s", str);
    textcolor(BLU);
}

void MessaggioEsc() {
    Message("[ Esc ] Torna al menù"_k);
    Rosso(6, 17, "Esc");
}

/*
 * Draws key legends in two passes, the text and then red letters over it, and wraps deleting and
 * leaving in their dialogs.
 */
#include "screens/comune.h"

#include "console/gui.h"
#include "core/globali.h"

void Rosso(int x, int y, const char *str) {
    textcolor(ROSSO);
    gotoxy(x, y);
    cprintf("%s", str);
    textcolor(BLU);
}

void LegendaTasti(const char *legenda, std::initializer_list<TastoLegenda> tasti) {
    Message(legenda);
    for (const TastoLegenda &t : tasti) Rosso(t.x, 17, t.testo);
}

void MessaggioEsc() {
    Message("[ Esc ] Torna al menù"_k);
    Rosso(6, 17, "Esc");
}

int CancellaCorrente() {
    Accesso(0, "SCRITTURA");
    int ok = Delete(Pos(FD));
    Accesso(1, "");
    if (!ok) Avviso(AVVISO_SCRITTURA);
    return ok;
}

int TornaAlMenu() {
    // Left set, FLAG would make the screens' field edits return at once, so after a No nothing
    // could be typed.
    FLAG = 0;
    return Request(" Vuoi tornare al menù ? [S]i [N]o"_k);
}

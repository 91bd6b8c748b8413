// Placeholder until the ncurses presenter lands: reports no terminal.
#include "console/terminale.h"

bool TerminaleAvvia() { return false; }
void TerminaleChiudi() {}
void TerminaleMostra(const Cella (*)[COLONNE], int, int) {}
int TerminaleTasto(int) { return -1; }
void TerminaleCampanello() {}
int TerminaleSegnale() { return 0; }

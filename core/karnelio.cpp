#include "core/avvio.h"

// With no arguments, the full-screen program; with any, a command-line mode.
int main(int argc, char **argv) { return argc > 1 ? Riga(argc, argv) : Karnelio(); }

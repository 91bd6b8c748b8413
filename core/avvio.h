// The program core's own procedures: start-up, shutdown and the whole life
// of the program.
#pragma once

// Shown once after the login when the start had to cut a torn tail from the data file.
#define AVVISO_RIPARATO " Archivio riparato ! [Esc] Torna"

void Inizializza();
[[noreturn]] void Esci();

// The whole life of the program (main calls only this). Returns the exit status
// when start-up fails; otherwise it ends inside Esci.
int Karnelio();

// Sets the globals back to their values at load (tests start every run afresh).
void AzzeraGlobali();

// The program core's own procedures: start-up, shutdown and the whole life
// of the program.
#pragma once

// Shown once after the login when the start had to cut a torn tail from the data file.
#define AVVISO_RIPARATO " Archivio riparato ! [Esc] Torna"

void Inizializza();
// What start-up shares with the command-line modes: why the data or options
// file at nome cannot be taken (null when it can); the locks on the data and
// options files, with the message when another copy holds one (1 when taken;
// again after a file was created, to lock it too); the record ceiling.
const char *NomeRifiutato(const char *nome);
int PrendiCartella();
void ImpostaLimite();
[[noreturn]] void Esci();

// A command-line mode from its options to its exit status: the start a mode
// shares with the full-screen program (the locks, the record ceiling, the
// options file) around the mode itself.
int Riga(int argc, char **argv);

// The whole life of the program (main calls only this). Returns the exit status
// when start-up fails; otherwise it ends inside Esci.
int Karnelio();

// Sets the globals back to their values at load (tests start every run afresh).
void AzzeraGlobali();

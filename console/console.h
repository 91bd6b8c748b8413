// Text console, keyboard, speaker, clock and disk: the services the program
// takes from the machine. The screen is an in-memory 80 x 25 grid of cells
// (CP437 byte + PC attribute); a terminal presenter shows it when the
// program waits for a key or delays.
#pragma once
#include <cstdint>

constexpr int COLONNE = 80;
constexpr int RIGHE = 25;

// Attribute: foreground bits 0-3, background bits 4-6, blink bit 7.
struct Cella {
    uint8_t car;
    uint8_t attr;
};

// All positions are column, row from 1, relative to the active window.
void window(int left, int top, int right, int bottom);
void clrscr();
void gotoxy(int col, int row);
int wherex();
int wherey();
void textcolor(int c);
void textbackground(int c);
// Writes in the current colours inside the window (wraps, scrolls; 7, 8, 10, 13).
int cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The standard-output write: glyphs at the cursor, ignoring the window and
// keeping the colours already in the cells.
int stdprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// cmd 0: waits for a key and takes it (scan code << 8 | character);
// cmd 1: 0 when no key waits, else the waiting key, which stays queued.
int bioskey(int cmd);

void sound(int hz);
void nosound();
void delay(int ms);

struct Orologio {
    int anno, mese, giorno;     // four-digit year, 1-12, 1-31
    int ora, minuti, secondi;   // 0-23, 0-59, 0-59
};
Orologio Adesso();

// Free bytes available to the program on the file system of the current directory.
uint64_t SpazioLibero();

// Terminal life: Avvia shows the screen, Chiudi gives the terminal back.
// ConsoleTermina restores the terminal and ends the process with the status.
bool ConsoleAvvia();
void ConsoleChiudi();
[[noreturn]] void ConsoleTermina(int status);

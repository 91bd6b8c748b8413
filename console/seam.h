// Test seam: runs the program in-process on a scripted keyboard, with a fixed
// clock and free space, and lets tests read every cell and count the bells.
#pragma once
#include <cstdint>
#include <string>

#include "console/console.h"

// Thrown by bioskey(0) when the scripted keys have run out, and by
// ConsoleTermina in place of ending the process.
struct SeamTastiFiniti {};
struct SeamUscita {
    int status;
};

// Switches the console to test mode (no terminal) and resets screen, window,
// colours, cursor, key queue, bells, clock and free space.
void SeamAttiva();
void SeamDisattiva();
bool SeamAttivo();

// Key values as bioskey(0) returns them.
namespace tasti {
constexpr int ENTER = 13, ESC = 27, BACKSPACE = 8, SPAZIO = 32;
constexpr int F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00,
              F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
constexpr int SU = 0x4800, SINISTRA = 0x4B00, DESTRA = 0x4D00, GIU = 0x5000;
}  // namespace tasti

void SeamTasto(int bioskey_value);
void SeamTasti(std::initializer_list<int> values);
// Each byte of a CP437 text as a typed character (space 32, letters as they are).
void SeamTesto(const std::string &cp437);
size_t SeamTastiInCoda();
// On: the scripted keys are pressed one at a time, each only when the program
// waits for it, as a user answering every prompt (bioskey(1) sees none, so
// dropping typed-ahead keys loses none of them). Off (after SeamAttiva): they
// are all typed ahead.
void SeamPremuti(bool on);
// Keys typed ahead while the program was busy: even when pressing one at a
// time, each is already waiting once it reaches the front of the queue, so
// dropping typed-ahead keys takes it.
void SeamInAnticipo(std::initializer_list<int> values);

// When recording, bioskey(0) keeps a copy of the screen each time it waits:
// SeamSchermata(k) is the screen as it stood when the k-th key (0-based) was asked for.
void SeamRegistra(bool on);
size_t SeamSchermate();
std::string SeamSchermataRiga(size_t k, int row);

// Screen cells, absolute positions from 1.
Cella SeamCella(int col, int row);
std::string SeamRiga(int row);                 // the 80 CP437 bytes of a row
std::string SeamTestoA(int col, int row, int len);
int SeamCursoreX();                            // absolute screen column
int SeamCursoreY();

void SeamOrologio(const Orologio &t);
void SeamSpazioLibero(uint64_t bytes);         // fixes what SpazioLibero reports
void SeamSpazioReale();                        // back to the real file system
int SeamCampanelli();                          // bell count since SeamAttiva

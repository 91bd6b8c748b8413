// The console's state: shared by the console and its test seam, no one else.
// The cursor is kept in screen coordinates (1-based) so that the
// standard-output write, which ignores the window, can share it.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "console/console.h"

namespace stato_console {

extern Cella schermo[RIGHE][COLONNE];
extern int win_l, win_t, win_r, win_b;
extern int cur_x, cur_y;
extern uint8_t attributo;

extern std::deque<int> coda;          // keys taken from the terminal or the test script
extern bool prova;                    // the test seam drives the console
extern bool terminale;                // a real terminal shows the screen
extern bool registra;                 // bioskey(0) keeps a copy of the screen at each wait
extern bool premuti;                  // scripted keys come one by one, each when the program waits
constexpr int IN_ANTICIPO = 1 << 30;  // mark of a scripted key typed ahead even when pressing one by one
extern std::vector<std::vector<Cella>> schermate;
extern bool orologio_fisso;
extern Orologio orologio;
extern bool spazio_fisso;
extern uint64_t spazio;
extern int campanelli;

// Screen, window, colours, cursor, key queue, recordings, clock, free space
// and bells as at load.
void Azzera();

}  // namespace stato_console

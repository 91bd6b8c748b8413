/*
 * Keeps a text-mode screen in memory: the output calls change only a grid of cells and a cursor,
 * and bioskey and delay draw that grid on the terminal when the program is about to wait. Keys go
 * through one queue, which the terminal refills when it runs empty. In test mode nothing waits or
 * exits: an empty queue and a termination both become exceptions. Outside it, ConsoleAvvia must
 * have succeeded before a blocking key read, or an empty queue ends the program with status 1.
 */
#include "console/console.h"

#include <sys/statvfs.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "console/seam.h"
#include "console/stato.h"
#include "console/terminale.h"

// Console state, shared with the test seam (console/stato.h).
namespace stato_console {

Cella schermo[RIGHE][COLONNE];
// Window edges are inclusive and, like the cursor, 1-based screen coordinates, so indexing the
// grid subtracts one.
int win_l = 1, win_t = 1, win_r = COLONNE, win_b = RIGHE;
int cur_x = 1, cur_y = 1;
uint8_t attributo = 0x07;

std::deque<int> coda;
bool prova = false;
bool terminale = false;
bool registra = false;
// While set, bioskey(1) reports only keys marked IN_ANTICIPO; the others are seen only by the
// blocking read.
bool premuti = false;
std::vector<std::vector<Cella>> schermate;
bool orologio_fisso = false;
Orologio orologio{};
bool spazio_fisso = false;
uint64_t spazio = 0;
int campanelli = 0;

// Leaves prova and terminale as they are, so the console stays in its current mode.
void Azzera() {
    for (auto &riga : schermo)
        for (auto &c : riga) c = {' ', 0x07};
    win_l = 1, win_t = 1, win_r = COLONNE, win_b = RIGHE;
    cur_x = 1, cur_y = 1;
    attributo = 0x07;
    coda.clear();
    schermate.clear();
    registra = false;
    premuti = false;
    orologio_fisso = false;
    spazio_fisso = false;
    campanelli = 0;
}

}  // namespace stato_console

using namespace stato_console;

namespace {

void Campanello() {
    ++campanelli;
    if (terminale) TerminaleCampanello();
}

void ScorriFinestra() {
    // Going from the top down, each row is read before it is overwritten; a one-row window skips
    // the loop and is just blanked.
    for (int y = win_t; y < win_b; ++y)
        for (int x = win_l; x <= win_r; ++x) schermo[y - 1][x - 1] = schermo[y][x - 1];
    for (int x = win_l; x <= win_r; ++x) schermo[win_b - 1][x - 1] = {' ', attributo};
}

// One byte of cprintf: inside the window, in the current colours.
void ScriviInFinestra(unsigned char c) {
    switch (c) {
    case 7: Campanello(); return;
    case 8: if (cur_x > win_l) --cur_x; return;
    case 13: cur_x = win_l; return;
    // Moves down in the same column; text needs a carriage return as well to start at the left
    // edge.
    case 10: ++cur_y; break;
    default:
        if (cur_x >= 1 && cur_x <= COLONNE && cur_y >= 1 && cur_y <= RIGHE)
            schermo[cur_y - 1][cur_x - 1] = {c, attributo};
        // Wraps as soon as the last column is filled, so writing the bottom right cell scrolls the
        // window at once.
        if (++cur_x > win_r) { cur_x = win_l; ++cur_y; }
        break;
    }
    if (cur_y > win_b) { ScorriFinestra(); cur_y = win_b; }
}

// One byte of the standard-output write: the whole screen, colours kept.
void ScriviInSchermo(unsigned char c) {
    switch (c) {
    case 7: Campanello(); return;
    case 8: if (cur_x > 1) --cur_x; return;
    case 13: cur_x = 1; return;
    // Unlike in cprintf, a line feed here also returns to column 1.
    case 10: cur_x = 1; ++cur_y; break;
    default:
        if (cur_x >= 1 && cur_x <= COLONNE && cur_y >= 1 && cur_y <= RIGHE)
            schermo[cur_y - 1][cur_x - 1].car = c;
        if (++cur_x > COLONNE) { cur_x = 1; ++cur_y; }
        break;
    }
    if (cur_y > RIGHE) {
        memmove(schermo[0], schermo[1], sizeof(Cella) * COLONNE * (RIGHE - 1));
        for (auto &cl : schermo[RIGHE - 1]) cl = {' ', 0x07};
        cur_y = RIGHE;
    }
}

std::string Formatta(const char *fmt, va_list ap) {
    va_list copia;
    // The first vsnprintf uses up its argument list, so it gets the copy and ap stays fresh for a
    // second pass. A text of 255 bytes fits the short buffer; one of 256 takes the second pass.
    va_copy(copia, ap);
    char breve[256];
    int n = vsnprintf(breve, sizeof breve, fmt, copia);
    va_end(copia);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof breve) return std::string(breve, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

void Mostra() {
    if (terminale) TerminaleMostra(schermo, cur_x, cur_y);
}

// Waits for the next key from the terminal; a termination signal ends the
// program here, between two keys, so no file write is ever cut short. The
// store has made every write durable before it returned; the data file and
// the directory lock go with the process.
int AttendiTerminale(int attesa_ms) {
    for (;;) {
        // An endless wait is cut into slices of 100 ms so that the checks below keep running.
        int k = TerminaleTasto(attesa_ms < 0 ? 100 : attesa_ms);
        // The status follows the shell convention: SIGTERM, 15, gives 143.
        if (TerminaleSegnale()) ConsoleTermina(128 + TerminaleSegnale());
        if (TerminaleLasciato() >= 0) ConsoleTermina(TerminaleLasciato());
        if (k >= 0 || attesa_ms >= 0) return k;
    }
}

}  // namespace

void window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > COLONNE || bottom > RIGHE || left > right || top > bottom) return;
    win_l = left, win_t = top, win_r = right, win_b = bottom;
    cur_x = win_l, cur_y = win_t;
}

void clrscr() {
    for (int y = win_t; y <= win_b; ++y)
        for (int x = win_l; x <= win_r; ++x) schermo[y - 1][x - 1] = {' ', attributo};
    cur_x = win_l, cur_y = win_t;
}

void gotoxy(int col, int row) {
    // Compared with the window's size, not added first: any int is safe.
    if (col < 1 || row < 1 || col > win_r - win_l + 1 || row > win_b - win_t + 1) return;
    // With the window's left edge at 11, column 3 becomes screen column 13.
    cur_x = win_l + col - 1, cur_y = win_t + row - 1;
}

int wherex() { return cur_x - win_l + 1; }
int wherey() { return cur_y - win_t + 1; }

// Starting from 0x07, textbackground(1) gives 0x17 and then textcolor(14) gives 0x1E. Bit 7
// belongs to the text colour, and textbackground preserves it.
void textcolor(int c) { attributo = static_cast<uint8_t>((attributo & 0x70) | (c & 0x8F)); }
void textbackground(int c) { attributo = static_cast<uint8_t>((attributo & 0x8F) | ((c << 4) & 0x70)); }

int cprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Formatta(fmt, ap);
    va_end(ap);
    for (unsigned char c : s) ScriviInFinestra(c);
    return static_cast<int>(s.size());
}

int stdprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Formatta(fmt, ap);
    va_end(ap);
    for (unsigned char c : s) ScriviInSchermo(c);
    return static_cast<int>(s.size());
}

int bioskey(int cmd) {
    if (cmd == 1) {
        if (coda.empty() && terminale) {
            int k = AttendiTerminale(0);
            // The polled key is queued, not consumed, so the next bioskey(0) returns it.
            if (k >= 0) coda.push_back(k);
        }
        // Only the front is examined: an unmarked key there also hides marked ones behind it.
        if (coda.empty() || (premuti && !(coda.front() & IN_ANTICIPO))) return 0;
        int v = coda.front() & ~IN_ANTICIPO;
        return v ? v : -1;  // a key whose value is 0 still waits
    }
    if (cmd != 0) return 0;
    if (prova) {
        // Taken before the queue is checked, so the screen on which the keys run out is recorded
        // too.
        if (registra)
            schermate.emplace_back(&schermo[0][0], &schermo[0][0] + RIGHE * COLONNE);
        if (coda.empty()) throw SeamTastiFiniti{};
    } else if (coda.empty()) {
        Mostra();
        if (!terminale) ConsoleTermina(1);  // no keyboard at all
        coda.push_back(AttendiTerminale(-1));
    }
    int k = coda.front() & ~IN_ANTICIPO;
    coda.pop_front();
    return k;
}

void sound(int) { Campanello(); }
void nosound() {}

void delay(int ms) {
    if (prova) return;
    Mostra();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Orologio Adesso() {
    if (orologio_fisso) return orologio;
    time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint64_t SpazioLibero() {
    if (spazio_fisso) return spazio;
    struct statvfs s {};
    if (statvfs(".", &s) != 0) return 0;
    return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

bool ConsoleAvvia() {
    if (prova) return true;
    terminale = TerminaleAvvia();
    return terminale;
}

void ConsoleChiudi() {
    // Clearing the flag afterwards makes a second call harmless.
    if (terminale) TerminaleChiudi();
    terminale = false;
}

void ConsoleTermina(int status) {
    if (prova) throw SeamUscita{status};
    ConsoleChiudi();
    exit(status);
}

// The test seam: the console driven in-process by scripted keys, its cells
// read back, its clock and free space fixed, its bells counted.
#include "console/seam.h"

#include "console/stato.h"

using namespace stato_console;

// The terminal is closed before the state is reset. Azzera's stated scope leaves out prova, so it
// is set here.
void SeamAttiva() {
    ConsoleChiudi();
    Azzera();
    prova = true;
}
void SeamDisattiva() {
    Azzera();
    prova = false;
}
bool SeamAttivo() { return prova; }

void SeamTasto(int v) { coda.push_back(v); }
void SeamTasti(std::initializer_list<int> values) {
    for (int v : values) coda.push_back(v);
}
void SeamTesto(const std::string &cp437) {
    // The unsigned type matters: byte 0x97 as a negative char would widen with its high bits set,
    // including the IN_ANTICIPO mark.
    for (unsigned char c : cp437) coda.push_back(c);
}
size_t SeamTastiInCoda() { return coda.size(); }
void SeamPremuti(bool on) { premuti = on; }
void SeamInAnticipo(std::initializer_list<int> values) {
    // The mark sits above the 16-bit key value: F1 is queued as 0x40003B00.
    for (int v : values) coda.push_back(v | IN_ANTICIPO);
}

// Switching either way discards earlier copies, so read them before turning recording off.
void SeamRegistra(bool on) {
    registra = on;
    schermate.clear();
}
size_t SeamSchermate() { return schermate.size(); }
std::string SeamSchermataRiga(size_t k, int row) {
    std::string s;
    if (k >= schermate.size() || row < 1 || row > RIGHE) return s;
    // Copies are stored row by row: row 2 starts at index 80.
    for (int x = 0; x < COLONNE; ++x) s += static_cast<char>(schermate[k][static_cast<size_t>((row - 1) * COLONNE + x)].car);
    return s;
}

Cella SeamCella(int col, int row) {
    if (col < 1 || col > COLONNE || row < 1 || row > RIGHE) return {0, 0};
    return schermo[row - 1][col - 1];
}
std::string SeamRiga(int row) { return SeamTestoA(1, row, COLONNE); }
// Stops at column 80, so asking for 5 from column 78 gives 3 bytes.
std::string SeamTestoA(int col, int row, int len) {
    std::string s;
    for (int x = col; x < col + len && x <= COLONNE; ++x) s += static_cast<char>(SeamCella(x, row).car);
    return s;
}
// Screen coordinates: column 2 of a window starting at 10 reads as 11.
int SeamCursoreX() { return cur_x; }
int SeamCursoreY() { return cur_y; }

void SeamOrologio(const Orologio &t) {
    orologio = t;
    orologio_fisso = true;
}
void SeamSpazioLibero(uint64_t bytes) {
    spazio = bytes;
    spazio_fisso = true;
}
void SeamSpazioReale() { spazio_fisso = false; }
int SeamCampanelli() { return campanelli; }

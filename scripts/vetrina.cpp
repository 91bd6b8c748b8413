// The program as make pictures shows it: the real program on the real
// terminal, with the clock and the free disk space fixed through the test
// seam, so that two runs draw the same pictures and none of them shows the
// machine it was made on. Not part of the program.
#include "console/seam.h"
#include "core/avvio.h"

int main() {
    SeamOrologio({2026, 3, 5, 9, 30, 0});
    SeamSpazioLibero(uint64_t{1500} << 20);
    return Karnelio();
}

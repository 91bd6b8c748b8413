// Record numbers from stream positions, and positioning by seeking: records
// have a fixed size, so reaching one never needs the records before it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "store/disco.h"
#include "store/interno.h"

int64_t LunghezzaFile(FILE *fd) { return fd ? DiscoLunghezza(fileno(fd)) : -1; }

int64_t ContaRecord() {
    fflush(FD);
    int64_t l = LunghezzaFile(FD);
    return l < 0 ? -1 : l / LUNGREC;
}

int LeggiRecord(int64_t k, DATI *blocco) {
    unsigned char b[LUNGREC];
    int64_t r = DiscoLeggi(fileno(FD), b, sizeof b, (k - 1) * LUNGREC);
    LeggiBloccoMemoria(b, r > 0 ? static_cast<size_t>(r) : 0, blocco);
    return r >= 0;
}

int LeggiSerie(int64_t primo, DATI *blocchi, int n) {
    static unsigned char byte[SERIE * LUNGREC];
    n = std::clamp(n, 0, SERIE);
    if (!FD || primo < 1) return -1;
    int64_t r = DiscoLeggi(fileno(FD), byte, static_cast<size_t>(n) * LUNGREC, (primo - 1) * LUNGREC);
    if (r < 0) return -1;
    int letti = static_cast<int>(r / LUNGREC);   // a cut-off last record is no record, as for Last
    for (int i = 0; i < letti; ++i) {
        memset(&blocchi[i], 0, sizeof blocchi[i]);
        LeggiBloccoMemoria(byte + static_cast<size_t>(i) * LUNGREC, LUNGREC, &blocchi[i]);
    }
    return letti;
}

int32_t Pos(FILE *fd) {
    off_t p = ftello(fd);
    if (p < 0) p = 0;
    return static_cast<int32_t>(p / LUNGREC + 1);
}

// A length that cannot be had counts as an empty file; a file far beyond the
// ceiling stays beyond it rather than wrapping round.
int32_t Last(FILE *fd) {
    int64_t l = LunghezzaFile(fd);
    if (l < 0) l = 0;
    return static_cast<int32_t>(std::min<int64_t>(l / LUNGREC + 1, INT32_MAX));
}

// The stream is left as reading the records before pos one by one would
// leave it: the same Pos, the same end-of-file indicator, and the next read
// yields record pos. Inside record pos - 1 the seek lands on its closing
// space, which the next read skips.
void Posiziona(int32_t pos) {
    clearerr(FD);
    if (pos <= 1) {
        rewind(FD);
        return;
    }
    int64_t n = ContaRecord();
    if (pos <= n + 1) {
        fseeko(FD, static_cast<off_t>(pos - 1) * LUNGREC - 1, SEEK_SET);
        return;
    }
    // Beyond the last record the reads would have met the end of the file.
    fseeko(FD, 0, SEEK_END);
    int c = getc(FD);
    if (c != EOF) ungetc(c, FD);
}

void forward(FILE *fd) { fseeko(fd, 0, SEEK_END); }

DATI *Visualize(int fl) {
    DATI *r = ResetDati();
    if (fl == 0) {
        LeggiBlocco(FD, r);
    } else if (fl == 1) {
        Posiziona(Pos(FD) - 1);
        LeggiBlocco(FD, r);
    }
    return r;
}

DATI *Visualizing() {
    DATI *r = ResetDati();
    if (!feof(FD)) LeggiBlocco(FD, r);
    return r;
}

// Record numbers from stream positions, and positioning by seeking: records
// have a fixed size, so reaching one never needs the records before it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/interno.h"

int64_t LunghezzaFile(FILE *fd) {
    struct stat st;
    if (!fd || fstat(fileno(fd), &st) != 0) return 0;
    return st.st_size;
}

int64_t ContaRecord() {
    fflush(FD);
    return LunghezzaFile(FD) / LUNGREC;
}

void LeggiRecord(int64_t k, DATI *blocco) {
    unsigned char b[LUNGREC];
    ssize_t r;
    do r = pread(fileno(FD), b, sizeof b, (k - 1) * LUNGREC);
    while (r < 0 && errno == EINTR);
    LeggiBloccoMemoria(b, r > 0 ? static_cast<size_t>(r) : 0, blocco);
}

int32_t Pos(FILE *fd) {
    off_t p = ftello(fd);
    if (p < 0) p = 0;
    return static_cast<int32_t>(p / LUNGREC + 1);
}

int32_t Last(FILE *fd) { return static_cast<int32_t>(LunghezzaFile(fd) / LUNGREC + 1); }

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

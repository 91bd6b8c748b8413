// The torn tail of an interrupted append. Every later record would land
// misaligned behind it, so it leaves the data file before anything is read;
// it is made durable in KARNELIO.SCARTI first, so that a power cut at any
// moment loses none of its bytes (at worst they are kept there twice).
#include <cerrno>
#include <string>

#include "store/disco.h"
#include "store/proc.h"

int RiparaCoda() {
    if (!FD) return 0;
    fflush(FD);
    int h = fileno(FD);
    struct stat st;
    if (!DiscoStat(h, &st)) return -1;
    const int64_t lunghezza = static_cast<int64_t>(st.st_size), resto = lunghezza % LUNGREC;
    if (resto == 0) return 0;
    std::string coda(static_cast<size_t>(resto), '\0');
    int64_t letti = DiscoLeggi(h, coda.data(), coda.size(), lunghezza - resto);
    if (letti != resto) {
        if (letti >= 0) errno = EIO;
        return -1;
    }
    if (!DiscoAccoda(NOME_SCARTI, coda.data(), coda.size(), st.st_mode & 0777)) return -1;
    if (!DiscoTronca(h, lunghezza - resto)) return -1;
    // A cut that does not reach the disk is made again by the next start.
    DiscoSincronizza(h);
    rewind(FD);
    return 1;
}

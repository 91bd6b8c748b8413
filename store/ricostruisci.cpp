// Changing the data file safely. A rebuild is written beside it, synced and
// renamed over it in one step, so a complete data file exists at every
// instant; an append is synced and cut back when it cannot be completed.
// Whatever fails, FD is left open on an intact file at its start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/interno.h"
#include "store/salva.h"

// The temporary file is complete and synced. The new stream is opened before
// the rename, so FD never stands without an open file.
int Rinomina() {
    FILE *nuovo = fopen(NOME_TMP, "r+be");
    if (nuovo && rename(NOME_TMP, NOME_DATI) != 0) {
        fclose(nuovo);
        nuovo = nullptr;
    }
    if (!nuovo) {
        unlink(NOME_TMP);
        if (FD) rewind(FD);
        return 0;
    }
    // The rename is done and cannot be taken back: a failed directory sync
    // only leaves it less certain to survive a power cut.
    SincronizzaCartella();
    if (FD) fclose(FD);
    FD = nuovo;
    return 1;
}

int Ricostruisci(int64_t taglio, const DATI *nuovo, int64_t salta) {
    if (!FD) return 0;
    fflush(FD);
    int in = fileno(FD);
    struct stat st;
    if (fstat(in, &st) != 0) {
        rewind(FD);
        return 0;
    }
    int64_t l = st.st_size;
    if (taglio > l) taglio = l;
    if (taglio + salta > l) salta = l - taglio;

    // A leftover of any kind (even a link) is replaced by a file of our own.
    unlink(NOME_TMP);
    int h = open(NOME_TMP, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
    int ok = h >= 0 && CopiaBlocchi(in, 0, taglio, h);
    if (ok && nuovo) {
        unsigned char b[LUNGREC];
        FormattaBlocco(nuovo, b);
        ok = ScriviTutto(h, b, sizeof b);
    }
    if (ok) ok = CopiaBlocchi(in, taglio + salta, l - taglio - salta, h);
    if (ok) ok = fsync(h) == 0;
    if (h >= 0 && close(h) != 0) ok = 0;
    if (!ok) {
        if (h >= 0) unlink(NOME_TMP);
        rewind(FD);
        return 0;
    }
    if (!Rinomina()) return 0;
    rewind(FD);
    return 1;
}

int Accoda(DATI *blocco) {
    fflush(FD);
    int64_t prima = LunghezzaFile(FD);
    forward(FD);
    ScriviBlocco(FD, blocco);
    if (fflush(FD) == 0 && !ferror(FD) && fsync(fileno(FD)) == 0) {
        rewind(FD);
        return 1;
    }
    // A fresh stream holds none of the bytes that could not be written, so
    // nothing can reach the file after it has been cut back.
    FILE *nuovo = fopen(NOME_DATI, "r+be");
    if (nuovo) {
        fclose(FD);
        FD = nuovo;
    }
    clearerr(FD);
    if (ftruncate(fileno(FD), prima) == 0) fsync(fileno(FD));
    rewind(FD);
    return 0;
}

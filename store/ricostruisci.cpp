// Changing the data file safely. A rebuild is written beside it, synced and
// renamed over it in one step, so a complete data file exists at every
// instant; an append is synced and cut back when it cannot be completed.
// Whatever fails, FD is left open on an intact file at its start.
#include "store/disco.h"
#include "store/interno.h"

namespace {

Sostituzione ricostruzione;   // the rebuild under way, completed by Rinomina

}  // namespace

// The temporary file is complete. The new stream is opened before the
// rename, so FD never stands without an open file.
int Rinomina() {
    FILE *nuovo = nullptr;
    if (!DiscoCompleta(ricostruzione, &nuovo)) {
        if (FD) rewind(FD);
        return 0;
    }
    if (FD) fclose(FD);
    FD = nuovo;
    return 1;
}

int Ricostruisci(int64_t taglio, const DATI *nuovo, int64_t salta) {
    if (!FD) return 0;
    fflush(FD);
    int in = fileno(FD);
    struct stat st;
    int ok = DiscoStat(in, &st);
    int64_t l = ok ? static_cast<int64_t>(st.st_size) : 0;
    if (taglio > l) taglio = l;
    if (taglio + salta > l) salta = l - taglio;

    Sostituzione &s = ricostruzione;
    if (ok) ok = DiscoInizia(s, NOME_DATI, NOME_TMP, st.st_mode & 07777);
    if (ok) ok = DiscoCopia(s, in, 0, taglio);
    if (ok && nuovo) {
        unsigned char b[LUNGREC];
        FormattaBlocco(nuovo, b);
        ok = DiscoAggiungi(s, b, sizeof b);
    }
    if (ok) ok = DiscoCopia(s, in, taglio + salta, l - taglio - salta);
    if (!ok) {
        DiscoAnnulla(s);
        rewind(FD);
        return 0;
    }
    if (!Rinomina()) return 0;
    rewind(FD);
    return 1;
}

// The record goes in with one write at the file's end; the stream holds none
// of its bytes, so nothing of a failed attempt can reach the file later.
int Accoda(DATI *blocco) {
    fflush(FD);
    int h = fileno(FD);
    int64_t prima = DiscoLunghezza(h);
    if (prima < 0) {
        rewind(FD);
        return 0;
    }
    unsigned char b[LUNGREC];
    FormattaBlocco(blocco, b);
    int ok = DiscoScrivi(h, b, sizeof b, prima) && DiscoSincronizza(h);
    // Whatever part of the record reached the file goes again.
    if (!ok && DiscoTronca(h, prima)) DiscoSincronizza(h);
    rewind(FD);
    return ok;
}

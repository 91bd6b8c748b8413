// --check: is the data file sound? Its length, the form of each record, the
// key order and the ceiling, read once from front to back.
#include <cerrno>
#include <cstring>

#include "core/scambio.h"
#include "store/interno.h"

namespace {

constexpr int MOSTRATI = 5;   // faults of each kind named one by one

}  // namespace

int Controllo() {
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int64_t k = 0, storti = 0, disordinati = 0;
    unsigned char prima[LUNGREC];   // the last well-formed record: order is judged across bad ones
    const unsigned char *ultimo = prima;
    int l_prima[3], lung[3];
    int64_t k_prima = 0;
    size_t n;
    for (const unsigned char *p; (p = ProssimiRecord(l, n)); ) {
        for (; n--; p += LUNGREC) {
            ++k;
            if (!MisureRecord(p, lung)) {
                if (++storti <= MOSTRATI) {
                    // Where the record leaves its layout: the first byte that differs.
                    unsigned char giusto[LUNGREC];
                    DATI letto;
                    memset(&letto, 0, sizeof letto);
                    LeggiBloccoMemoria(p, LUNGREC, &letto);
                    FormattaBlocco(&letto, giusto);
                    int b = 0;
                    while (b < LUNGREC && giusto[b] == p[b]) ++b;
                    const char *campo = b < 22 ? "cognome" : b < 44 ? "nome" : b < 56 ? "telefono" : "spazio finale";
                    printf("record %lld (byte %lld): non ben formato, nel campo %s al byte %d del record\n",
                           static_cast<long long>(k), static_cast<long long>((k - 1) * LUNGREC), campo, b + 1);
                }
                continue;
            }
            if (k_prima && ConfrontaRecord(ultimo, l_prima, p, lung) > 0 && ++disordinati <= MOSTRATI)
                printf("record %lld e %lld: fuori ordine\n", static_cast<long long>(k_prima), static_cast<long long>(k));
            ultimo = p;
            memcpy(l_prima, lung, sizeof lung);
            k_prima = k;
        }
        // The next block is read over this one.
        if (ultimo != prima) ultimo = static_cast<const unsigned char *>(memcpy(prima, ultimo, LUNGREC));
    }
    int errore = l.errore;
    std::string coda = errore ? "" : Coda(l);
    errore |= l.errore;
    ChiudiLettura(l);
    if (errore) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int64_t oltre = k > MAXBLOCCHI - 1 ? k - (MAXBLOCCHI - 1) : 0;
    printf("%s: %lld record", NOME_DATI, static_cast<long long>(k));
    if (!coda.empty()) printf(", più %zu byte che non formano un record intero", coda.size());
    printf("\n");
    if (storti) printf("record non ben formati: %lld\n", static_cast<long long>(storti));
    if (disordinati) printf("coppie fuori ordine: %lld\n", static_cast<long long>(disordinati));
    if (oltre) printf("record oltre il limite di %lld: %lld\n", static_cast<long long>(MAXBLOCCHI - 1), static_cast<long long>(oltre));
    int sano = coda.empty() && !storti && !disordinati && !oltre;
    printf(sano ? "il file è sano\n" : "il file non è sano (karnelio --repair)\n");
    return sano ? 0 : 1;
}

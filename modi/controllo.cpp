// --check: is the data file sound? Its length, the form of each record, the
// key order and the ceiling, in one reading from front to back.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "modi/modi.h"
#include "store/interno.h"

namespace {

constexpr int MOSTRATI = 5;   // faults of each kind named one by one

std::string RigaStorto(const unsigned char *p, int64_t k) {
    // Where the record leaves its layout: the first byte that differs.
    unsigned char giusto[LUNGREC];
    DATI letto;
    memset(&letto, 0, sizeof letto);
    LeggiBloccoMemoria(p, LUNGREC, &letto);
    FormattaBlocco(&letto, giusto);
    int b = 0;
    while (b < LUNGREC && giusto[b] == p[b]) ++b;
    const char *campo = b < INIZIO_CAMPO[1]   ? "cognome"
                        : b < INIZIO_CAMPO[2] ? "nome"
                        : b < LUNGREC - 1     ? "telefono"
                                              : "spazio finale";
    char riga[160];
    snprintf(riga, sizeof riga, "record %lld (byte %lld): non ben formato, nel campo %s al byte %d del record\n",
             static_cast<long long>(k), static_cast<long long>((k - 1) * LUNGREC), campo, b + 1);
    return riga;
}

std::string RigaDisordine(int64_t prima, int64_t k) {
    char riga[80];
    snprintf(riga, sizeof riga, "record %lld e %lld: fuori ordine\n", static_cast<long long>(prima),
             static_cast<long long>(k));
    return riga;
}

// What the reading found: how many of each fault, the first MOSTRATI of
// each told as they come.
struct ESITO {
    int64_t storti = 0, disordinati = 0;
};

void Storto(ESITO &e, const unsigned char *p, int64_t k) {
    if (++e.storti <= MOSTRATI) fputs(RigaStorto(p, k).c_str(), stdout);
}

void Disordine(ESITO &e, int64_t prima, int64_t k) {
    if (++e.disordinati <= MOSTRATI) fputs(RigaDisordine(prima, k).c_str(), stdout);
}

}  // namespace

int Controllo() {
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    ESITO e;
    int64_t k = 0, k_ultimo = 0;
    unsigned char prima[LUNGREC];   // the last well-formed record: order is judged across bad ones
    const unsigned char *ultimo = nullptr;
    int lu[3], lung[3];
    size_t n;
    for (const unsigned char *p; (p = ProssimiRecord(l, n));) {
        for (; n; --n, p += LUNGREC) {
            ++k;
            if (!MisureRecord(p, lung)) {
                Storto(e, p, k);
                continue;
            }
            if (ultimo && ConfrontaRecord(ultimo, lu, p, lung) > 0) Disordine(e, k_ultimo, k);
            ultimo = p, k_ultimo = k;
            memcpy(lu, lung, sizeof lu);
        }
        // The next block is read over this one.
        if (ultimo && ultimo != prima) ultimo = static_cast<const unsigned char *>(memcpy(prima, ultimo, LUNGREC));
    }
    int errore = l.errore;
    std::string coda = errore ? "" : Coda(l);
    errore |= l.errore;
    int err = errno;
    ChiudiLettura(l);
    if (errore) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(err));
        return 1;
    }
    int64_t oltre = k > MAXBLOCCHI - 1 ? k - (MAXBLOCCHI - 1) : 0;
    printf("%s: %lld record", NOME_DATI, static_cast<long long>(k));
    if (!coda.empty()) printf(", più %zu byte che non formano un record intero", coda.size());
    printf("\n");
    if (e.storti) printf("record non ben formati: %lld\n", static_cast<long long>(e.storti));
    if (e.disordinati) printf("coppie fuori ordine: %lld\n", static_cast<long long>(e.disordinati));
    if (oltre) printf("record oltre il limite di %lld: %lld\n", static_cast<long long>(MAXBLOCCHI - 1), static_cast<long long>(oltre));
    int sano = coda.empty() && !e.storti && !e.disordinati && !oltre;
    printf(sano ? "il file è sano\n" : "il file non è sano (karnelio --repair)\n");
    return sano ? 0 : 1;
}

// --check: is the data file sound? Its length, the form of each record, the
// key order and the ceiling. A large file is read in a few ranges at once,
// each by a thread of its own, and their findings joined in file order: the
// judgement of the records alone takes longer than reading them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "modi/modi.h"
#include "store/interno.h"

namespace {

constexpr int MOSTRATI = 5;   // faults of each kind named one by one

enum { STORTO, DISORDINE };

struct FATTO {
    int64_t k;   // the record it is told at
    int tipo;
    std::string riga;
};

// One range of the file's records, [da, a) from 0, and what was found in it.
struct PARTE {
    int64_t da = 0, a = 0;
    int64_t storti = 0, disordinati = 0;
    std::vector<FATTO> fatti;   // the first MOSTRATI of each kind
    // The first and the last well-formed record (k from 1; 0: none), for
    // the order across the ranges' edges.
    unsigned char primo[LUNGREC], ultimo[LUNGREC];
    int64_t k_primo = 0, k_ultimo = 0;
    int errore = 0, err = 0;   // a read failed, and its errno
};

std::string Storto(const unsigned char *p, int64_t k) {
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

std::string Disordine(int64_t prima, int64_t k) {
    char riga[80];
    snprintf(riga, sizeof riga, "record %lld e %lld: fuori ordine\n", static_cast<long long>(prima),
             static_cast<long long>(k));
    return riga;
}

void Annota(PARTE &s, int tipo, int64_t k, std::string riga) {
    int64_t &n = tipo == STORTO ? s.storti : s.disordinati;
    if (++n <= MOSTRATI) s.fatti.push_back({k, tipo, std::move(riga)});
}

// The range's records read in blocks of its own over the shared descriptor.
void GiudicaParte(int h, PARTE &s) {
    LETTURA l;
    l.h = h;
    l.lunghezza = s.a * LUNGREC;
    l.dove = l.inizio = s.da * LUNGREC;
    int64_t k = s.da;
    unsigned char prima[LUNGREC];   // the last well-formed record: order is judged across bad ones
    const unsigned char *ultimo = nullptr;
    int lu[3], lung[3];
    size_t n;
    for (const unsigned char *p; (p = ProssimiRecord(l, n));) {
        for (; n; --n, p += LUNGREC) {
            ++k;
            if (!MisureRecord(p, lung)) {
                Annota(s, STORTO, k, Storto(p, k));
                continue;
            }
            if (ultimo && ConfrontaRecord(ultimo, lu, p, lung) > 0) Annota(s, DISORDINE, k, Disordine(s.k_ultimo, k));
            if (!s.k_primo) memcpy(s.primo, p, LUNGREC), s.k_primo = k;
            ultimo = p, s.k_ultimo = k;
            memcpy(lu, lung, sizeof lu);
        }
        // The next block is read over this one.
        if (ultimo && ultimo != prima) ultimo = static_cast<const unsigned char *>(memcpy(prima, ultimo, LUNGREC));
    }
    if (ultimo) memcpy(s.ultimo, ultimo, LUNGREC);
    s.errore = l.errore, s.err = errno;
}

}  // namespace

int ControlloInParti(int parti, int64_t minimo) {
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int64_t tanti = l.lunghezza / LUNGREC;
    int64_t m = std::max<int64_t>(1, std::min<int64_t>(parti, tanti / std::max<int64_t>(minimo, 1)));
    std::vector<PARTE> pezzi(static_cast<size_t>(m));
    for (int64_t i = 0; i < m; ++i) pezzi[i].da = tanti * i / m, pezzi[i].a = tanti * (i + 1) / m;
    {
        std::vector<std::jthread> fili;
        size_t avviati = 1;
        try {
            for (; avviati < pezzi.size(); ++avviati) fili.emplace_back(GiudicaParte, l.h, std::ref(pezzi[avviati]));
        } catch (const std::system_error &) {
            // No more threads to be had: the ranges left are read here.
        }
        GiudicaParte(l.h, pezzi[0]);
        for (size_t i = avviati; i < pezzi.size(); ++i) GiudicaParte(l.h, pezzi[i]);
    }
    // The findings in file order, as one reading from front to back tells
    // them: a range's first well-formed record follows the last one before it.
    int64_t k = 0, storti = 0, disordinati = 0, detti[2] = {0, 0};
    const PARTE *prec = nullptr;   // the last range that holds a well-formed record
    int errore = 0;
    for (const PARTE &s : pezzi) {
        std::vector<FATTO> fatti;
        fatti.reserve(s.fatti.size() + 1);
        int confine = 0;
        if (prec && s.k_primo) {
            int la[3], lb[3];
            confine = MisureRecord(prec->ultimo, la) && MisureRecord(s.primo, lb) &&
                      ConfrontaRecord(prec->ultimo, la, s.primo, lb) > 0;
        }
        for (const FATTO &f : s.fatti) {
            if (confine && f.k > s.k_primo) fatti.push_back({s.k_primo, DISORDINE, Disordine(prec->k_ultimo, s.k_primo)}), confine = 0;
            fatti.push_back(f);
        }
        if (confine) fatti.push_back({s.k_primo, DISORDINE, Disordine(prec->k_ultimo, s.k_primo)});
        for (const FATTO &f : fatti)
            if (++detti[f.tipo] <= MOSTRATI) fputs(f.riga.c_str(), stdout);
        storti += s.storti;
        disordinati += s.disordinati + (fatti.size() > s.fatti.size());
        if (s.errore) {
            errore = 1, errno = s.err;
            break;
        }
        k = s.a;
        if (s.k_primo) prec = &s;
    }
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
    if (storti) printf("record non ben formati: %lld\n", static_cast<long long>(storti));
    if (disordinati) printf("coppie fuori ordine: %lld\n", static_cast<long long>(disordinati));
    if (oltre) printf("record oltre il limite di %lld: %lld\n", static_cast<long long>(MAXBLOCCHI - 1), static_cast<long long>(oltre));
    int sano = coda.empty() && !storti && !disordinati && !oltre;
    printf(sano ? "il file è sano\n" : "il file non è sano (karnelio --repair)\n");
    return sano ? 0 : 1;
}

int Controllo() {
    // A range is worth a thread from a few megabytes on. At a million records
    // two ranges still take about twice a plain reading, four about as long
    // as it; each range holds a block of a megabyte.
    unsigned cpu = std::thread::hardware_concurrency();
    return ControlloInParti(static_cast<int>(std::min(4u, std::max(1u, cpu))), 1 << 17);
}

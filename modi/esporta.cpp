// --export: every record, in file order, as vCard or CSV, to standard output,
// a FIFO or a device, or atomically to a file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "modi/modi.h"
#include "scambio/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Where the export goes: a regular file (or none yet) is replaced whole; a
// FIFO or a character device is written in place, as standard output is,
// for replacing it would put a plain file where a device or a pipe stood.
// -1 with a message when it cannot be written at all: one of the
// program's own files (writing over it would destroy it), a directory, or
// anything else.
enum { U_SOSTITUISCI, U_FLUSSO };
// modo receives the mode a replacement takes: the old file's, so that a
// private export does not come back readable by all.
int Uscita(const char *uscita, mode_t &modo) {
    struct stat st;
    int c = DiscoIdentita(uscita, &st), proprio = c < 0 ? -1 : FileDelProgramma(uscita, c ? &st : nullptr);
    if (proprio < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", uscita, strerror(errno));
        return -1;
    }
    if (proprio) {
        fprintf(stderr, "karnelio: %s: è un file del programma, non lo sovrascrivo\n", uscita);
        return -1;
    }
    modo = c && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
    if (!c || S_ISREG(st.st_mode)) return U_SOSTITUISCI;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return U_FLUSSO;
    if (S_ISDIR(st.st_mode)) fprintf(stderr, "karnelio: %s: è una cartella, non un file\n", uscita);
    else fprintf(stderr, "karnelio: %s: non è un file regolare, una FIFO o un dispositivo a caratteri\n", uscita);
    return -1;
}

// The FIFO or device at uscita opened for writing; -1 with a message.
int ApriFlusso(const char *uscita) {
    int h = DiscoApriFlussoUscita(uscita);
    if (h < 0) {
        if (errno == ENXIO) fprintf(stderr, "karnelio: %s: nessun processo legge dalla FIFO\n", uscita);
        else fprintf(stderr, "karnelio: %s: %s\n", uscita, strerror(errno));
        return -1;
    }
    // What was looked at by name may have been swapped since: a plain file
    // is never written in place.
    struct stat st;
    int ok = DiscoStat(h, &st);
    if (!ok || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        if (ok) fprintf(stderr, "karnelio: %s: è cambiato mentre lo aprivo\n", uscita);
        else fprintf(stderr, "karnelio: %s: %s\n", uscita, strerror(errno));
        DiscoChiudi(h);
        return -1;
    }
    return h;
}

// The UTF-8 of each byte as a field shows it, taken once from the general
// conversion, for every way the writers put a byte down.
struct GLIFI {
    uint32_t testo[256], csv[256], vcard[256];   // the bytes, the first in the lowest
    unsigned char n_testo[256], n_csv[256], n_vcard[256];
    unsigned char virgolette[256];               // 1: the CSV field is quoted
};

const GLIFI &Glifi() {
    static const GLIFI g = [] {
        GLIFI t{};
        auto metti = [](const std::string &u, uint32_t &c, unsigned char &n) {
            c = 0;
            memcpy(&c, u.data(), std::min<size_t>(u.size(), 4));
            n = static_cast<unsigned char>(u.size());
        };
        for (int b = 1; b < 256; ++b) {
            // A letter after it keeps a trailing filler from being dropped.
            const char campo[3] = {static_cast<char>(b), 'A', 0};
            std::string u = CampoInUtf8(campo);
            u.pop_back();
            metti(u, t.testo[b], t.n_testo[b]);
            metti(b == '"' ? "\"\"" : u, t.csv[b], t.n_csv[b]);
            metti(b == '\\' || b == ',' || b == ';' ? "\\" + u : u, t.vcard[b], t.n_vcard[b]);
            t.virgolette[b] = b == ',' || b == '"';
        }
        return t;
    }();
    return g;
}

// Trailing blanks are not shown.
int Mostrato(const unsigned char *campo, int l) {
    while (l > 0 && (campo[l - 1] == FILLER || campo[l - 1] == ' ')) --l;
    return l;
}

// Each glyph stored as four bytes at once, o advanced by its length: o has
// room for three bytes more than the text takes.
char *Glifo(const uint32_t *codice, const unsigned char *lunghezza, const unsigned char *t, int l, char *o) {
    for (int i = 0; i < l; ++i) {
        memcpy(o, &codice[t[i]], 4);
        o += lunghezza[t[i]];
    }
    return o;
}

char *Letterale(const char *s, size_t n, char *o) {
    memcpy(o, s, n);
    return o + n;
}

template <size_t N>
char *Letterale(const char (&s)[N], char *o) {
    return Letterale(s, N - 1, o);
}

// A field of the record: where its text starts in it, and its length.
struct CAMPO {
    int inizio, l;
};

struct RECORD {
    unsigned char copia[80];            // the record's 57 bytes; each field readable 32 bytes on
    uint64_t semplici, filler, spazi;   // bits of the bytes copied as they are; of the filler; of the spaces
    const unsigned char *Testo(CAMPO c) const { return copia + c.inizio; }
};

// Most texts are printable ASCII and filler, each byte one character: such a
// text is copied 16 bytes at a time from the record, the filler turned into
// spaces. The record's 57 bytes at p into r, with one bit for each that
// stands so for itself, with no escape in the format; and one for each
// filler byte, each space. The copy is made of the very loads the masks
// take, so that reading it back waits on no narrower store.
void Semplici(const unsigned char *p, int vcard, RECORD &r) {
#ifdef __SSE2__
    r.semplici = r.filler = r.spazi = 0;
    for (int i = 0; i < 4; ++i) {
        int da = i < 3 ? 16 * i : LUNGREC - 16;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + da));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r.copia + da), v);
        __m128i ff = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(FILLER)));
        __m128i speciale = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
        if (vcard)
            speciale = _mm_or_si128(speciale, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        else
            speciale = _mm_or_si128(speciale, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        __m128i buono = _mm_or_si128(_mm_andnot_si128(speciale, _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F))), ff);
        __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        r.semplici |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(buono))) << da;
        r.filler |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(ff))) << da;
        r.spazi |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(sp))) << da;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r.copia + LUNGREC), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r.copia + sizeof r.copia - 16), _mm_setzero_si128());
#else
    (void)vcard;
    memset(r.copia, 0, sizeof r.copia);
    memcpy(r.copia, p, LUNGREC);
    r.semplici = r.filler = r.spazi = 0;
#endif
}

// The usual record, well formed with every field's text copied as it is, is
// known from the masks the copy needs anyway; 0 sends any other record the
// general way, where it is judged (and may be well formed all the same).
int Comune(const RECORD &r, int l[3]) {
    uint64_t fine = ~r.semplici | r.spazi, attesi = uint64_t{1} << (LUNGREC - 1);
    for (int k = 0; k < 3; ++k) {
        int s = INIZIO_CAMPO[k], w = LARGHEZZA[k];
        int n = __builtin_ctzll((fine >> s) | (uint64_t{1} << 63));
        if (n == 0 || n > w || r.copia[s + n] != '\r' || r.copia[s + n + 1] != '\n') return 0;
        uint64_t t = ((uint64_t{1} << n) - 1) << s;
        if ((r.filler & t) == t && n != w) return 0;   // a blank field is always the full run
        attesi |= ((uint64_t{1} << (w - n)) - 1) << (s + n + 2);
        l[k] = n;
    }
    return (r.spazi & ((uint64_t{1} << LUNGREC) - 1)) == attesi;
}

// The field without its trailing blanks. No field holds a space: the
// reading of a record splits its fields at white space.
CAMPO Mostrato(const RECORD &r, CAMPO c) {
#ifdef __SSE2__
    uint64_t pieni = ~r.filler & (((uint64_t{1} << c.l) - 1) << c.inizio);
    return {c.inizio, pieni ? 64 - __builtin_clzll(pieni) - c.inizio : 0};
#else
    return {c.inizio, Mostrato(r.Testo(c), c.l)};
#endif
}

int Copiato(const RECORD &r, CAMPO c, char *&o) {
    uint64_t campo = (uint64_t{1} << c.l) - 1;
    if (~(r.semplici >> c.inizio) & campo) return 0;
    memcpy(o, r.copia + c.inizio, 32);
#ifdef __SSE2__
    if ((r.filler >> c.inizio) & campo)
        for (int i = 0; i < 2; ++i) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + 16 * i));
            __m128i ff = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(FILLER)));
            v = _mm_sub_epi8(v, _mm_and_si128(ff, _mm_set1_epi8(static_cast<char>(FILLER - ' '))));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * i), v);
        }
#endif
    o += c.l;
    return 1;
}

// The field's glyphs one by one, quoted where it holds a comma or a quote.
char *CampoCsvPerGlifi(const unsigned char *t, int l, char *o) {
    const GLIFI &g = Glifi();
    int quota = 0;
    for (int i = 0; i < l; ++i) quota |= g.virgolette[t[i]];
    l = Mostrato(t, l);
    if (!quota) return Glifo(g.testo, g.n_testo, t, l, o);
    *o++ = '"';
    o = Glifo(g.csv, g.n_csv, t, l, o);
    *o++ = '"';
    return o;
}

// The line from da to o, folded at 75 octets (continued after CRLF and a
// space, a UTF-8 character never split), and ended.
char *Piegata(char *da, char *o) {
    if (o - da > 75) {
        char riga[1024];
        size_t n = static_cast<size_t>(o - da);
        memcpy(riga, da, n);
        o = da;
        size_t colonna = 0;
        for (size_t i = 0; i < n;) {
            unsigned char c = static_cast<unsigned char>(riga[i]);
            size_t l = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (colonna + l > 75) {
                o = Letterale("\r\n ", o);
                colonna = 1;
            }
            o = Letterale(riga + i, l, o);
            colonna += l;
            i += l;
        }
    }
    return Letterale("\r\n", o);
}

char *CampoVcardPerGlifi(const unsigned char *t, int l, char *o) {
    const GLIFI &g = Glifi();
    return Glifo(g.vcard, g.n_vcard, t, l, o);
}

char *CampoVcard(const RECORD &r, CAMPO c, char *o) {
    if (Copiato(r, c, o)) return o;
    return CampoVcardPerGlifi(r.Testo(c), c.l, o);
}

constexpr int64_t PER = (1 << 19) / LUNGREC;   // records of a block of the export

struct BLOCCO {
    std::vector<unsigned char> dentro;
    std::vector<char> fuori;
    size_t n = 0;           // bytes of fuori made
    int errore = 0;         // errno of a read that failed
    int esaurita = 0;       // memory ran out while a thread made it
    int64_t indice = -1;    // the block it holds, made; -1: free
};

// The quanti records from record da on, read and made into text in b.
void Fai(int h, int64_t da, int64_t quanti, int vcard, BLOCCO &b) {
    b.dentro.resize(static_cast<size_t>(quanti * LUNGREC));
    b.n = 0, b.errore = 0;
    errno = 0;
    if (DiscoLeggi(h, b.dentro.data(), b.dentro.size(), da * LUNGREC) != quanti * LUNGREC) {
        b.errore = errno ? errno : EIO;
        return;
    }
    for (int64_t i = 0; i < quanti; ++i) {
        if (b.fuori.size() - b.n < USCITA_RECORD) b.fuori.resize(b.fuori.size() + (1 << 19));
        b.n = static_cast<size_t>(RecordInUscita(b.dentro.data() + i * LUNGREC, vcard, b.fuori.data() + b.n) - b.fuori.data());
    }
}

// The slots the threads make blocks in and the writer takes them from.
struct CODA {
    explicit CODA(int n) : posti(static_cast<size_t>(n)) {}
    int64_t Posti() const { return static_cast<int64_t>(posti.size()); }
    // A thread's wait for its slot to be written; 0 when the export stops.
    int Libero(BLOCCO &b) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return fermo || b.indice < 0; });
        return !fermo;
    }
    void Pronto(BLOCCO &b, int64_t i) {
        {
            std::lock_guard<std::mutex> g(m);
            b.indice = i;
        }
        cv.notify_all();
    }
    void Atteso(BLOCCO &b, int64_t i) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return b.indice == i; });
    }
    void Scritto(BLOCCO &b) {
        {
            std::lock_guard<std::mutex> g(m);
            b.indice = -1;
        }
        cv.notify_all();
    }
    void Ferma() {
        {
            std::lock_guard<std::mutex> g(m);
            fermo = 1;
        }
        cv.notify_all();
    }
    std::vector<BLOCCO> posti;
    std::mutex m;
    std::condition_variable cv;
    int fermo = 0;
};

}  // namespace

char *RecordInUscita(const unsigned char *p, int vcard, char *o) {
    RECORD r;
    Semplici(p, vcard, r);
    int l[3];
    if (!Comune(r, l) && !MisureRecord(p, l)) {
        // A record out of its layout is still exported as the screens read it.
        DATI d;
        memset(&d, 0, sizeof d);
        LeggiBloccoMemoria(p, LUNGREC, &d);
        const char *campi[3] = {d.FIELD1, d.FIELD2, d.FIELD3};
        unsigned char letto[LUNGREC] = {};
        for (int k = 0; k < 3; ++k) {
            l[k] = static_cast<int>(strlen(campi[k]));
            memcpy(letto + INIZIO_CAMPO[k], campi[k], static_cast<size_t>(l[k]));
        }
        Semplici(letto, vcard, r);
    }
    CAMPO c[3] = {{INIZIO_CAMPO[0], l[0]}, {INIZIO_CAMPO[1], l[1]}, {INIZIO_CAMPO[2], l[2]}};
    if (!vcard) {
        for (int k = 0; k < 3; ++k) {
            if (k) *o++ = ',';
            if (!Copiato(r, Mostrato(r, c[k]), o)) o = CampoCsvPerGlifi(r.Testo(c[k]), c[k].l, o);
        }
        return Letterale("\r\n", o);
    }
    for (auto &x : c) x = Mostrato(r, x);
    o = Letterale("BEGIN:VCARD\r\nVERSION:3.0\r\nN:", o);
    char *da = o - 2;
    o = CampoVcard(r, c[0], o);
    *o++ = ';';
    o = CampoVcard(r, c[1], o);
    o = Piegata(da, Letterale(";;;", o));
    da = o;
    o = CampoVcard(r, c[1], Letterale("FN:", o));
    if (c[0].l) {
        if (c[1].l) *o++ = ' ';
        o = CampoVcard(r, c[0], o);
    }
    o = Piegata(da, o);
    if (c[2].l) {
        da = o;
        o = Piegata(da, CampoVcard(r, c[2], Letterale("TEL:", o)));
    }
    return Letterale("END:VCARD\r\n", o);
}

int Esporta(const char *formato, const char *uscita) {
    mode_t permessi = 0644;
    int modo = uscita ? Uscita(uscita, permessi) : U_FLUSSO;
    if (modo < 0) return 1;
    const int sostituisci = modo == U_SOSTITUISCI;
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int flusso = 1;   // standard output
    if (uscita && !sostituisci && (flusso = ApriFlusso(uscita)) < 0) {
        ChiudiLettura(l);
        return 1;
    }
    int vcard = strcmp(formato, "vcard") == 0;
    Sostituzione s;
    int ok = !sostituisci || DiscoInizia(s, uscita, nullptr, permessi);
    long record = 0;
    fflush(stdout);
    auto Scrivi = [&](const char *p, size_t n) {
        if (ok && n) ok = sostituisci ? DiscoAggiungi(s, p, n) : DiscoScriviFlusso(flusso, p, n);
    };
    if (!vcard) Scrivi(INTESTAZIONE_CSV, strlen(INTESTAZIONE_CSV));
    // Blocks of records read and made into text by a few threads, each
    // block i by thread i % fili into its slot i % posti, while this one
    // writes them out in file order: no thread waits on the others except
    // for a slot to be written or a block to be made.
    const int64_t totale = l.lunghezza / LUNGREC, blocchi = (totale + PER - 1) / PER;
    const int fili = static_cast<int>(std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, std::min<int64_t>(4, std::max<int64_t>(blocchi, 1))));
    CODA banco(2 * fili);
    PreparaTesto();
    auto Lavora = [&](int f) {
        for (int64_t i = f; i < blocchi; i += fili) {
            BLOCCO &b = banco.posti[static_cast<size_t>(i % banco.Posti())];
            if (!banco.Libero(b)) return;
            int64_t da = i * PER, quanti = std::min(PER, totale - da);
            // Thrown on this thread it would end the program: the writer throws it instead.
            b.esaurita = 0;
            try {
                Fai(l.h, da, quanti, vcard, b);
            } catch (const std::bad_alloc &) {
                b.esaurita = 1;
            }
            banco.Pronto(b, i);
        }
    };
    std::vector<std::thread> lavoratori;
    try {
        for (int f = 0; f < fili; ++f) lavoratori.emplace_back(Lavora, f);
    } catch (const std::exception &) {
        // No thread (or no room for one) to be had: the blocks not taken are made here, in turn.
        banco.Ferma();
        for (auto &t : lavoratori) t.join();
        lavoratori.clear();
    }
    int esaurita = 0;
    for (int64_t i = 0; ok && i < blocchi; ++i) {
        BLOCCO &b = banco.posti[static_cast<size_t>(i % banco.Posti())];
        if (lavoratori.empty()) Fai(l.h, i * PER, std::min(PER, totale - i * PER), vcard, b);
        else banco.Atteso(b, i);
        if ((esaurita = b.esaurita)) break;
        if (b.errore) {
            l.errore = 1, errno = b.errore;
            ok = 0;
            break;
        }
        Scrivi(b.fuori.data(), b.n);
        record += static_cast<long>(std::min(PER, totale - i * PER));
        if (!lavoratori.empty()) banco.Scritto(b);
    }
    int e = errno;
    banco.Ferma();
    for (auto &t : lavoratori) t.join();
    if (esaurita) throw std::bad_alloc();   // the output's temporary file goes with s
    errno = e;
    int errno_lettura = l.errore ? errno : 0;
    int coda = static_cast<int>(l.lunghezza % LUNGREC);
    ChiudiLettura(l);
    if (ok && l.errore) ok = 0;
    if (ok && sostituisci) ok = DiscoCompleta(s, nullptr);
    if (uscita && !sostituisci) {
        e = errno;
        // A device may tell of a failed write only when it is closed.
        if (!DiscoChiudi(flusso) && ok) ok = 0, e = errno;
        errno = e;
    }
    if (!ok) {
        e = errno;
        if (sostituisci) DiscoAnnulla(s);
        if (errno_lettura) fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno_lettura));
        else fprintf(stderr, "karnelio: %s: %s\n", uscita ? uscita : "standard output", strerror(e));
        return 1;
    }
    if (coda) fprintf(stderr, "karnelio: %s: gli ultimi %d byte non sono un record intero e non sono esportati (karnelio --check)\n", NOME_DATI, coda);
    fprintf(stderr, "karnelio: %ld contatti esportati\n", record);
    return 0;
}

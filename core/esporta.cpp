// --export: every record, in file order, as vCard or CSV, to standard output
// or atomically to a file.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Writing over one of the program's own files would destroy it.
int NomeDelProgramma(const char *uscita) {
    for (const char *n : {NOME_DATI, NOME_OPT, NOME_TMP, NOME_BAK, NOME_SCARTI, NOME_ORIG}) {
        std::error_code ec;
        if (std::filesystem::equivalent(uscita, n, ec)) return 1;
    }
    return 0;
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

// Most texts are printable ASCII and filler, each byte one character: then
// the text is copied 16 bytes at a time, the filler turned into a space. 0
// when a byte needs its glyph or, in the format, an escape; t is readable
// for 32 bytes, o writable for as many.
int Copiato(const unsigned char *t, int l, int vcard, char *&o) {
#ifdef __SSE2__
    uint32_t buoni = 0;
    __m128i v[2];
    for (int i = 0; i < 2; ++i) {
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 16 * i));
        __m128i ff = _mm_cmpeq_epi8(v[i], _mm_set1_epi8(static_cast<char>(FILLER)));
        __m128i speciale = _mm_or_si128(_mm_cmpeq_epi8(v[i], _mm_set1_epi8(0x7F)), _mm_cmpeq_epi8(v[i], _mm_set1_epi8(',')));
        if (vcard)
            speciale = _mm_or_si128(speciale, _mm_or_si128(_mm_cmpeq_epi8(v[i], _mm_set1_epi8(';')),
                                                           _mm_cmpeq_epi8(v[i], _mm_set1_epi8('\\'))));
        else
            speciale = _mm_or_si128(speciale, _mm_cmpeq_epi8(v[i], _mm_set1_epi8('"')));
        __m128i buono = _mm_or_si128(_mm_andnot_si128(speciale, _mm_cmpgt_epi8(v[i], _mm_set1_epi8(0x1F))), ff);
        buoni |= static_cast<uint32_t>(static_cast<uint16_t>(_mm_movemask_epi8(buono))) << (16 * i);
        v[i] = _mm_sub_epi8(v[i], _mm_and_si128(ff, _mm_set1_epi8(static_cast<char>(FILLER - ' '))));
    }
    if (~buoni & ((uint32_t{1} << l) - 1)) return 0;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), v[1]);
    o += l;
    return 1;
#else
    (void)t, (void)l, (void)vcard, (void)o;
    return 0;
#endif
}

char *CampoCsv(const unsigned char *t, int l, char *o) {
    const GLIFI &g = Glifi();
    if (Copiato(t, Mostrato(t, l), 0, o)) return o;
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

char *CampoVcard(const unsigned char *t, int l, char *o) {
    const GLIFI &g = Glifi();
    if (Copiato(t, l, 1, o)) return o;
    return Glifo(g.vcard, g.n_vcard, t, l, o);
}

}  // namespace

char *RecordInUscita(const unsigned char *p, int vcard, char *o) {
    // The fields where each is readable 32 bytes on.
    unsigned char copia[INIZIO_CAMPO[2] + 32] = {};
    const unsigned char *t[3] = {copia, copia + INIZIO_CAMPO[1], copia + INIZIO_CAMPO[2]};
    int l[3];
    if (MisureRecord(p, l)) {
        memcpy(copia, p, LUNGREC);
    } else {
        // A record out of its layout is still exported as the screens read it.
        DATI r;
        memset(&r, 0, sizeof r);
        LeggiBloccoMemoria(p, LUNGREC, &r);
        const char *campi[3] = {r.FIELD1, r.FIELD2, r.FIELD3};
        for (int k = 0; k < 3; ++k) {
            l[k] = static_cast<int>(strlen(campi[k]));
            memcpy(copia + INIZIO_CAMPO[k], campi[k], static_cast<size_t>(l[k]));
        }
    }
    if (!vcard) {
        o = CampoCsv(t[0], l[0], o);
        *o++ = ',';
        o = CampoCsv(t[1], l[1], o);
        *o++ = ',';
        o = CampoCsv(t[2], l[2], o);
        return Letterale("\r\n", o);
    }
    for (int k = 0; k < 3; ++k) l[k] = Mostrato(t[k], l[k]);
    o = Letterale("BEGIN:VCARD\r\nVERSION:3.0\r\nN:", o);
    char *da = o - 2;
    o = CampoVcard(t[0], l[0], o);
    *o++ = ';';
    o = CampoVcard(t[1], l[1], o);
    o = Piegata(da, Letterale(";;;", o));
    da = o;
    o = CampoVcard(t[1], l[1], Letterale("FN:", o));
    if (l[0]) {
        if (l[1]) *o++ = ' ';
        o = CampoVcard(t[0], l[0], o);
    }
    o = Piegata(da, o);
    if (l[2]) {
        da = o;
        o = Piegata(da, CampoVcard(t[2], l[2], Letterale("TEL:", o)));
    }
    return Letterale("END:VCARD\r\n", o);
}

int Esporta(const char *formato, const char *uscita) {
    if (uscita && NomeDelProgramma(uscita)) {
        fprintf(stderr, "karnelio: %s: è un file del programma, non lo sovrascrivo\n", uscita);
        return 1;
    }
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int vcard = strcmp(formato, "vcard") == 0;
    Sostituzione s;
    int ok = !uscita || DiscoInizia(s, uscita, nullptr, 0644);
    constexpr size_t PIENO = 1 << 20;
    std::unique_ptr<char[]> buf(new char[PIENO + USCITA_RECORD]);
    char *o = vcard ? buf.get() : Letterale(INTESTAZIONE_CSV, strlen(INTESTAZIONE_CSV), buf.get());
    long record = 0;
    auto Svuota = [&]() {
        size_t n = static_cast<size_t>(o - buf.get());
        if (!ok || !n) return;
        ok = uscita ? DiscoAggiungi(s, buf.get(), n) : fwrite(buf.get(), 1, n, stdout) == n;
        o = buf.get();
    };
    while (ok) {
        const unsigned char *p = ProssimoRecord(l);
        if (!p) break;
        o = RecordInUscita(p, vcard, o);
        ++record;
        if (static_cast<size_t>(o - buf.get()) >= PIENO) Svuota();
    }
    Svuota();
    int errno_lettura = l.errore ? errno : 0;
    int coda = static_cast<int>(l.lunghezza % LUNGREC);
    ChiudiLettura(l);
    if (ok && l.errore) ok = 0;
    if (ok && uscita) ok = DiscoCompleta(s, nullptr);
    if (ok && !uscita) ok = fflush(stdout) == 0 && !ferror(stdout);
    if (!ok) {
        if (uscita) DiscoAnnulla(s);
        if (errno_lettura) fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno_lettura));
        else fprintf(stderr, "karnelio: %s: %s\n", uscita ? uscita : "standard output", strerror(errno));
        return 1;
    }
    if (coda) fprintf(stderr, "karnelio: %s: gli ultimi %d byte non sono un record intero e non sono esportati (karnelio --check)\n", NOME_DATI, coda);
    fprintf(stderr, "karnelio: %ld contatti esportati\n", record);
    return 0;
}

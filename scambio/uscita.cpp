// The writers of --export: a record's 57 bytes as the text the screen shows,
// in vCard or CSV, with the common case (printable ASCII and filler) copied
// whole.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scambio/scambio.h"
#include "store/interno.h"

namespace {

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

}  // namespace

char *RecordInUscita(const unsigned char *p, int vcard, char *o) {
    RECORD r;
    Semplici(p, vcard, r);
    int l[3];
    if (!MisureRecord(p, l)) {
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

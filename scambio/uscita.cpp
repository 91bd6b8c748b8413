// The writers of --export: a record's 57 bytes as the text the screen shows,
// in vCard or CSV, with the common case (printable ASCII and filler) copied
// whole.
#include <algorithm>
#include <array>
#include <cstring>

#include "console/cp437.h"
#include "scambio/scambio.h"
#include "store/interno.h"

namespace {

// What the formats do to a byte beside writing its glyph: CSV quotes a field
// that holds a comma or a quote, and doubles the quote; vCard puts a
// backslash before a comma, a semicolon or a backslash.
constexpr unsigned char VIRGOLETTE = 1, RADDOPPIA = 2, BARRA = 4;

constexpr std::array<unsigned char, 256> SEGNI = [] {
    std::array<unsigned char, 256> t{};
    t[','] = VIRGOLETTE | BARRA, t['"'] = VIRGOLETTE | RADDOPPIA, t[';'] = BARRA, t['\\'] = BARRA;
    return t;
}();

// Trailing blanks are not shown.
int Mostrato(const unsigned char *campo, int l) {
    while (l > 0 && (campo[l - 1] == FILLER || campo[l - 1] == ' ')) --l;
    return l;
}

// Each glyph stored as four bytes at once, o advanced by its length, after
// prima where the byte has the sign segno: o has room for three bytes more
// than the text takes.
char *Glifi(const unsigned char *t, int l, unsigned char segno, char prima, char *o) {
    for (int i = 0; i < l; ++i) {
        if (SEGNI[t[i]] & segno) *o++ = prima;
        const cp437::UTF8 &g = cp437::UTF8_TESTO[t[i]];
        memcpy(o, g.b, 4);
        o += g.n;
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

// Positions within a field, as bytes, so that the masks of its first l
// bytes are made in whole vectors.
constexpr std::array<unsigned char, 32> INDICE = [] {
    std::array<unsigned char, 32> t{};
    for (int i = 0; i < 32; ++i) t[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    return t;
}();

// Most texts are printable ASCII and filler, each byte one character: such a
// text is copied whole, the filler turned into spaces.
struct MOSTRATO {
    int l;          // bytes shown: trailing filler is not (no text holds a space)
    int semplice;   // each stands for itself, with no escape in the format
};

// Field K's first l bytes in the record at p: what of them is shown, and
// whether a copy is the text; the copy (the filler as spaces) at o, the
// field's whole width and beyond. One loop of a fixed count over whole
// vectors of the record's bytes, from where the field begins or, for the
// last, as near as the record's end lets.
template <int K, int VCARD>
[[gnu::always_inline]] inline MOSTRATO Copia(const unsigned char *__restrict p, int l, char *__restrict o) {
    constexpr int N = INIZIO_CAMPO[K] + 32 <= LUNGREC ? 32 : 16, DA = std::min(INIZIO_CAMPO[K], LUNGREC - N),
                  PRIMA = INIZIO_CAMPO[K] - DA;
    static_assert(LARGHEZZA[K] + PRIMA <= N);
    const unsigned char *t = p + DA;
    constexpr unsigned char c1 = VCARD ? ';' : '"', c2 = VCARD ? '\\' : '"';
    const unsigned char n = static_cast<unsigned char>(l);
    unsigned char altro = 0, x[N];
    for (int i = 0; i < N; ++i) {
        // Its place in the field: before it, a place past any length.
        const unsigned char b = t[i], dentro = static_cast<unsigned char>(INDICE[i] - PRIMA) < n, filler = b == FILLER;
        // The signs counted, not tested in turn: a test of each the compiler
        // would make one lookup in a mask of bits, of no vector.
        const unsigned char segni = static_cast<unsigned char>((b == ',') + (b == c1) + (b == c2));
        const unsigned char semplice = filler | ((static_cast<unsigned char>(b - 0x20) < 0x5F) & (segni == 0));
        altro = static_cast<unsigned char>(altro + (dentro & (semplice ^ 1)));
        x[i] = filler ? ' ' : b;
    }
    // Trailing filler is not shown (no text holds a space); seldom any.
    int fine = l;
    while (fine > 0 && t[PRIMA + fine - 1] == FILLER) --fine;
    // Each piece read whole from the loop's stores, so that it is forwarded.
    if constexpr (PRIMA == 0) memcpy(o, x, N);
    else memcpy(o, x + PRIMA, 8), memcpy(o + 8, x + PRIMA + 8, LARGHEZZA[K] - 8);
    return {fine, !altro};
}

// The field's glyphs one by one, quoted where it holds a comma or a quote.
char *CampoCsvPerGlifi(const unsigned char *t, int l, char *o) {
    int quota = 0;
    for (int i = 0; i < l; ++i) quota |= SEGNI[t[i]] & VIRGOLETTE;
    l = Mostrato(t, l);
    if (!quota) return Glifi(t, l, 0, 0, o);
    *o++ = '"';
    o = Glifi(t, l, RADDOPPIA, '"', o);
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

char *CampoVcardPerGlifi(const unsigned char *t, int l, char *o) { return Glifi(t, l, BARRA, '\\', o); }

template <int K>
char *CampoCsv(const unsigned char *p, int l, char *o) {
    MOSTRATO m = Copia<K, 0>(p, l, o);
    return m.semplice ? o + m.l : CampoCsvPerGlifi(p + INIZIO_CAMPO[K], l, o);
}

// The three fields of a record as vCard shows them, each made once and
// written where the card needs it.
struct CAMPI {
    const unsigned char *p;
    MOSTRATO m[3];
    char copia[3][32];
    char *Scrivi(int k, char *o) const {
        if (!m[k].semplice) return CampoVcardPerGlifi(p + INIZIO_CAMPO[k], m[k].l, o);
        memcpy(o, copia[k], sizeof copia[k]);
        return o + m[k].l;
    }
};

}  // namespace

const char *const INTESTAZIONE_CSV = "Cognome,Nome,Telefono\r\n";

char *RecordInUscita(const unsigned char *p, int vcard, char *o) {
    int l[3];
    unsigned char letto[LUNGREC];
    if (!MisureRecord(p, l)) {
        // A record out of its layout is still exported as the screens read
        // it: its fields as they read them, each where its area begins.
        DATI d;
        memset(&d, 0, sizeof d);
        LeggiBloccoMemoria(p, LUNGREC, &d);
        const char *campi[3] = {d.FIELD1, d.FIELD2, d.FIELD3};
        memset(letto, 0, sizeof letto);
        for (int k = 0; k < 3; ++k) {
            l[k] = static_cast<int>(strlen(campi[k]));
            memcpy(letto + INIZIO_CAMPO[k], campi[k], static_cast<size_t>(l[k]));
        }
        p = letto;
    }
    if (!vcard) {
        o = CampoCsv<0>(p, l[0], o);
        *o++ = ',';
        o = CampoCsv<1>(p, l[1], o);
        *o++ = ',';
        o = CampoCsv<2>(p, l[2], o);
        return Letterale("\r\n", o);
    }
    CAMPI c;
    c.p = p;
    c.m[0] = Copia<0, 1>(p, l[0], c.copia[0]);
    c.m[1] = Copia<1, 1>(p, l[1], c.copia[1]);
    c.m[2] = Copia<2, 1>(p, l[2], c.copia[2]);
    o = Letterale("BEGIN:VCARD\r\nVERSION:3.0\r\nN:", o);
    char *da = o - 2;
    o = c.Scrivi(0, o);
    *o++ = ';';
    o = c.Scrivi(1, o);
    o = Piegata(da, Letterale(";;;", o));
    da = o;
    o = c.Scrivi(1, Letterale("FN:", o));
    if (c.m[0].l) {
        if (c.m[1].l) *o++ = ' ';
        o = c.Scrivi(0, o);
    }
    o = Piegata(da, o);
    if (c.m[2].l) {
        da = o;
        o = Piegata(da, c.Scrivi(2, Letterale("TEL:", o)));
    }
    return Letterale("END:VCARD\r\n", o);
}

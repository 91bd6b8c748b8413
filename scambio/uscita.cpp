// The writers of --export: a record's 57 bytes as the text the screen shows,
// in vCard or CSV, with the common case (printable ASCII and filler) copied
// whole.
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
// text is copied whole from the record, the filler turned into spaces. The
// record's 57 bytes at p into r, with one bit for each that stands so for
// itself, with no escape in the format; and one for each filler byte, each
// space.
void Semplici(const unsigned char *__restrict p, int vcard, RECORD &__restrict r) {
    // Byte by byte, in a loop of comparisons the compiler makes whole vector
    // operations of (its last 16 bytes again from 41, overlapping): the copy,
    // and in k a bit for each mask, 1 simple, 2 filler, 4 space. Then eight
    // bytes of k at a time into eight bits of each mask. Simple: printable
    // ASCII but the bytes SEGNI gives a sign in the format, or the filler.
    const unsigned char c1 = vcard ? ';' : '"', c2 = vcard ? '\\' : '"';
    unsigned char k[64];
    auto Segni = [&](unsigned char b) {
        unsigned char f = b == FILLER;
        unsigned char s = (static_cast<unsigned char>(b - 0x20) < 0x5F) & (b != ',') & (b != c1) & (b != c2);
        return static_cast<unsigned char>((s | f) | (f << 1) | ((b == ' ') << 2));
    };
    for (int i = 0; i < 48; ++i) r.copia[i] = p[i], k[i] = Segni(p[i]);
    for (int i = LUNGREC - 16; i < LUNGREC; ++i) r.copia[i] = p[i], k[i] = Segni(p[i]);
    memset(r.copia + LUNGREC, 0, sizeof r.copia - LUNGREC);
    constexpr uint64_t UNI = 0x0101010101010101;
    uint64_t s = 0, f = 0, sp = 0;
    // Each word read whole from one of the loop's stores, so that it is
    // forwarded and not waited for: 0 to 39, 40 alone, 41 to 56.
    auto Otto = [&](int da) {
        uint64_t w;
        memcpy(&w, k + da, 8);
        auto Bit = [](uint64_t x) { return (x * 0x0102040810204080) >> 56; };   // byte j's low bit to bit j
        s |= Bit(w & UNI) << da;
        f |= Bit(w >> 1 & UNI) << da;
        sp |= Bit(w >> 2 & UNI) << da;
    };
    for (int da : {0, 8, 16, 24, 32, LUNGREC - 16, LUNGREC - 8}) Otto(da);
    static_assert(LUNGREC == 57, "the words above");
    s |= static_cast<uint64_t>(k[40] & 1) << 40;
    f |= static_cast<uint64_t>(k[40] >> 1 & 1) << 40;
    sp |= static_cast<uint64_t>(k[40] >> 2 & 1) << 40;
    r.semplici = s, r.filler = f, r.spazi = sp;
}

// The field without its trailing blanks. No field holds a space: the
// reading of a record splits its fields at white space.
CAMPO Mostrato(const RECORD &r, CAMPO c) {
    uint64_t pieni = ~r.filler & (((uint64_t{1} << c.l) - 1) << c.inizio);
    return {c.inizio, pieni ? 64 - __builtin_clzll(pieni) - c.inizio : 0};
}

int Copiato(const RECORD &r, CAMPO c, char *&o) {
    uint64_t campo = (uint64_t{1} << c.l) - 1;
    if (~(r.semplici >> c.inizio) & campo) return 0;
    // Always the same 32 bytes, past the field too, so that the loop is a
    // few whole vector operations.
    const unsigned char *t = r.Testo(c);
    char x[32];
    for (int i = 0; i < 32; ++i) x[i] = static_cast<char>(t[i] == FILLER ? ' ' : t[i]);
    memcpy(o, x, 32);
    o += c.l;
    return 1;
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

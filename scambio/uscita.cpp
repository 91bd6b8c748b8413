// The writers of --export: a record's 57 bytes as the text the screen shows,
// in vCard or CSV, with the common case (printable ASCII and filler) copied
// whole.
#include <nettle/sha1.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "console/cp437.h"
#include "scambio/scambio.h"
#include "store/interno.h"

namespace {

// What the formats do to a byte beside writing its glyph: CSV quotes a field
// that holds its separator (a comma, or for spreadsheets a semicolon) or a
// quote, and doubles the quote; vCard puts a backslash before a comma, a
// semicolon or a backslash.
constexpr unsigned char VIRGOLETTE = 1, RADDOPPIA = 2, BARRA = 4, VIRGOLETTE_PV = 8;

constexpr std::array<unsigned char, 256> SEGNI = [] {
    std::array<unsigned char, 256> t{};
    t[','] = VIRGOLETTE | BARRA, t['"'] = VIRGOLETTE | VIRGOLETTE_PV | RADDOPPIA, t[';'] = BARRA | VIRGOLETTE_PV;
    t['\\'] = BARRA;
    return t;
}();

constexpr char Separatore(int formato) { return formato == U_CSV_EXCEL ? ';' : ','; }

// Trailing blanks are not shown.
int Mostrato(const unsigned char *campo, int l) {
    while (l > 0 && (campo[l - 1] == FILLER || campo[l - 1] == ' ')) --l;
    return l;
}

// Each glyph stored as four bytes at once, o advanced by its length, after
// prima where the byte has the sign segno: o has room for three bytes more
// than the text takes.
char *Glifi(const unsigned char *t, int l, unsigned char segno, char prima, char *o) {
    const std::array<cp437::UTF8, 256> &glifi = Utf8InUscita();
    for (int i = 0; i < l; ++i) {
        if (SEGNI[t[i]] & segno) *o++ = prima;
        const cp437::UTF8 &g = glifi[t[i]];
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
template <int K, int FORMATO>
[[gnu::always_inline]] inline MOSTRATO Copia(const unsigned char *__restrict p, int l, char *__restrict o) {
    constexpr int N = INIZIO_CAMPO[K] + 32 <= LUNGREC ? 32 : 16, DA = std::min(INIZIO_CAMPO[K], LUNGREC - N),
                  PRIMA = INIZIO_CAMPO[K] - DA;
    static_assert(LARGHEZZA[K] + PRIMA <= N);
    const unsigned char *t = p + DA;
    constexpr int VCARD = FORMATO == U_VCARD;
    constexpr unsigned char c0 = VCARD ? ',' : Separatore(FORMATO), c1 = VCARD ? ';' : '"', c2 = VCARD ? '\\' : '"';
    const unsigned char n = static_cast<unsigned char>(l);
    unsigned char altro = 0, x[N];
    for (int i = 0; i < N; ++i) {
        // Its place in the field: before it, a place past any length.
        const unsigned char b = t[i], dentro = static_cast<unsigned char>(INDICE[i] - PRIMA) < n, filler = b == FILLER;
        // The signs counted, not tested in turn: a test of each the compiler
        // would make one lookup in a mask of bits, of no vector.
        const unsigned char segni = static_cast<unsigned char>((b == c0) + (b == c1) + (b == c2));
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

// The field's glyphs one by one, quoted where it holds its separator or a quote.
char *CampoCsvPerGlifi(const unsigned char *t, int l, int formato, char *o) {
    const unsigned char segno = formato == U_CSV_EXCEL ? VIRGOLETTE_PV : VIRGOLETTE;
    int quota = 0;
    for (int i = 0; i < l; ++i) quota |= SEGNI[t[i]] & segno;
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

template <int K, int FORMATO>
char *CampoCsv(const unsigned char *p, int l, char *o) {
    MOSTRATO m = Copia<K, FORMATO>(p, l, o);
    return m.semplice ? o + m.l : CampoCsvPerGlifi(p + INIZIO_CAMPO[K], l, FORMATO, o);
}

template <int FORMATO>
char *RigaCsv(const unsigned char *p, const int l[3], char *o) {
    o = CampoCsv<0, FORMATO>(p, l[0], o);
    *o++ = Separatore(FORMATO);
    o = CampoCsv<1, FORMATO>(p, l[1], o);
    *o++ = Separatore(FORMATO);
    o = CampoCsv<2, FORMATO>(p, l[2], o);
    return Letterale("\r\n", o);
}

// Chosen once for this program: the cards' UIDs are names under it.
constexpr unsigned char SPAZIO_UID[16] = {0xfd, 0xbd, 0x21, 0x5a, 0x1c, 0x20, 0x40, 0x5d,
                                          0x89, 0xd9, 0xf9, 0xaf, 0x6c, 0xae, 0x64, 0x6b};

}  // namespace

char *UidDi(const unsigned char *p, long n, char *o) {
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, sizeof SPAZIO_UID, SPAZIO_UID);
    sha1_update(&c, LUNGREC, p);
    if (n > 1) {
        char cifre[24];
        int k = snprintf(cifre, sizeof cifre, "%ld", n);
        sha1_update(&c, static_cast<size_t>(k), reinterpret_cast<const unsigned char *>(cifre));
    }
    unsigned char h[SHA1_DIGEST_SIZE];
    sha1_digest(&c, sizeof h, h);
    h[6] = static_cast<unsigned char>((h[6] & 0x0F) | 0x50);   // version 5
    h[8] = static_cast<unsigned char>((h[8] & 0x3F) | 0x80);   // the RFC 4122 variant
    static const char CIFRE[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *o++ = '-';
        *o++ = CIFRE[h[i] >> 4], *o++ = CIFRE[h[i] & 15];
    }
    return o;
}

namespace {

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

long IDENTICI::N(const unsigned char *p) {
    constexpr size_t CHIAVE = INIZIO_CAMPO[2];   // the areas of the surname and the first name
    if (!dentro || memcmp(p, primo, CHIAVE) != 0) {
        memcpy(primo, p, LUNGREC);
        dentro = 1;
        if (!conta.empty()) conta.clear();
        return 1;
    }
    if (conta.empty()) conta.emplace(std::string(reinterpret_cast<const char *>(primo), LUNGREC), 1);
    return ++conta[std::string(reinterpret_cast<const char *>(p), LUNGREC)];
}

std::string CampoInVcard(const char *campo) {
    const unsigned char *t = reinterpret_cast<const unsigned char *>(campo);
    int l = Mostrato(t, static_cast<int>(strlen(campo)));
    std::string s(static_cast<size_t>(l) * 5 + 4, '\0');   // a glyph is stored as four bytes, an escape before it
    s.resize(static_cast<size_t>(CampoVcardPerGlifi(t, l, s.data()) - s.data()));
    return s;
}

const char *const INTESTAZIONE_CSV = "Cognome,Nome,Telefono\r\n";

int FormatoUscitaDi(const char *nome) {
    static const char *const NOMI[] = {"csv", "vcard", "csv-excel"};
    for (int f : {U_CSV, U_VCARD, U_CSV_EXCEL})
        if (strcasecmp(nome, NOMI[f]) == 0) return f;
    return -1;
}

const char *Intestazione(int formato) {
    // A spreadsheet takes UTF-8 only after its byte-order mark.
    return formato == U_CSV ? INTESTAZIONE_CSV : formato == U_CSV_EXCEL ? "\xEF\xBB\xBF" "Cognome;Nome;Telefono\r\n" : "";
}

char *RecordInUscita(const unsigned char *p, int formato, long n, char *o) {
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
    const unsigned char *proprio = p;   // the bytes its UID is made of
    if (formato == U_CSV) return RigaCsv<U_CSV>(p, l, o);
    if (formato == U_CSV_EXCEL) return RigaCsv<U_CSV_EXCEL>(p, l, o);
    CAMPI c;
    c.p = p;
    c.m[0] = Copia<0, U_VCARD>(p, l[0], c.copia[0]);
    c.m[1] = Copia<1, U_VCARD>(p, l[1], c.copia[1]);
    c.m[2] = Copia<2, U_VCARD>(p, l[2], c.copia[2]);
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
    // A card without a name is known by its number.
    if (!c.m[0].l && !c.m[1].l) o = c.Scrivi(2, o);
    o = Piegata(da, o);
    if (c.m[2].l) {
        da = o;
        o = Piegata(da, c.Scrivi(2, Letterale("TEL:", o)));
    }
    o = Letterale("\r\n", UidDi(proprio, n, Letterale("UID:", o)));
    return Letterale("END:VCARD\r\n", o);
}

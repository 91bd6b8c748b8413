// Records judged one by one, for the modes that read the whole data file.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// 1 for the bytes a field's text may hold, 2 for the filler among them.
const std::array<unsigned char, 256> CLASSE = [] {
    std::array<unsigned char, 256> c{};
    for (int b = 1; b < 256; ++b) c[static_cast<size_t>(b)] = Spaziatura(static_cast<unsigned char>(b)) ? 0 : 1;
    c[FILLER] = 2;
    return c;
}();
const char SPAZI[20 + 1] = "                    ";

// One field area in either of its two exact forms; its text into campo.
int Area(const unsigned char *p, int w, char *campo) {
    const void *cr = memchr(p, '\r', static_cast<size_t>(w) + 1);
    if (!cr) return 0;
    int l = static_cast<int>(static_cast<const unsigned char *>(cr) - p), tutti = 2;
    for (int i = 0; i < l; ++i) {
        unsigned char k = CLASSE[p[i]];
        if (!k) return 0;
        tutti &= k;
    }
    if (l == 0 || p[l] != '\r' || p[l + 1] != '\n') return 0;
    if (tutti && l != w) return 0;   // a blank field is always the full run
    if (memcmp(p + l + 2, SPAZI, static_cast<size_t>(w - l)) != 0) return 0;
    memcpy(campo, p, static_cast<size_t>(l));
    campo[l] = 0;
    return 1;
}

// Key order of two fields as Compara sees them: the filler read as a space.
int Campo(const char *a, const char *b) {
    auto x = [](char c) { return static_cast<unsigned char>(c) == FILLER ? ' ' : static_cast<unsigned char>(c); };
    for (;; ++a, ++b) {
        int d = x(*a) - x(*b);
        if (d || !*a) return d;
    }
}

}  // namespace

// Well formed: exactly the bytes the program itself writes for what it reads.
int RecordBenFormato(const unsigned char *p, DATI *r) {
    r->FIELD1[0] = r->FIELD2[0] = r->FIELD3[0] = 0;
    return Area(p, LARGHEZZA[0], r->FIELD1) && Area(p + INIZIO_CAMPO[1], LARGHEZZA[1], r->FIELD2) &&
           Area(p + INIZIO_CAMPO[2], LARGHEZZA[2], r->FIELD3) && p[LUNGREC - 1] == ' ';
}

// For records as the file holds them, where a blank field is a full run of
// filler, this is the order Compara gives.
int ConfrontaChiavi(const DATI *a, const DATI *b) {
    int c = Campo(a->FIELD1, b->FIELD1);
    return c != 0 ? c : Campo(a->FIELD2, b->FIELD2);
}

#ifdef __SSE2__
namespace {

uint64_t Maschera(__m128i x, int i) {
    return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(x))) << (i < 3 ? 16 * i : LUNGREC - 16);
}

}  // namespace

// The whole record's bytes judged at once, as bit masks: the program reads
// millions of records per mode, and this is most of the time it spends.
int MisureRecord(const unsigned char *p, int lung[3]) {
    uint64_t vietati = 0, spazi = 0, filler = 0;   // one bit for each of the 57 bytes
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (i < 3 ? 16 * i : LUNGREC - 16)));
        // No text holds NUL or the spacing: the space, and tab to CR.
        __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
        __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        __m128i x = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),
                                 _mm_or_si128(sp, _mm_cmpeq_epi8(v, _mm_setzero_si128())));
        vietati |= Maschera(x, i), spazi |= Maschera(sp, i);
        filler |= Maschera(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(FILLER))), i);
    }
    uint64_t attesi = uint64_t{1} << (LUNGREC - 1);   // where the spaces must be, and nowhere else
    for (int k = 0; k < 3; ++k) {
        int s = INIZIO_CAMPO[k], w = LARGHEZZA[k];
        uint64_t c = vietati >> s;
        int l = c ? __builtin_ctzll(c) : 64;
        // The text ends at its line end, then spaces to the area's end.
        if (l == 0 || l > w || p[s + l] != '\r' || p[s + l + 1] != '\n') return 0;
        uint64_t t = ((uint64_t{1} << l) - 1) << s;
        if ((filler & t) == t && l != w) return 0;   // a blank field is always the full run
        attesi |= ((uint64_t{1} << (w - l)) - 1) << (s + l + 2);
        lung[k] = l;
    }
    return spazi == attesi;
}

// The first byte where the two records' names differ tells their order: past
// a field's text stands its line end, below every byte a text may hold.
int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]) {
    uint64_t diversi = 0;
    for (int i = 0; i < 3; ++i) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * i));
        diversi |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * i);
    }
    for (int k = 0; k < 2; ++k) {
        int s = INIZIO_CAMPO[k];
        uint64_t d = (diversi >> s) & ((uint64_t{1} << (LARGHEZZA[k] + 2)) - 1);
        if (!d) continue;
        int i = __builtin_ctzll(d);
        if (i >= la[k]) return -1;
        if (i >= lb[k]) return 1;
        auto x = [](unsigned char c) { return c == FILLER ? ' ' : static_cast<int>(c); };
        return x(a[s + i]) - x(b[s + i]);
    }
    return 0;
}
#else
int MisureRecord(const unsigned char *p, int lung[3]) {
    DATI r;
    if (!RecordBenFormato(p, &r)) return 0;
    lung[0] = static_cast<int>(strlen(r.FIELD1)), lung[1] = static_cast<int>(strlen(r.FIELD2));
    lung[2] = static_cast<int>(strlen(r.FIELD3));
    return 1;
}

int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]) {
    DATI x, y;
    memset(&x, 0, sizeof x), memset(&y, 0, sizeof y);
    for (int k = 0; k < 2; ++k) {
        memcpy(k ? x.FIELD2 : x.FIELD1, a + INIZIO_CAMPO[k], static_cast<size_t>(la[k]));
        memcpy(k ? y.FIELD2 : y.FIELD1, b + INIZIO_CAMPO[k], static_cast<size_t>(lb[k]));
    }
    return ConfrontaChiavi(&x, &y);
}
#endif

int RecordBenFormatoRapido(const unsigned char *p, DATI *r) {
    int lung[3];
    if (!MisureRecord(p, lung)) return 0;
    char *campi[3] = {r->FIELD1, r->FIELD2, r->FIELD3};
    for (int k = 0; k < 3; ++k) {
        memcpy(campi[k], p + INIZIO_CAMPO[k], static_cast<size_t>(lung[k]));
        campi[k][lung[k]] = 0;
    }
    return 1;
}

namespace {
constexpr size_t BLOCCO = 57 * 18396;   // about a megabyte of whole records
}

int ApriLettura(LETTURA &l) {
    l = LETTURA();
    if (DiscoStatoNome(NOME_DATI) == N_ASSENTE) return 1;
    l.h = DiscoApri(NOME_DATI, O_RDONLY, 0);
    if (l.h < 0) return 0;
    l.lunghezza = DiscoLunghezza(l.h);
    if (l.lunghezza < 0) {
        ChiudiLettura(l);
        return 0;
    }
    return 1;
}

const unsigned char *ProssimoRecord(LETTURA &l) {
    if (l.dove + LUNGREC > l.lunghezza) return nullptr;
    if (l.dove + LUNGREC > l.inizio + static_cast<int64_t>(l.blocco.size())) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(BLOCCO), (l.lunghezza - l.dove) / LUNGREC * LUNGREC);
        l.blocco.resize(static_cast<size_t>(n));
        int64_t r = DiscoLeggi(l.h, l.blocco.data(), l.blocco.size(), l.dove);
        l.inizio = l.dove;
        if (r != n) {
            l.errore = 1;
            l.blocco.clear();
            return nullptr;
        }
    }
    const unsigned char *p = l.blocco.data() + (l.dove - l.inizio);
    l.dove += LUNGREC;
    return p;
}

const unsigned char *ProssimiRecord(LETTURA &l, size_t &n) {
    const unsigned char *p = ProssimoRecord(l);
    n = 0;
    if (!p) return nullptr;
    n = 1 + static_cast<size_t>((l.inizio + static_cast<int64_t>(l.blocco.size()) - l.dove) / LUNGREC);
    l.dove += static_cast<int64_t>(n - 1) * LUNGREC;
    return p;
}

std::string Coda(LETTURA &l) {
    int64_t n = l.lunghezza % LUNGREC;
    std::string s(static_cast<size_t>(n), '\0');
    if (n && DiscoLeggi(l.h, s.data(), s.size(), l.lunghezza - n) != n) l.errore = 1;
    return s;
}

void ChiudiLettura(LETTURA &l) {
    if (l.h >= 0) DiscoChiudi(l.h);
    l.h = -1;
}

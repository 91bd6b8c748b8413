// Records judged one by one, for the modes that read the whole data file.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#ifdef __SSE2__
#include <immintrin.h>
#endif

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

namespace {

constexpr uint64_t Bit(int i) { return uint64_t{1} << i; }
// The first byte of each field area, the last byte of each run of bytes no
// text holds (the line end and fill), and the line ends of full texts.
constexpr uint64_t INIZI = Bit(0) | Bit(22) | Bit(44), FINI_CORSE = Bit(21) | Bit(43) | Bit(56);
constexpr uint64_t PIENI = Bit(20) | Bit(42) | Bit(54);

// The record judged from one bit per byte for each class that matters: the
// bytes no text holds (v), the space, CR, LF and the filler. The whole layout
// is one expression, without a branch: a well-formed record holds exactly
// three runs of v, each beginning with CR LF at its text's end, the rest
// spaces, and ending where its area does. 0 when well formed; the runs'
// starts in inizi.
[[gnu::always_inline]] inline uint64_t Difetti(uint64_t v, uint64_t sp, uint64_t cr, uint64_t lf, uint64_t fi,
                                               uint64_t &inizi) {
    uint64_t st = v & ~(v << 1), e = v & ~(v >> 1);
    inizi = st;
    // The last term: a text's bits, from its area's first to its CR, are all
    // filler when adding that first bit carries up to the CR; a full text may.
    return (e ^ FINI_CORSE) | (v & INIZI) | (cr ^ st) | (lf ^ (st << 1)) | ((cr | lf | sp) ^ v) |
           (st & Bit(LUNGREC - 2)) | (((fi & (st - INIZI)) + INIZI) & st & ~PIENI);
}

[[gnu::always_inline]] inline int Giudica(uint64_t vietati, uint64_t spazi, uint64_t cr, uint64_t lf, uint64_t filler,
                                          int lung[3]) {
    uint64_t st;
    if (Difetti(vietati, spazi, cr, lf, filler, st)) return 0;
    for (int k = 0; k < 3; ++k) lung[k] = __builtin_ctzll(st >> INIZIO_CAMPO[k]);
    return 1;
}

}  // namespace

int MisureRecordGenerale(const unsigned char *p, int lung[3]) {
    DATI r;
    if (!RecordBenFormato(p, &r)) return 0;
    lung[0] = static_cast<int>(strlen(r.FIELD1)), lung[1] = static_cast<int>(strlen(r.FIELD2));
    lung[2] = static_cast<int>(strlen(r.FIELD3));
    return 1;
}

// Past the first 8 bytes of the surnames, or where a text ends or the filler
// stands in the first difference, the general reading below.
int ConfrontaRecordIntero(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]) {
#ifdef __SSE2__
    uint64_t diversi = 0;
    for (int i = 0; i < 3; ++i) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * i));
        diversi |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * i);
    }
    // The first byte where the two records' names differ tells their order:
    // past a field's text stands its line end, below every byte a text may hold.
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
#else
    DATI x, y;
    memset(&x, 0, sizeof x), memset(&y, 0, sizeof y);
    for (int k = 0; k < 2; ++k) {
        memcpy(k ? x.FIELD2 : x.FIELD1, a + INIZIO_CAMPO[k], static_cast<size_t>(la[k]));
        memcpy(k ? y.FIELD2 : y.FIELD1, b + INIZIO_CAMPO[k], static_cast<size_t>(lb[k]));
    }
    return ConfrontaChiavi(&x, &y);
#endif
}

// Consecutive records of a sorted file mostly differ within their surnames'
// first 8 bytes: read as big-endian integers, those give the order at once
// when the first difference lies inside both texts and on no filler.
int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t x, y;
    memcpy(&x, a, 8), memcpy(&y, b, 8);
    if (x != y) {
        x = __builtin_bswap64(x), y = __builtin_bswap64(y);
        int i = __builtin_clzll(x ^ y) >> 3;
        if (i < la[0] && i < lb[0] && a[i] != FILLER && b[i] != FILLER) return x < y ? -1 : 1;
    }
#endif
    return ConfrontaRecordIntero(a, la, b, lb);
}

#ifdef __SSE2__
namespace {

uint64_t Maschera(__m128i x, int i) {
    return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(x))) << (i < 3 ? 16 * i : LUNGREC - 16);
}

// The whole record's bytes judged at once, as bit masks: the program reads
// millions of records per mode, and this is most of the time it spends.
int MisureRecordSse2(const unsigned char *p, int lung[3]) {
    uint64_t vietati = 0, spazi = 0, cr = 0, lf = 0, filler = 0;   // one bit for each of the 57 bytes
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (i < 3 ? 16 * i : LUNGREC - 16)));
        // No text holds NUL or the spacing: the space, and tab to CR.
        __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
        __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
        __m128i x = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),
                                 _mm_or_si128(sp, _mm_cmpeq_epi8(v, _mm_setzero_si128())));
        vietati |= Maschera(x, i), spazi |= Maschera(sp, i);
        cr |= Maschera(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), i);
        lf |= Maschera(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), i);
        filler |= Maschera(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(FILLER))), i);
    }
    return Giudica(vietati, spazi, cr, lf, filler, lung);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KARNELIO_AVX2 1

[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t Maschera2(__m256i a, __m256i b) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << (LUNGREC - 32);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Vietati(__m256i v, __m256i sp) {
    __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(0x09));
    return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(4)), t),
                           _mm256_or_si256(sp, _mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The same in two overlapping halves of 32 bytes.
[[gnu::target("avx2,bmi,bmi2")]] int MisureRecordAvx2(const unsigned char *p, int lung[3]) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + LUNGREC - 32));
    __m256i spa = _mm256_cmpeq_epi8(a, _mm256_set1_epi8(' ')), spb = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(' '));
    __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), fi = _mm256_set1_epi8(static_cast<char>(FILLER));
    return Giudica(Maschera2(Vietati(a, spa), Vietati(b, spb)), Maschera2(spa, spb),
                   Maschera2(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr)),
                   Maschera2(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf)),
                   Maschera2(_mm256_cmpeq_epi8(a, fi), _mm256_cmpeq_epi8(b, fi)), lung);
}

// A run of records judged in one loop, for --check: no call per record, and
// the previous record's masks kept at hand for the order.
[[gnu::target("avx2,bmi,bmi2")]] size_t RecordInOrdineAvx2(const unsigned char *p, size_t n,
                                                            const unsigned char *prima) {
    const __m256i CR = _mm256_set1_epi8('\r'), LF = _mm256_set1_epi8('\n'),
                  FI = _mm256_set1_epi8(static_cast<char>(FILLER)), SP = _mm256_set1_epi8(' ');
    const unsigned char *q = prima;   // the record before, for the order
    __m256i qa = _mm256_setzero_si256(), qb = qa;
    uint64_t qv = 0;
    if (q) {
        qa = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        qb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + LUNGREC - 32));
        qv = Maschera2(Vietati(qa, _mm256_cmpeq_epi8(qa, SP)), Vietati(qb, _mm256_cmpeq_epi8(qb, SP)));
    }
    size_t i = 0;
    for (; i < n; ++i, q = p, p += LUNGREC) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + LUNGREC - 32));
        __m256i spa = _mm256_cmpeq_epi8(a, SP), spb = _mm256_cmpeq_epi8(b, SP);
        uint64_t v = Maschera2(Vietati(a, spa), Vietati(b, spb)), sp = Maschera2(spa, spb);
        uint64_t cr = Maschera2(_mm256_cmpeq_epi8(a, CR), _mm256_cmpeq_epi8(b, CR));
        uint64_t lf = Maschera2(_mm256_cmpeq_epi8(a, LF), _mm256_cmpeq_epi8(b, LF));
        uint64_t fi = Maschera2(_mm256_cmpeq_epi8(a, FI), _mm256_cmpeq_epi8(b, FI));
        uint64_t st;
        if (Difetti(v, sp, cr, lf, fi, st)) break;
        if (q) {
            // The first difference in the names: a text that ends there is
            // the smaller; else the two bytes, the filler read as a space.
            uint64_t d = ~Maschera2(_mm256_cmpeq_epi8(a, qa), _mm256_cmpeq_epi8(b, qb)) & (Bit(INIZIO_CAMPO[2]) - 1);
            if (d) {
                int j = __builtin_ctzll(d);
                if (!(qv >> j & 1)) {
                    if (v >> j & 1) break;
                    auto x = [](unsigned char c) { return c == FILLER ? ' ' : static_cast<int>(c); };
                    if (x(q[j]) > x(p[j])) break;
                }
            }
        }
        qa = a, qb = b, qv = v;
    }
    return i;
}
#endif

}  // namespace
#endif

namespace {

using MISURA = int (*)(const unsigned char *, int *);

// The widest way this machine has, chosen once.
const MISURA MISURA_SCELTA = [] {
#ifdef KARNELIO_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        return static_cast<MISURA>(MisureRecordAvx2);
#endif
#ifdef __SSE2__
    return static_cast<MISURA>(MisureRecordSse2);
#else
    return static_cast<MISURA>(MisureRecordGenerale);
#endif
}();

}  // namespace

int MisureRecord(const unsigned char *p, int lung[3]) { return MISURA_SCELTA(p, lung); }

std::vector<int (*)(const unsigned char *, int *)> VieMisureRecord() {
    std::vector<MISURA> v = {MisureRecordGenerale};
#ifdef __SSE2__
    v.push_back(MisureRecordSse2);
#endif
#ifdef KARNELIO_AVX2
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        v.push_back(MisureRecordAvx2);
#endif
    return v;
}

namespace {

// The same run through the judgements one record at a time.
template <int (*MISURE)(const unsigned char *, int *),
          int (*CONFRONTA)(const unsigned char *, const int *, const unsigned char *, const int *)>
size_t RecordInOrdineUnoAUno(const unsigned char *p, size_t n, const unsigned char *prima) {
    int lq[3], lp[3];
    const unsigned char *q = prima && MISURE(prima, lq) ? prima : nullptr;
    size_t i = 0;
    for (; i < n; ++i, q = p, p += LUNGREC, memcpy(lq, lp, sizeof lp))
        if (!MISURE(p, lp) || (q && CONFRONTA(q, lq, p, lp) > 0)) break;
    return i;
}

using IN_ORDINE = size_t (*)(const unsigned char *, size_t, const unsigned char *);

const IN_ORDINE IN_ORDINE_SCELTO = [] {
#ifdef KARNELIO_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        return static_cast<IN_ORDINE>(RecordInOrdineAvx2);
#endif
#ifdef __SSE2__
    return static_cast<IN_ORDINE>(RecordInOrdineUnoAUno<MisureRecordSse2, ConfrontaRecord>);
#else
    return static_cast<IN_ORDINE>(RecordInOrdineUnoAUno<MisureRecordGenerale, ConfrontaRecordIntero>);
#endif
}();

}  // namespace

size_t RecordInOrdine(const unsigned char *p, size_t n, const unsigned char *prima) {
    return IN_ORDINE_SCELTO(p, n, prima);
}

std::vector<size_t (*)(const unsigned char *, size_t, const unsigned char *)> VieRecordInOrdine() {
    std::vector<IN_ORDINE> v = {RecordInOrdineUnoAUno<MisureRecordGenerale, ConfrontaRecordIntero>};
#ifdef __SSE2__
    v.push_back(RecordInOrdineUnoAUno<MisureRecordSse2, ConfrontaRecord>);
#endif
#ifdef KARNELIO_AVX2
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        v.push_back(RecordInOrdineAvx2);
#endif
    return v;
}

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
    // A clean-up: errno stays the reason of the failure it may follow.
    int e = errno;
    if (l.h >= 0) DiscoChiudi(l.h);
    errno = e;
    l.h = -1;
}

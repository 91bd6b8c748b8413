// The strict judge of a record, the key order, and the data file read front
// to back in large blocks.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "store/disco.h"
#include "store/interno.h"

namespace {

static_assert(INIZIO_CAMPO[1] == INIZIO_CAMPO[0] + LARGHEZZA[0] + 2 &&
                  INIZIO_CAMPO[2] == INIZIO_CAMPO[1] + LARGHEZZA[1] + 2 &&
                  LUNGREC == INIZIO_CAMPO[2] + LARGHEZZA[2] + 2 + 1,
              "three areas of text, CR LF and fill, then one space");

// No text holds NUL or the white space its reading splits at. Written as
// arithmetic, not a lookup, so that a loop over an area runs on whole vectors.
inline unsigned char Vietato(unsigned char c) {
    return static_cast<unsigned char>((c == 0) | (c == ' ') | (static_cast<unsigned char>(c - 0x09) < 5));
}

// What must stand after a text of l bytes in the N bytes of the record from
// DA, its area at IN among them: CR LF, then spaces to the area's end; and
// which of the N bytes that covers. One table for each l, so that the area
// is compared in a loop of a fixed count over whole vectors.
template <int W, int N, int IN>
struct FINE {
    unsigned char atteso[W + 1][N], dove[W + 1][N];
};
template <int W, int N, int IN>
constexpr FINE<W, N, IN> Fine() {
    FINE<W, N, IN> f{};
    for (int l = 0; l <= W; ++l)
        for (int i = 0; i < N; ++i) {
            int j = i - IN - l;
            f.atteso[l][i] = j == 0 ? '\r' : j == 1 ? '\n' : ' ';
            f.dove[l][i] = j >= 0 && i < IN + W + 2 ? 0xFF : 0;
        }
    return f;
}

// Field K's area in either of its two exact forms, the text then CR LF and
// fill spaces, or a full run of filler then CR LF; the text's length, or 0.
template <int K>
int Area(const unsigned char *r) {
    constexpr int W = LARGHEZZA[K];
    const unsigned char *p = r + INIZIO_CAMPO[K];
    // Past a text stand only bytes no text holds: in a well-formed area the
    // bytes a text may hold are its text, and their count its length.
    // Counted in a loop of a fixed count over whole vectors of 16 bytes of
    // the record, from where the area begins or as near as the record's
    // end lets, the bytes outside the area weighing nothing.
    constexpr int N = (W + 2 + 15) / 16 * 16, DA = std::min(INIZIO_CAMPO[K], LUNGREC - N), IN = INIZIO_CAMPO[K] - DA;
    static_assert(DA >= 0);
    static constexpr FINE<W, N, IN> FINE_AREA = Fine<W, N, IN>();
    const unsigned char *q = r + DA;
    unsigned char l = 0;
    for (int i = 0; i < N; ++i) l = static_cast<unsigned char>(l + (!Vietato(q[i]) & (i >= IN) & (i < IN + W + 2)));
    if (l == 0 || l > W) return 0;
    unsigned char diversi = 0;
    for (int i = 0; i < N; ++i) diversi = static_cast<unsigned char>(diversi + (((q[i] ^ FINE_AREA.atteso[l][i]) & FINE_AREA.dove[l][i]) != 0));
    if (diversi) return 0;
    // A blank field is always the full run.
    if (l != W && p[0] == FILLER) {
        int i = 1;
        while (i < l && p[i] == FILLER) ++i;
        if (i == l) return 0;
    }
    return l;
}

// The order of the bytes of a field as Compara sees them: the filler read as a space.
const std::array<unsigned char, 256> ORDINE = [] {
    std::array<unsigned char, 256> o{};
    for (int b = 0; b < 256; ++b) o[static_cast<size_t>(b)] = PesoChiave(static_cast<unsigned char>(b));
    return o;
}();

}  // namespace

int MisureRecord(const unsigned char *p, int lung[3]) {
    lung[0] = Area<0>(p), lung[1] = Area<1>(p), lung[2] = Area<2>(p);
    return lung[0] && lung[1] && lung[2] && p[LUNGREC - 1] == ' ';
}

int RecordBenFormato(const unsigned char *p, DATI *r) {
    int lung[3];
    r->FIELD1[0] = r->FIELD2[0] = r->FIELD3[0] = 0;
    if (!MisureRecord(p, lung)) return 0;
    char *campi[3] = {r->FIELD1, r->FIELD2, r->FIELD3};
    for (int k = 0; k < 3; ++k) {
        memcpy(campi[k], p + INIZIO_CAMPO[k], static_cast<size_t>(lung[k]));
        campi[k][lung[k]] = 0;
    }
    return 1;
}

namespace {

// The first of the n bytes at a and b that differ, or n: eight at a time,
// the last eight read over the ones before where n is no multiple of eight.
int PrimoDiverso(const unsigned char *a, const unsigned char *b, int n) {
    auto Diversi = [&](int i) {
        uint64_t x, y;
        memcpy(&x, a + i, 8), memcpy(&y, b + i, 8);
        x ^= y;
        return x == 0 ? -1 : i + (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 8;
    };
    int i = 0;
    for (; i + 8 <= n; i += 8)
        if (int d = Diversi(i); d >= 0) return d;
    if (i == n) return n;
    if (n >= 8) {
        int d = Diversi(n - 8);
        return d >= 0 ? d : n;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

int ConfrontaTesti(const unsigned char *a, int la, const unsigned char *b, int lb) {
    // Equal bytes are equal in the order: it is read only from the first
    // pair that differs on.
    int n = std::min(la, lb);
    for (int i = PrimoDiverso(a, b, n); i < n; ++i)
        if (int d = ORDINE[a[i]] - ORDINE[b[i]]) return d;
    return la - lb;
}

int ConfrontaCampo(const char *a, const char *b) {
    return ConfrontaTesti(reinterpret_cast<const unsigned char *>(a), static_cast<int>(strlen(a)),
                          reinterpret_cast<const unsigned char *>(b), static_cast<int>(strlen(b)));
}

int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]) {
    int c = ConfrontaTesti(a + INIZIO_CAMPO[0], la[0], b + INIZIO_CAMPO[0], lb[0]);
    return c != 0 ? c : ConfrontaTesti(a + INIZIO_CAMPO[1], la[1], b + INIZIO_CAMPO[1], lb[1]);
}

int ConfrontaChiavi(const DATI *a, const DATI *b) {
    int c = ConfrontaCampo(a->FIELD1, b->FIELD1);
    return c != 0 ? c : ConfrontaCampo(a->FIELD2, b->FIELD2);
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

void Riavvolgi(LETTURA &l) {
    l.dove = l.inizio = 0;
    l.blocco.clear();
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

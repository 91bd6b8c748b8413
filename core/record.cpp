// Records judged one by one, for the modes that read the whole data file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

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

// Records judged one by one, for the modes that read the whole data file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

int RecordBenFormato(const unsigned char *p, DATI *r) {
    memset(r, 0, sizeof *r);
    // Well formed means: what the program itself would write for what it reads.
    if (LeggiBloccoMemoria(p, LUNGREC, r) > LUNGREC) return 0;
    unsigned char b[LUNGREC];
    FormattaBlocco(r, b);
    return memcmp(b, p, LUNGREC) == 0;
}

int ConfrontaChiavi(const DATI *a, const DATI *b) {
    DATI x = *a, y = *b;
    int c = Compara(x.FIELD1, y.FIELD1, 20);
    return c != 0 ? c : Compara(x.FIELD2, y.FIELD2, 20);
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

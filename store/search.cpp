// Prefix search from the current record, forwards or backwards. The file is
// scanned in large blocks in memory; a record whose field begins with the text
// is then read through FD as the screens read it, which also leaves FD where
// a record-by-record search would have left it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "store/disco.h"
#include "store/interno.h"

namespace {

constexpr int64_t BLOCCO = 4096;   // records per read, about 230 kB: resident for the run, and larger reads no faster
constexpr int64_t PAGINA = 4096;

// One block buffer for the whole run, with a page to spare: a block is read to
// the place in a page that its first byte has in the file. The kernel copies
// out of the page cache several times slower when the destination lies a few
// bytes past the source within a page, as it does for a fresh heap block read
// from a page boundary (16 bytes past), and the block reads here all begin at
// the same place in a page.
alignas(PAGINA) unsigned char blocchi[BLOCCO * LUNGREC + PAGINA];

// Reads what there is of n bytes at offset da; returns the bytes read.
size_t Leggi(int h, unsigned char *p, size_t n, int64_t da) {
    int64_t r = DiscoLeggi(h, p, n, da);
    return r > 0 ? static_cast<size_t>(r) : 0;
}

const char *CampoScelto(const DATI *r, int n) {
    return n == 1 ? r->FIELD1 : n == 2 ? r->FIELD2 : r->FIELD3;
}

// The search as a walk over record numbers with a field and a text.
struct Ricerca {
    int n;
    const char *str;
    size_t len;
    int possibile;   // 0 when no field can begin with the text
    // The first (up to) 8 bytes of the text, compared in one load.
    uint64_t testa = 0, maschera = 0;

    Ricerca(int campo, const char *s) : n(campo), str(s), len(strlen(s)), possibile(0) {
        if (n < 1 || n > 3 || len > static_cast<size_t>(LARGHEZZA[n - 1])) return;
        for (size_t i = 0; i < len; ++i)
            if (Spaziatura(static_cast<unsigned char>(str[i]))) return;
        possibile = 1;
        size_t t = std::min<size_t>(len, sizeof testa);
        memcpy(&testa, str, t);
        memset(&maschera, 0xFF, t);
    }

    // On a file written by this program a field begins with the text exactly
    // when its area does: the text holds no white space, and white space
    // follows the field inside its area.
    int Inizia(const unsigned char *rec) const {
        const unsigned char *c = rec + INIZIO_CAMPO[n - 1];   // 12 bytes or more remain
        uint64_t v;
        memcpy(&v, c, sizeof v);
        return (v & maschera) == testa &&
               (len <= sizeof v || memcmp(c + sizeof v, str + sizeof v, len - sizeof v) == 0);
    }

    // A record whose area begins with the text counts once it has been read
    // through FD and its field passes the prefix test (a damaged file may
    // shift its fields). Returns the record read, or null.
    DATI *Conferma(int64_t k) const {
        DATI *r = ResetDati();
        Posiziona(static_cast<int32_t>(k));
        LeggiBlocco(FD, r);
        if (Confronta(str, CampoScelto(r, n))) return r;
        free(r);
        return nullptr;
    }

    // Walks the records from da to a (passo 1) or from da down to a (passo
    // -1) in blocks; returns the first record found, or null.
    DATI *Trova(int64_t da, int64_t a, int passo) const {
        if (!possibile || (passo > 0 ? da > a : da < a)) return nullptr;
        int64_t quanti = std::min<int64_t>(BLOCCO, passo > 0 ? a - da + 1 : da - a + 1);
        int h = fileno(FD);
        for (int64_t j = da; passo > 0 ? j <= a : j >= a; j += passo * quanti) {
            int64_t primo = passo > 0 ? j : std::max(a, j - quanti + 1);
            int64_t ultimo = passo > 0 ? std::min(a, j + quanti - 1) : j;
            size_t attesi = static_cast<size_t>(ultimo - primo + 1);
            int64_t inizio = (primo - 1) * LUNGREC;
            unsigned char *buf = blocchi + inizio % PAGINA;
            size_t letti = Leggi(h, buf, attesi * LUNGREC, inizio) / LUNGREC;
            for (size_t c = 0; c < letti; ++c) {
                size_t i = passo > 0 ? c : letti - 1 - c;
                if (!Inizia(buf + i * LUNGREC)) continue;
                if (DATI *r = Conferma(primo + static_cast<int64_t>(i))) return r;
            }
            if (passo > 0 && letti < attesi) break;   // the file ended early
        }
        return nullptr;
    }
};

}  // namespace

int Confronta(const char *str1, const char *str2) {
    for (size_t i = 0; str1[i]; ++i)
        if (str1[i] != str2[i]) return 0;
    return 1;
}

DATI *Search(int n, const char *str, int fl) {
    if ((fl != 0 && fl != 1) || !FD) return nullptr;
    Ricerca ricerca(n, str);
    if (fl == 0) {
        // Once the end has been met there is nothing after the cursor.
        if (feof(FD)) return nullptr;
        int64_t tot = ContaRecord();
        off_t p = ftello(FD);
        int64_t dopo = p % LUNGREC == 0 ? p / LUNGREC + 1 : p / LUNGREC + 2;
        if (DATI *r = ricerca.Trova(dopo, tot, 1)) return r;
        // Not found: at the end, with the end of the file met.
        fseeko(FD, 0, SEEK_END);
        int c = getc(FD);
        if (c != EOF) ungetc(c, FD);
        return nullptr;
    }
    int32_t pos = Pos(FD);
    if (pos == 1) return nullptr;
    int64_t tot = ContaRecord();
    if (DATI *r = ricerca.Trova(std::min<int64_t>(pos - 1, tot), 1, -1)) return r;
    // Not found: record 1 was the last one read.
    DATI *r = ResetDati();
    Posiziona(1);
    LeggiBlocco(FD, r);
    free(r);
    return nullptr;
}

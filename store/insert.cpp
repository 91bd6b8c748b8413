// Key order and sorted insertion. The file is sorted and its records have a
// fixed size, so the place of a new record is found by bisection; the place
// and the changes the comparisons make to the caller's record are those of a
// scan from the start that stops at the first record sorting after it.
#include <cstring>

#include "store/interno.h"

namespace {

void Sostituisci(char *s, char da, char a) {
    for (; *s; ++s)
        if (*s == da) *s = a;
}

// A fresh record read by number: the reads of a scan leave nothing behind.
// A read that fails clears ok: a place found on it would unsort the file.
DATI Record(int64_t k, int &ok) {
    DATI r;
    memset(&r, 0, sizeof r);
    if (!LeggiRecord(k, &r)) ok = 0;
    return r;
}

}  // namespace

// The system's comparison: a blank first string becomes l filler bytes and
// every space in either becomes the filler, as the strings are left; the
// order is then the key order, which reads the filler as a space.
int Compara(char *str1, char *str2, int l) {
    const char filler = static_cast<char>(FILLER);
    if (l < 0) l = 0;
    if (SoloSpazi(str1)) {
        memset(str1, filler, static_cast<size_t>(l));
        str1[l] = 0;
    } else {
        Sostituisci(str1, ' ', filler);
    }
    Sostituisci(str2, ' ', filler);
    return ConfrontaCampo(str1, str2);
}

int Insert(DATI *blocco) {
    if (!FD) return 0;
    fflush(FD);
    int64_t lunghezza = LunghezzaFile(FD);
    if (lunghezza < 0) {
        rewind(FD);
        return 0;
    }
    if (lunghezza == 0) return Accoda(blocco);
    int64_t n = lunghezza / LUNGREC;
    int letti = 1;

    // The scan compares first with an empty buffer, which every key follows;
    // that comparison already changes the caller's surname. From the second
    // comparison on, a key keeps its form, so the scan's answers are monotone
    // over the sorted file and can be had by bisection.
    char vuoto[21] = {0};
    Compara(blocco->FIELD1, vuoto, 20);

    // The first record whose surname does not sort before the new one.
    int64_t lo = 1, hi = n + 1;
    while (lo < hi) {
        int64_t m = lo + (hi - lo) / 2;
        DATI r = Record(m, letti);
        if (Compara(blocco->FIELD1, r.FIELD1, 20) > 0)
            lo = m + 1;
        else
            hi = m;
    }
    int64_t p = lo;

    // An equal surname: pass the records of that surname whose first name
    // does not sort after the new one, twins included. The first test is made
    // apart because the first comparison of a first name may still change it.
    if (p <= n) {
        DATI r = Record(p, letti);
        if (Compara(blocco->FIELD1, r.FIELD1, 20) == 0 &&
            Compara(blocco->FIELD2, r.FIELD2, 20) >= 0) {
            lo = p + 1;
            hi = n + 1;
            while (lo < hi) {
                int64_t m = lo + (hi - lo) / 2;
                DATI q = Record(m, letti);
                int nome = Compara(blocco->FIELD2, q.FIELD2, 20);
                int cognome = Compara(blocco->FIELD1, q.FIELD1, 20);
                if (nome >= 0 && cognome == 0)
                    lo = m + 1;
                else
                    hi = m;
            }
            p = lo;
        }
    }

    if (!letti) {
        rewind(FD);
        return 0;
    }
    if (p == n + 1) return Accoda(blocco);
    return Ricostruisci((p - 1) * LUNGREC, blocco, 0);
}

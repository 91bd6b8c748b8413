// The record format: three CR LF-ended field areas and one closing space,
// 57 bytes in all, read back as three white-space separated tokens.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/interno.h"

namespace {

struct DaFlusso {
    FILE *f;
    int Prendi() { return getc_unlocked(f); }
    void Rendi(int c) { ungetc(c, f); }
};

struct DaMemoria {
    const unsigned char *p;
    size_t n, i;
    int Prendi() { return i < n ? p[i++] : EOF; }
    void Rendi(int) { --i; }
};

// One token: white space (and stray NUL bytes) skipped, then the bytes up to
// the next white space, NUL or end of file. At most w of them are stored; the
// rest of an over-long token is skipped so that no file can overflow a field.
// At the end of the file nothing is stored and the field keeps its contents.
template <class Fonte>
void Token(Fonte &f, char *campo, int w) {
    int c;
    do c = f.Prendi();
    while (c == 0 || (c != EOF && Spaziatura(static_cast<unsigned char>(c))));
    if (c == EOF) return;
    int i = 0;
    while (c != EOF && c != 0 && !Spaziatura(static_cast<unsigned char>(c))) {
        if (i < w) campo[i++] = static_cast<char>(c);
        c = f.Prendi();
    }
    campo[i] = 0;
    if (c != EOF) f.Rendi(c);
}

template <class Fonte>
void Tre(Fonte &f, DATI *b) {
    Token(f, b->FIELD1, LARGHEZZA[0]);
    Token(f, b->FIELD2, LARGHEZZA[1]);
    Token(f, b->FIELD3, LARGHEZZA[2]);
}

}  // namespace

void FormattaTesti(const char *const testo[3], const int lung[3], unsigned char out[LUNGREC]) {
    for (int k = 0; k < 3; ++k) {
        unsigned char *o = out + INIZIO_CAMPO[k];
        const size_t l = static_cast<size_t>(lung[k]);
        memcpy(o, testo[k], l);
        o[l] = '\r', o[l + 1] = '\n';
        memset(o + l + 2, ' ', static_cast<size_t>(LARGHEZZA[k]) - l);
    }
    out[LUNGREC - 1] = ' ';
}

// A field area: the text, CR LF and fill spaces, or a full run of filler
// and CR LF when the field is blank. White space inside the text would split
// the field on reading, so it goes out as filler, like a typed space.
void FormattaBlocco(const DATI *blocco, unsigned char out[LUNGREC]) {
    const char *campo[3] = {blocco->FIELD1, blocco->FIELD2, blocco->FIELD3};
    char t[3][20];
    const char *testo[3] = {t[0], t[1], t[2]};
    int lung[3];
    for (int k = 0; k < 3; ++k) {
        const size_t w = static_cast<size_t>(LARGHEZZA[k]), l = strnlen(campo[k], w);
        int bianco = 1;
        for (size_t i = 0; i < l; ++i) {
            unsigned char c = static_cast<unsigned char>(campo[k][i]);
            t[k][i] = static_cast<char>(Spaziatura(c) ? FILLER : c);
            bianco &= t[k][i] == static_cast<char>(FILLER);
        }
        if (bianco) memset(t[k], FILLER, w);
        lung[k] = static_cast<int>(bianco ? w : l);
    }
    FormattaTesti(testo, lung, out);
}

void ScriviBlocco(FILE *fd, DATI *blocco) {
    unsigned char b[LUNGREC];
    FormattaBlocco(blocco, b);
    fwrite(b, 1, sizeof b, fd);
}

DATI *LeggiBlocco(FILE *fd, DATI *blocco) {
    DaFlusso f{fd};
    flockfile(fd);
    Tre(f, blocco);
    funlockfile(fd);
    return blocco;
}

size_t LeggiBloccoMemoria(const unsigned char *p, size_t n, DATI *blocco) {
    DaMemoria f{p, n, 0};
    Tre(f, blocco);
    return f.i;
}

DATI *ResetDati() {
    DATI *r = static_cast<DATI *>(calloc(1, sizeof(DATI)));
    if (!r) {
        // Nothing sensible can go on without a record buffer.
        fputs("karnelio: memoria esaurita\n", stderr);
        abort();
    }
    return r;
}

int SoloSpazi(const char *str) {
    for (; *str; ++str)
        if (static_cast<unsigned char>(*str) != FILLER) return 0;
    return 1;
}

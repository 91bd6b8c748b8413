// The record format: three CR LF-ended field areas and one closing space,
// 57 bytes in all, read back as three white-space separated tokens.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/interno.h"

namespace {

// A field area of width w: the text, CR LF and fill spaces, or w filler
// bytes and CR LF when the field is blank. White space inside the text would
// split the field on reading, so it goes out as filler, like a typed space.
unsigned char *ScriviArea(unsigned char *o, const char *campo, int w) {
    size_t l = strnlen(campo, static_cast<size_t>(w));
    int bianco = 1;
    for (size_t i = 0; i < l; ++i) {
        unsigned char c = static_cast<unsigned char>(campo[i]);
        o[i] = Spaziatura(c) ? FILLER : c;
        if (o[i] != FILLER) bianco = 0;
    }
    if (bianco) {
        memset(o, FILLER, static_cast<size_t>(w));
        o += w;
        *o++ = '\r';
        *o++ = '\n';
        return o;
    }
    o += l;
    *o++ = '\r';
    *o++ = '\n';
    memset(o, ' ', static_cast<size_t>(w) - l);
    return o + (static_cast<size_t>(w) - l);
}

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

void FormattaBlocco(const DATI *blocco, unsigned char out[LUNGREC]) {
    unsigned char *o = ScriviArea(out, blocco->FIELD1, LARGHEZZA[0]);
    o = ScriviArea(o, blocco->FIELD2, LARGHEZZA[1]);
    o = ScriviArea(o, blocco->FIELD3, LARGHEZZA[2]);
    *o = ' ';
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

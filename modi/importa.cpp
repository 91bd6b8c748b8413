// --import: contacts from a vCard or CSV file merged into the data file as
// typing them one after the other on the data-entry screen would: in key
// order, after their equals, in the order of the input. One rebuild.
#include <fcntl.h>
#include <sys/mman.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// The progress line: shown on a terminal once the work has lasted a second.
struct {
    int attivo = 0, mostrato = 0;
    std::chrono::steady_clock::time_point inizio, ultimo;
} avanzamento;

void FineAvanzamento() {
    if (avanzamento.mostrato) fputs("\r\033[K", stderr);
    avanzamento = {};
}

// The input, read a block at a time from past its BOM.
struct INGRESSO {
    const char *nome;    // as messages name it
    const char *file;    // as it is opened; "-": standard input
    int standard = 0;    // it is standard input, not opened here
    int flusso = 0;      // a pipe or a terminal, read whole into memoria at once
    std::string memoria;
    int h = -1;
    int64_t dove = 0, lunghezza = 0;
    size_t blocco;
    struct stat inizio;   // the input as it was opened
    void (*letto)(int64_t) = nullptr;
    int windows = 0;   // a CSV file that is not valid UTF-8 as a whole
    int utf16 = 0;     // 1 little-endian, 2 big-endian, told by its BOM
    std::string grezzo, decodificato;   // kept from block to block, not allocated for each
    std::string resto;   // UTF-16: the bytes of a character a block has cut
};

// UTF-16 bytes as UTF-8 appended to out; the bytes of a character cut at
// the end are left in resto. A lone surrogate is U+FFFD.
void DaUtf16(INGRESSO &in, const char *b, size_t n, std::string &out) {
    std::string &t = in.resto;
    t.append(b, n);
    const int be = in.utf16 == 2;
    size_t i = 0;
    auto Unita = [&](size_t k) {
        unsigned char x = static_cast<unsigned char>(t[k]), y = static_cast<unsigned char>(t[k + 1]);
        return be ? (x << 8 | y) : (y << 8 | x);
    };
    for (; i + 2 <= t.size(); i += 2) {
        uint32_t u = static_cast<uint32_t>(Unita(i));
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 4 > t.size()) break;
            uint32_t v = static_cast<uint32_t>(Unita(i + 2));
            if (v >= 0xDC00 && v < 0xE000) u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), i += 2;
            else u = 0xFFFD;
        } else if (u >= 0xDC00 && u < 0xE000) {
            u = 0xFFFD;
        }
        if (u < 0x80) out += static_cast<char>(u);
        else if (u < 0x800) out += static_cast<char>(0xC0 | u >> 6), out += static_cast<char>(0x80 | (u & 0x3F));
        else if (u < 0x10000)
            out += static_cast<char>(0xE0 | u >> 12), out += static_cast<char>(0x80 | (u >> 6 & 0x3F)),
                out += static_cast<char>(0x80 | (u & 0x3F));
        else
            out += static_cast<char>(0xF0 | u >> 18), out += static_cast<char>(0x80 | (u >> 12 & 0x3F)),
                out += static_cast<char>(0x80 | (u >> 6 & 0x3F)), out += static_cast<char>(0x80 | (u & 0x3F));
    }
    t.erase(0, i);
}

void ChiudiIngresso(INGRESSO &in) {
    if (!in.standard) DiscoChiudi(in.h);
}

// n bytes of the input from da on: the bytes read, -1 on an error.
int64_t Pezzo(INGRESSO &in, char *p, size_t n, int64_t da) {
    if (!in.flusso) return DiscoLeggi(in.h, p, n, da);
    size_t d = static_cast<size_t>(std::min<int64_t>(da, static_cast<int64_t>(in.memoria.size())));
    size_t m = std::min(n, in.memoria.size() - d);
    memcpy(p, in.memoria.data() + d, m);
    return static_cast<int64_t>(m);
}

// A stream cannot be read again from its start: it is read whole, once.
int LeggiFlusso(INGRESSO &in) {
    in.flusso = 1;
    for (int64_t r = 1; r > 0;) {
        size_t da = in.memoria.size();
        in.memoria.resize(da + (1 << 20));
        r = DiscoLeggiFlusso(in.h, in.memoria.data() + da, 1 << 20);
        in.memoria.resize(da + static_cast<size_t>(std::max<int64_t>(r, 0)));
        if (r < 0) return 0;
    }
    return 1;
}

// The input as messages name it.
const char *NomeIngresso(const char *file) { return strcmp(file, "-") == 0 ? "(standard input)" : file; }

// 0 with a message when it cannot be read.
int ApriIngresso(INGRESSO &in) {
    in.standard = strcmp(in.file, "-") == 0;
    in.h = in.standard ? 0 : DiscoApri(in.file, O_RDONLY | O_NONBLOCK, 0);
    if (in.h < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        return 0;
    }
    struct stat st;
    char bom[3];
    int ok = DiscoStat(in.h, &st);
    // Standard input may be a pipe: read whole, and the file it is not.
    if (ok && !S_ISREG(st.st_mode) && (!in.standard || S_ISDIR(st.st_mode))) {
        fprintf(stderr, "karnelio: %s: non è un file regolare\n", in.nome);
        ChiudiIngresso(in);
        return 0;
    }
    if (ok && !S_ISREG(st.st_mode) && !LeggiFlusso(in)) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        return 0;
    }
    // Imported into itself, the data file would gain its own bytes as contacts.
    int proprio = ok ? FileDelProgramma(in.file, &st) : 0;
    if (proprio) {
        if (proprio > 0) fprintf(stderr, "karnelio: %s: è un file del programma, non lo importo\n", in.nome);
        else fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        ChiudiIngresso(in);
        return 0;
    }
    int64_t r = ok ? Pezzo(in, bom, 3, 0) : -1;
    if (r < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        ChiudiIngresso(in);
        return 0;
    }
    in.lunghezza = in.flusso ? static_cast<int64_t>(in.memoria.size()) : st.st_size;
    in.inizio = st;
    in.dove = r == 3 && memcmp(bom, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    if (r >= 2 && memcmp(bom, "\xFF\xFE", 2) == 0) in.utf16 = 1, in.dove = 2;
    if (r >= 2 && memcmp(bom, "\xFE\xFF", 2) == 0) in.utf16 = 2, in.dove = 2;
    return 1;
}

// The next block appended to testo (decoded as the whole file is): the bytes
// read, 0 at the end, -1 with a message on an error.
int64_t Leggi(INGRESSO &in, std::string &testo, int decodifica) {
    // Windows-1252 has one character a byte: decoded block by block as whole.
    int windows = (decodifica && in.windows) || in.utf16;
    std::string &grezzo = in.grezzo;
    size_t da = testo.size();
    if (windows) grezzo.resize(in.blocco);
    else testo.resize(da + in.blocco);   // read in place, not copied once more
    int64_t r = Pezzo(in, windows ? grezzo.data() : testo.data() + da, in.blocco, in.dove);
    if (r < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        testo.resize(da);
        return -1;
    }
    in.dove += r;
    if (in.letto) in.letto(in.dove);
    if (!windows) {
        testo.resize(da + static_cast<size_t>(r));
        return r;
    }
    grezzo.resize(static_cast<size_t>(r));
    if (in.utf16) {
        DaUtf16(in, grezzo.data(), grezzo.size(), testo);
        return r;
    }
    std::string &decodificato = in.decodificato;
    if (DecodificaTesto(grezzo, "WINDOWS-1252", decodificato)) testo += decodificato;
    else testo += grezzo;
    return r;
}

// 0 with a message when the input was not read whole as it stood when
// opened: cut short, grown, rewritten or replaced at its name meanwhile.
int Intatto(INGRESSO &in) {
    if (in.flusso) return 1;   // what was read is held whole: nothing can change it
    struct stat ora, nome = in.inizio;
    int c = 1;
    // Standard input has no name to be replaced at.
    if (!DiscoStat(in.h, &ora) || (!in.standard && (c = DiscoIdentita(in.file, &nome)) < 0)) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        return 0;
    }
    const struct stat &a = in.inizio;
    int uguale = in.dove == a.st_size && ora.st_size == a.st_size && ora.st_dev == a.st_dev && ora.st_ino == a.st_ino &&
                 ora.st_mtim.tv_sec == a.st_mtim.tv_sec && ora.st_mtim.tv_nsec == a.st_mtim.tv_nsec && c == 1 &&
                 nome.st_dev == a.st_dev && nome.st_ino == a.st_ino;
    if (!uguale) fprintf(stderr, "karnelio: %s: il file è cambiato mentre lo leggevo, nessun contatto importato\n", in.nome);
    return uguale;
}

// 1 when the whole input is valid UTF-8, -1 on a read error. Blocks are
// judged cut before their last character's first byte, where valid UTF-8
// may be cut without changing what is valid.
int Utf8Tutto(INGRESSO &in) {
    int64_t inizio = in.dove;
    std::string pezzo;
    int esito = 1;
    for (int64_t r = 1; esito == 1 && r > 0;) {
        if ((r = Leggi(in, pezzo, 0)) < 0) esito = -1;
        else if (r == 0) esito = Utf8Valido(pezzo);
        else {
            size_t taglio = pezzo.size();
            for (size_t k = 1; k <= 4 && k <= pezzo.size(); ++k)
                if ((static_cast<unsigned char>(pezzo[pezzo.size() - k]) & 0xC0) != 0x80) {
                    taglio = pezzo.size() - k;
                    break;
                }
            if (!Utf8Valido(pezzo.substr(0, taglio))) esito = 0;
            pezzo.erase(0, taglio);
        }
    }
    in.dove = inizio;
    return esito;
}

// A note quotes bytes of the input: a NUL would cut its line short and a
// control character would reach the terminal as it is.
std::string Mostrabile(const std::string &t) {
    std::string r;
    r.reserve(t.size());
    for (unsigned char c : t) {
        if (c >= 0x20 && c != 0x7F) {
            r += static_cast<char>(c);
            continue;
        }
        // Its picture, U+2400 + c (U+2421 for DEL), in UTF-8.
        r += "\xE2\x90";
        r += static_cast<char>(c == 0x7F ? 0xA1 : 0x80 + c);
    }
    return r;
}

// The kind of the input (G_NESSUNO with a message when it is none we
// read), -1 on a read error: its start read as far as its first lines, past
// a second BOM too, which Genere passes.
int Tipo(INGRESSO &in, const char *formato) {
    // Always the same start, whatever the blocks: the kind never depends on them.
    int64_t inizio = in.dove;
    std::string testa;
    int tutta = 0;
    for (int64_t r = 1; !tutta && testa.size() < TESTA_GENERE;) {
        if ((r = Leggi(in, testa, 0)) < 0) return -1;
        tutta = r == 0;
    }
    in.dove = inizio;
    in.resto.clear();
    if (testa.size() > TESTA_GENERE) testa.resize(TESTA_GENERE), tutta = 0;
    std::string come;
    int genere = GenereDetto(testa, tutta, formato, come);
    if (genere == G_NESSUNO)
        fprintf(stderr, "karnelio: %s: %s; nessun contatto importato\n", in.nome, Mostrabile(come).c_str());
    return genere;
}

// A contact as the record it becomes, written once when it is read: the
// merge copies it, and compares it as it compares the file's records.
struct NUOVO {
    unsigned char r[LUNGREC];
    unsigned char l[2];   // the lengths of the surname and the first name, for the key order
    char presente;        // equal in all three fields to a record already there
};

// Room for n elements of a large table, not zeroed, in huge pages where the
// system gives them: a million contacts fault in their memory 512 times less
// often. Thrown as any allocation when there is none.
constexpr size_t PAGINA_GRANDE = 2 << 20;
struct LIBERA {
    void operator()(void *p) const { free(p); }
};
template <class T>
using GRANDE = std::unique_ptr<T[], LIBERA>;

template <class T>
GRANDE<T> Grande(size_t n) {
    size_t byte = (std::max<size_t>(n * sizeof(T), 1) + PAGINA_GRANDE - 1) / PAGINA_GRANDE * PAGINA_GRANDE;
    void *p = aligned_alloc(PAGINA_GRANDE, byte);
    if (!p) throw std::bad_alloc();
    madvise(p, byte, MADV_HUGEPAGE);   // a hint: without it the pages are small
    return GRANDE<T>(static_cast<T *>(p));
}

// The contacts in input order, kept in blocks that never move: a pointer to
// one stays good, and growing copies nothing.
class NUOVI {
  public:
    static constexpr size_t PER = PAGINA_GRANDE / sizeof(NUOVO);
    size_t size() const { return n; }
    NUOVO &operator[](size_t i) { return blocchi[i / PER][i % PER]; }
    void push_back(const NUOVO &x) {
        if (n % PER == 0) blocchi.push_back(Grande<NUOVO>(PER));
        blocchi.back()[n++ % PER] = x;
    }

  private:
    std::vector<GRANDE<NUOVO>> blocchi;
    size_t n = 0;
};

NUOVO Nuovo(const DATI &d) {
    NUOVO n;
    FormattaBlocco(&d, n.r);
    n.presente = 0;
    n.l[0] = static_cast<unsigned char>(strlen(d.FIELD1)), n.l[1] = static_cast<unsigned char>(strlen(d.FIELD2));
    return n;
}

// The key order of a contact and a well-formed record of the file (its
// lengths from MisureRecord).
int Confronta(const NUOVO &a, const unsigned char *p, const int l[3]) {
    int c = ConfrontaTesti(a.r + INIZIO_CAMPO[0], a.l[0], p + INIZIO_CAMPO[0], l[0]);
    return c != 0 ? c : ConfrontaTesti(a.r + INIZIO_CAMPO[1], a.l[1], p + INIZIO_CAMPO[1], l[1]);
}

// Two well-formed records hold the same three fields when they are the same
// bytes: a record is exactly what is written for its fields.
int Uguali(const unsigned char *a, const unsigned char *b) { return memcmp(a, b, LUNGREC) == 0; }

// An order of whole records, that sets equal contacts side by side.
bool PrimaCampi(const NUOVO *a, const NUOVO *b) { return memcmp(a->r, b->r, LUNGREC) < 0; }
bool PrimaDi(const NUOVO *a, const unsigned char *p) { return memcmp(a->r, p, LUNGREC) < 0; }

// The keys sorted once, stably (input order among equals). A key is the
// surname then the first name, each as 20 weights padded with zeros: the
// order of its 40 bytes is the key order. It is sorted eight bytes at a
// time, each eight as an integer by radix, and only the runs equal so far
// by the next eight: the digits every key shares cost one count, not a pass.
struct VOCE {
    uint64_t k;   // the eight bytes being sorted by, the first the highest
    NUOVO *n;
};

// The contacts in key order, where they stand: the sorted entries themselves.
struct ORDINE {
    GRANDE<VOCE> v;
    size_t n = 0;
    size_t size() const { return n; }
    NUOVO *operator[](size_t i) const { return v[i].n; }
};

constexpr int CHIAVE = 2 * 20, OTTETTI = CHIAVE / 8;
static_assert(LARGHEZZA[0] == 20 && LARGHEZZA[1] == 20, "the key is two fields of 20");

// Each of the five eights with its byte positions known when it is built.
template <int J>
uint64_t Ottetto(const NUOVO &n) {
    uint64_t k = 0;
    for (int x = 8 * J; x < 8 * J + 8; ++x) {
        const int campo = x >= 20, i = x - 20 * campo;
        unsigned char c = PesoChiave(n.r[INIZIO_CAMPO[campo] + i]);
        k = k << 8 | (i < n.l[campo] ? c : 0);
    }
    return k;
}

// v[i].k made the eight bytes j of v[i]'s key. Past the first eight the
// contacts are reached in key order so far, not where they stand: they are
// asked for a few ahead.
template <int J>
void Ottetti(VOCE *v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (J && i + 64 < n) __builtin_prefetch(v[i + 64].n);
        v[i].k = Ottetto<J>(*v[i].n);
    }
}

constexpr void (*OTTETTI_DI[OTTETTI])(VOCE *, size_t) = {Ottetti<0>, Ottetti<1>, Ottetti<2>, Ottetti<3>, Ottetti<4>};

// v[0..n) by k, stably; altro is room for n more.
void OrdinaPerK(VOCE *v, VOCE *altro, size_t n) {
    if (n < 512) {
        std::stable_sort(v, v + n, [](const VOCE &a, const VOCE &b) { return a.k < b.k; });
        return;
    }
    std::vector<size_t> conta(8 * 256);
    for (size_t i = 0; i < n; ++i)
        for (int d = 0; d < 8; ++d) ++conta[static_cast<size_t>(d) * 256 + (v[i].k >> (8 * d) & 255)];
    VOCE *da = v, *a = altro;
    for (int d = 0; d < 8; ++d) {
        size_t *c = conta.data() + d * 256;
        if (c[da[0].k >> (8 * d) & 255] == n) continue;   // a digit every key shares
        for (size_t b = 0, somma = 0; b < 256; ++b) std::swap(c[b], somma), somma += c[b];
        for (size_t i = 0; i < n; ++i) a[c[da[i].k >> (8 * d) & 255]++] = da[i];
        std::swap(da, a);
    }
    if (da != v) std::copy(da, da + n, v);
}

// pari[i] becomes 1 where v[i] has the key of v[i - 1].
void OrdinaDa(VOCE *v, VOCE *altro, unsigned char *pari, size_t n, int j) {
    OTTETTI_DI[j](v, n);
    OrdinaPerK(v, altro, n);
    for (size_t i = 0, f; i < n; i = f) {
        for (f = i + 1; f < n && v[f].k == v[i].k;) ++f;
        if (f - i == 1) continue;
        if (j + 1 < OTTETTI) OrdinaDa(v + i, altro + i, pari + i, f - i, j + 1);
        else std::fill(pari + i + 1, pari + f, 1);
    }
}

// The contacts in key order, and which of them have the key of the one before.
ORDINE Ordina(NUOVI &nuovi, std::vector<unsigned char> &pari) {
    const size_t n = nuovi.size();
    ORDINE o{Grande<VOCE>(n), n};
    GRANDE<VOCE> altro = Grande<VOCE>(n);
    pari.assign(n, 0);
    for (size_t i = 0; i < n; ++i) o.v[i].n = &nuovi[i];
    if (n) OrdinaDa(o.v.get(), altro.get(), pari.data(), n, 0);
    return o;
}

// The groups of more than one contact of one key, each ordered by the
// contacts' fields (input order among equals): a search, not a walk through
// the whole group, finds the equals of a contact or a record. Thousands may
// share a name.
struct GRUPPI {
    std::vector<NUOVO *> ordine;   // each group's contacts, one group after the other
    std::vector<size_t> da;        // where each group begins in the merge
    std::vector<size_t> inizio;    // and in ordine
    int64_t gemelli = 0;           // contacts marked as the twin of one before them
    int tutti = 0;                 // none marked: each contact is one to store
};

// Of the contacts equal in all three fields the first in the input is kept,
// as typing them in turn would leave them: the others are marked there.
GRUPPI Gruppi(const ORDINE &nuovi, const std::vector<unsigned char> &pari, int tutti) {
    GRUPPI gruppi;
    gruppi.tutti = tutti;
    if (tutti) return gruppi;
    for (size_t i = 0; i < nuovi.size();) {
        size_t j = i + 1;
        while (j < nuovi.size() && pari[j]) ++j;
        if (j - i > 1) {
            size_t a = gruppi.ordine.size();
            gruppi.da.push_back(i), gruppi.inizio.push_back(a);
            for (size_t x = i; x < j; ++x) gruppi.ordine.push_back(nuovi[x]);
            std::stable_sort(gruppi.ordine.begin() + static_cast<ptrdiff_t>(a), gruppi.ordine.end(), PrimaCampi);
            for (++a; a < gruppi.ordine.size(); ++a)
                if (Uguali(gruppi.ordine[a]->r, gruppi.ordine[a - 1]->r)) gruppi.ordine[a]->presente = 1, ++gruppi.gemelli;
        }
        i = j;
    }
    return gruppi;
}

}  // namespace

DATI ImmagazzinatoScritto(const std::string &f1, const std::string &f2, const std::string &f3) {
    DATI d;
    memset(&d, 0, sizeof d);
    memcpy(d.FIELD1, f1.data(), std::min<size_t>(f1.size(), 20));
    memcpy(d.FIELD2, f2.data(), std::min<size_t>(f2.size(), 20));
    memcpy(d.FIELD3, f3.data(), std::min<size_t>(f3.size(), 10));
    unsigned char b[LUNGREC];
    FormattaBlocco(&d, b);
    memset(&d, 0, sizeof d);
    LeggiBloccoMemoria(b, LUNGREC, &d);
    return d;
}

DATI Immagazzinato(const std::string &f1, const std::string &f2, const std::string &f3) {
    // Without white space or NUL a field is read back as written, a blank one
    // as a full run of filler.
    DATI d;
    const std::string *f[3] = {&f1, &f2, &f3};
    char *campo[3] = {d.FIELD1, d.FIELD2, d.FIELD3};
    for (int k = 0; k < 3; ++k) {
        size_t w = static_cast<size_t>(LARGHEZZA[k]), l = std::min(f[k]->size(), w);
        int bianco = 1;
        for (size_t i = 0; i < l; ++i) {
            unsigned char c = static_cast<unsigned char>((*f[k])[i]);
            if (c == 0 || Spaziatura(c)) return ImmagazzinatoScritto(f1, f2, f3);
            bianco &= c == FILLER;
        }
        if (bianco) memset(campo[k], FILLER, w), l = w;
        else memcpy(campo[k], f[k]->data(), l);
        memset(campo[k] + l, 0, w + 1 - l);
    }
    return d;
}

int FormaContatto(const CONTATTO &c, int taglia, DATI &d, std::string &motivi) {
    static const char *const etichetta[3] = {"cognome", "nome", "telefono"};
    const std::string *dato[3] = {&c.cognome, &c.nome, &c.telefono};
    std::string f[3], perche[3];
    int esito[3] = {FormaNome(c.cognome, 20, taglia, f[0], perche[0]), FormaNome(c.nome, 20, taglia, f[1], perche[1]),
                    FormaTelefono(c.telefono, taglia, f[2], perche[2])};
    int salta = 0, cambia = 0;
    motivi.clear();
    for (int k = 0; k < 3; ++k) {
        if (esito[k] == F_UGUALE) continue;
        std::string m = std::string(etichetta[k]) + " ";
        if (esito[k] != F_CAMBIATO) {
            salta = 1;
            m += perche[k];
        } else if (f[k].empty()) {
            // A change shows the whole stored result, or that there is none.
            cambia = 1;
            m += "«" + *dato[k] + "» lasciato fuori (" + perche[k] + ")";
        } else {
            cambia = 1;
            m += "«" + *dato[k] + "» → «" + CampoInUtf8(f[k].c_str()) + "»";
            if (!perche[k].empty()) m += " (" + perche[k] + ")";
        }
        motivi += (motivi.empty() ? "" : "; ") + m;
    }
    if (salta) return F_LUNGO;
    d = Immagazzinato(f[0], f[1], f[2]);
    return cambia ? F_CAMBIATO : F_UGUALE;
}

namespace {

enum { M_FATTO, M_STORTO, M_ERRORE };

// The data file kept as the import found it, under a second name (or, on a
// file system without links, its n bytes from h copied there): the rename
// of the new file then leaves it there.
int Prima(int h, int64_t n, mode_t mode) {
    if (DiscoCollega(NOME_DATI, NOME_PRIMA)) return 1;
    // Only a file system without links is a reason for the copy; any other
    // failure is the import's.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
        return 0;
    Sostituzione p;
    if (DiscoInizia(p, NOME_PRIMA, nullptr, mode) && DiscoCopia(p, h, 0, n) && DiscoCompleta(p, nullptr)) return 1;
    int e = errno;
    DiscoAnnulla(p);
    errno = e;
    return 0;
}

// The merge as it is written out: a megabyte at a time, a long run of
// records straight from the block it was read into.
struct SCRITTURA {
    Sostituzione *s;
    std::string buf;
    int ok = 1;

    explicit SCRITTURA(Sostituzione *s) : s(s) {
        if (s) buf.reserve((1u << 20) + (1u << 16));
    }
    void Metti(const void *b, size_t n) {
        if (!s || !ok) return;
        if (n >= (1u << 16)) {
            ok = (buf.empty() || DiscoAggiungi(*s, buf.data(), buf.size())) && DiscoAggiungi(*s, b, n);
            buf.clear();
            return;
        }
        buf.append(static_cast<const char *>(b), n);
        if (buf.size() >= (1u << 20)) {
            ok = DiscoAggiungi(*s, buf.data(), buf.size());
            buf.clear();
        }
    }
    void Nuovo(const NUOVO &n) {
        if (s && !n.presente) Metti(n.r, LUNGREC);
    }
    int Finisci() {
        if (s && ok && !buf.empty()) ok = DiscoAggiungi(*s, buf.data(), buf.size());
        return ok;
    }
};

// A record of the file, equal in key to contact k: the first of its equals
// among the contacts is marked as there already (the others are twins of
// that one already), and counted in segnati. g walks the groups along with k.
void SegnaPresente(const unsigned char *p, const ORDINE &nuovi, size_t k, const GRUPPI &gruppi, size_t &g,
                   int64_t &segnati) {
    while (g < gruppi.da.size() && gruppi.da[g] < k) ++g;
    if (g < gruppi.da.size() && gruppi.da[g] == k) {
        auto a = gruppi.ordine.begin() + static_cast<ptrdiff_t>(gruppi.inizio[g]);
        auto b = g + 1 < gruppi.da.size() ? gruppi.ordine.begin() + static_cast<ptrdiff_t>(gruppi.inizio[g + 1])
                                          : gruppi.ordine.end();
        auto q = std::lower_bound(a, b, p, PrimaDi);
        if (q != b && Uguali((*q)->r, p) && !(*q)->presente) (*q)->presente = 1, ++segnati;
    } else if (Uguali(nuovi[k]->r, p) && !nuovi[k]->presente) {
        nuovi[k]->presente = 1, ++segnati;
    }
}

// Walks the data file beside the sorted contacts, in one pass: the file must
// be sound for a merge (each record well formed, in key order), its records
// tell which contacts are there already and, with s, the merge is written:
// the records as they are, each contact after the records equal to it (by
// then every one that could equal it has been seen).
int Fondi(LETTURA &l, const ORDINE &nuovi, const GRUPPI &gruppi, Sostituzione *s, int64_t &segnati) {
    Riavvolgi(l);
    if (l.lunghezza % LUNGREC) return M_STORTO;
    SCRITTURA w(s);
    // The previous record, kept past the end of its block.
    unsigned char ultimo[64] = {};
    int lprima[3] = {}, lora[3];
    const unsigned char *prima = ultimo;
    size_t k = 0, g = 0;
    for (int64_t e = 0; w.ok;) {
        size_t n;
        const unsigned char *blocco = ProssimiRecord(l, n);
        if (!blocco) break;
        // Runs of records that no contact comes before are copied at once.
        const unsigned char *corsa = blocco, *p = blocco;
        for (size_t i = 0; i < n && w.ok; ++i, ++e, p += LUNGREC) {
            if (!MisureRecord(p, lora) || (e && ConfrontaRecord(prima, lprima, p, lora) > 0)) return M_STORTO;
            // A record below the next contact is neither after nor equal to it.
            if (k < nuovi.size()) {
                int c = Confronta(*nuovi[k], p, lora);
                if (c < 0) {
                    w.Metti(corsa, static_cast<size_t>(p - corsa));
                    corsa = p;
                    for (; k < nuovi.size() && (c = Confronta(*nuovi[k], p, lora)) < 0; ++k) w.Nuovo(*nuovi[k]);
                }
                if (c == 0 && !gruppi.tutti) SegnaPresente(p, nuovi, k, gruppi, g, segnati);
            }
            prima = p;
            memcpy(lprima, lora, sizeof lora);
        }
        w.Metti(corsa, static_cast<size_t>(p - corsa));
        memcpy(ultimo, p - LUNGREC, LUNGREC);
        prima = ultimo;
    }
    if (l.errore) return M_ERRORE;
    // The contacts past the last record, most of a first import, are reached
    // in key order, not where they stand: they are asked for a few ahead.
    for (; k < nuovi.size() && w.ok; ++k) {
        if (k + 64 < nuovi.size()) __builtin_prefetch(nuovi[k + 64]);
        w.Nuovo(*nuovi[k]);
    }
    return w.Finisci() ? M_FATTO : M_ERRORE;
}

void Avanzamento(int64_t fatti, int64_t totale) {
    if (!avanzamento.attivo) return;
    auto ora = std::chrono::steady_clock::now();
    if (ora - avanzamento.inizio < std::chrono::seconds(1) || ora - avanzamento.ultimo < std::chrono::milliseconds(200)) return;
    avanzamento.ultimo = ora;
    avanzamento.mostrato = 1;
    fprintf(stderr, "\rkarnelio: letto il %lld%% del file", static_cast<long long>(totale > 0 ? std::min(fatti, totale) * 100 / totale : 100));
}

// What the input gives: its accepted contacts in input order, its report
// lines and counts.
struct RACCOLTA {
    NUOVI nuovi;
    std::vector<NOTA> note;
    long vuoti = 0, cambiati = 0, saltati = 0;
};

// The usual contact, plain ASCII that fits its fields, made its record at
// once: what FormaNome, FormaTelefono, Immagazzinato and FormattaBlocco give
// for it, unchanged. 0 for any other; vuoto when all three are blank.
// One field's bytes as the line editor keeps them typed, at campo; -1 when
// one needs FormaNome's reading. Numero: also 0 unless every byte is a digit.
// Every byte looked at, none left early: the loop runs on whole vectors.
template <int NUMERO>
int Semplice(const std::string &t, char *campo, int &bianco) {
    int no = 0, cifre = 1;
    bianco = 1;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        int b = ByteSemplice(c);
        no |= b < 0;
        bianco &= b == FILLER;
        if (NUMERO) cifre &= static_cast<unsigned>(c - '0') < 10u;
        campo[i] = static_cast<char>(b);
    }
    return no ? -1 : cifre;
}

int FormaDiretta(const CONTATTO &c, NUOVO &n, int &vuoto) {
    const std::string *f[3] = {&c.cognome, &c.nome, &c.telefono};
    char campo[3][20];
    const char *testo[3] = {campo[0], campo[1], campo[2]};
    int lung[3];
    vuoto = 1;
    for (int k = 0; k < 3; ++k) {
        const size_t w = static_cast<size_t>(LARGHEZZA[k]), l = f[k]->size();
        if (l > w) return 0;
        int bianco;
        int e = k == 2 ? Semplice<1>(*f[k], campo[k], bianco) : Semplice<0>(*f[k], campo[k], bianco);
        if (e < 0) return 0;
        // A number of digits alone FormaTelefono takes as it is; any other
        // (separators, a word, an extension) is its to judge.
        if (k == 2 && !bianco && !e) return 0;
        // A blank field is a full run of filler.
        if (bianco) memset(campo[k], FILLER, w);
        lung[k] = static_cast<int>(bianco ? w : l);
        vuoto &= bianco;
    }
    FormattaTesti(testo, lung, n.r);
    n.l[0] = static_cast<unsigned char>(lung[0]), n.l[1] = static_cast<unsigned char>(lung[1]);
    n.presente = 0;
    return 1;
}

// One contact in its stored form, or the report of why not.
void Forma(const CONTATTO &c, int taglia, RACCOLTA &r) {
    NUOVO n;
    int vuoto;
    if (FormaDiretta(c, n, vuoto)) {
        if (vuoto) ++r.vuoti;
        else r.nuovi.push_back(n);
        return;
    }
    DATI d;
    std::string motivi;
    int esito = FormaContatto(c, taglia, d, motivi);
    if (esito == F_LUNGO) {
        r.note.push_back({c.riga, "saltato, " + motivi});
        ++r.saltati;
        return;
    }
    if (SoloSpazi(d.FIELD1) && SoloSpazi(d.FIELD2) && SoloSpazi(d.FIELD3)) {
        ++r.vuoti;
        return;
    }
    if (esito == F_CAMBIATO) {
        r.note.push_back({c.riga, "cambiato, " + motivi});
        ++r.cambiati;
    }
    r.nuovi.push_back(Nuovo(d));
}

// The whole input read a window at a time, each contact put in its stored
// form as soon as it is read: only the accepted ones are kept. 0 with a
// message when the input cannot be read.
int Raccogli(INGRESSO &in, int genere, const OPZIONI_IMPORT &o, RACCOLTA &r) {
    using LETTURA_DI = int (*)(std::string_view, LETTORE &, size_t, std::vector<CONTATTO> &, std::vector<NOTA> &);
    const LETTURA_DI leggi = genere == G_VCARD  ? LETTURA_DI(LeggiVcard)
                             : genere == G_LDIF  ? LETTURA_DI(LeggiLdif)
                             : genere == G_ABOOK ? LETTURA_DI(LeggiAbook)
                                                 : LETTURA_DI(LeggiCsv);
    const size_t finestra = std::max<size_t>(o.pezzo, 1);
    LETTORE l;
    l.fine = 0;
    std::string testo;
    testo.reserve(finestra + in.blocco);
    std::vector<CONTATTO> contatti;
    for (int esito = 2; esito;) {
        testo.erase(0, l.pos);
        l.pos = 0;
        // At least one block, then more until the window is full.
        while (!l.fine) {
            int64_t n = Leggi(in, testo, 1);
            if (n < 0) return 0;
            l.fine = n == 0;
            Avanzamento(in.dove, in.lunghezza);
            if (testo.size() >= finestra) break;
        }
        const long lunghi = l.lunghi;   // skipped by the reader, for a line past its limit
        do {
            contatti.clear();
            esito = leggi(testo, l, 4096, contatti, r.note);
            for (const CONTATTO &c : contatti) Forma(c, o.taglia, r);
        } while (esito == 1);
        r.saltati += l.lunghi - lunghi;
    }
    return 1;
}

// The input opened and its kind found: vCard or CSV, and whether a CSV one
// is in UTF-8. 0 with a message.
int Apri(INGRESSO &in, const OPZIONI_IMPORT &o, int &genere) {
    in.file = o.file;
    in.nome = NomeIngresso(o.file);
    in.blocco = std::max<size_t>(o.blocco, 1);
    in.letto = o.letto;
    if (!ApriIngresso(in)) return 0;
    genere = Tipo(in, o.formato);
    // Only a CSV file comes from programs that write it in Windows-1252.
    int utf8 = genere <= G_NESSUNO ? -1 : genere != G_CSV || in.utf16 ? 1 : Utf8Tutto(in);
    if (utf8 < 0) {
        ChiudiIngresso(in);
        return 0;
    }
    in.windows = !utf8;
    return 1;
}

// The contacts of the input, read whole as it stood when opened, in key
// order with their twins marked. 0 with a message.
int Contatti(const OPZIONI_IMPORT &o, RACCOLTA &r, ORDINE &nuovi, GRUPPI &gruppi) {
    std::vector<unsigned char> pari;
    INGRESSO in;
    int genere;
    if (!Apri(in, o, genere)) return 0;
    avanzamento = {};
    avanzamento.attivo = isatty(2);
    avanzamento.inizio = std::chrono::steady_clock::now();
    PreparaTesto();
    int ok = Raccogli(in, genere, o, r);
    FineAvanzamento();
    ok = ok && Intatto(in);
    ChiudiIngresso(in);
    if (!ok) return 0;
    nuovi = Ordina(r.nuovi, pari);
    gruppi = Gruppi(nuovi, pari, o.tutti);
    return 1;
}

}  // namespace

int Importa(const OPZIONI_IMPORT &o) {
    RACCOLTA raccolta;
    ORDINE nuovi;
    GRUPPI gruppi;
    if (!Contatti(o, raccolta, nuovi, gruppi)) return 1;

    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    const int64_t esistenti = l.lunghezza / LUNGREC;
    // The contacts not marked as there already, as the passes mark them.
    int64_t segnati = 0;
    auto Accettati = [&] { return static_cast<int64_t>(nuovi.size()) - gruppi.gemelli - segnati; };
    int64_t accettati = Accettati();
    // The new file stands beside the old one until the rename.
    auto Entra = [&](int64_t n) {
        return esistenti + n <= MAXBLOCCHI - 1 &&
               (n == 0 || SpazioLibero() >= static_cast<uint64_t>(esistenti + n) * LUNGREC + 4096);
    };
    // One pass reads and writes at once when the contacts fit even if none
    // is there already; otherwise a first one counts them exactly.
    int contati = o.prova || !Entra(accettati);
    Sostituzione s;
    int esito = M_FATTO;
    if (contati) esito = Fondi(l, nuovi, gruppi, nullptr, segnati);
    struct stat st;
    mode_t mode = 0644;
    // The new file takes the old one's mode: one that cannot be had is a failure, not a change.
    if (l.h >= 0 && esito == M_FATTO) {
        if (DiscoStat(l.h, &st)) mode = st.st_mode & 07777;
        else esito = M_ERRORE;
    }
    int scrivi = esito == M_FATTO && !o.prova;
    if (contati && scrivi) {
        accettati = Accettati();
        scrivi = accettati && Entra(accettati);
    }
    if (scrivi) esito = DiscoInizia(s, NOME_DATI, NOME_TMP, mode) ? Fondi(l, nuovi, gruppi, &s, segnati) : M_ERRORE;
    // The file it replaces is kept, whole, for going back.
    if (scrivi && esito == M_FATTO && l.h >= 0 && Accettati() > 0 && !Prima(l.h, esistenti * LUNGREC, mode))
        esito = M_ERRORE;
    int e = errno;
    if (scrivi && esito != M_FATTO) DiscoAnnulla(s);
    const int cera = l.h >= 0;
    ChiudiLettura(l);
    if (esito == M_STORTO) {
        fprintf(stderr, "karnelio: %s non è sano, nessun contatto importato (karnelio --check, karnelio --repair)\n", NOME_DATI);
        return 1;
    }
    if (esito == M_ERRORE) {
        fprintf(stderr, "karnelio: %s: %s; il file è rimasto com'era, nessun contatto importato\n", NOME_DATI, strerror(e));
        return 1;
    }
    accettati = Accettati();
    long presenti = static_cast<long>(static_cast<int64_t>(nuovi.size()) - accettati);

    std::vector<NOTA> &note = raccolta.note;
    std::stable_sort(note.begin(), note.end(), [](const NOTA &a, const NOTA &b) { return a.riga < b.riga; });
    // The report once the outcome stands: a failure is its one line.
    auto Totali = [&](const char *come) {
        for (const NOTA &n : note) {
            std::string dove = NomeIngresso(o.file);
            long riga = n.riga;
            if (o.origini) {
                auto i = std::upper_bound(o.origini->begin(), o.origini->end(), n.riga,
                                          [](long r, const std::pair<long, std::string> &x) { return r < x.first; });
                if (i != o.origini->begin()) --i, dove = Visibile(i->second), riga = n.riga - i->first + 1;
            }
            // A server's text, escaped as the sync's report escapes it.
            fprintf(stderr, "%s:%ld: %s\n", dove.c_str(), riga, (o.origini ? Visibile(n.testo) : Mostrabile(n.testo)).c_str());
        }
        fprintf(stderr, "karnelio: %s%lld importati, %ld già presenti, %ld vuoti, %ld cambiati, %ld saltati\n", come,
                static_cast<long long>(accettati), presenti, raccolta.vuoti, raccolta.cambiati, raccolta.saltati);
    };
    int64_t totale = esistenti + accettati;
    if (totale > MAXBLOCCHI - 1) {
        fprintf(stderr, "karnelio: archivio pieno: %lld record oltre il limite di %lld, nessun contatto importato\n",
                static_cast<long long>(totale - (MAXBLOCCHI - 1)), static_cast<long long>(MAXBLOCCHI - 1));
        if (scrivi) DiscoAnnulla(s);
        return 1;
    }
    if (!Entra(accettati)) {
        fprintf(stderr, "karnelio: spazio su disco insufficiente (servono %llu byte), nessun contatto importato\n",
                static_cast<unsigned long long>(totale * LUNGREC + 4096));
        if (scrivi) DiscoAnnulla(s);
        return 1;
    }
    if (!scrivi || !accettati) {
        // Everything was there already: the new file, identical, is not put in place.
        if (scrivi) DiscoAnnulla(s);
        Totali(o.prova ? "prova, nulla scritto: " : "nulla da scrivere: ");
        return raccolta.saltati ? 1 : 0;
    }
    if (!DiscoCompleta(s, nullptr)) {
        e = errno;
        DiscoAnnulla(s);
        fprintf(stderr, "karnelio: %s: %s; il file è rimasto com'era, nessun contatto importato\n", NOME_DATI, strerror(e));
        return 1;
    }
    Totali("");
    if (cera) fprintf(stderr, "karnelio: il file di prima è in %s: per tornare indietro, mv %s %s\n", NOME_PRIMA, NOME_PRIMA, NOME_DATI);
    else fprintf(stderr, "karnelio: prima non c'era %s: per tornare indietro, rm %s\n", NOME_DATI, NOME_DATI);
    return raccolta.saltati ? 1 : 0;
}

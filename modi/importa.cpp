// --import: contacts from a vCard or CSV file merged into the data file as
// typing them one after the other on the data-entry screen would: in key
// order, after their equals, in the order of the input. One rebuild.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "console/console.h"
#include "modi/modi.h"
#include "modi/squadra.h"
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
    const char *nome;
    int h = -1;
    int64_t dove = 0, lunghezza = 0;
    size_t blocco;
    struct stat inizio;   // the input as it was opened
    void (*letto)(int64_t) = nullptr;
    int windows = 0;   // a CSV file that is not valid UTF-8 as a whole
    std::string grezzo, decodificato;   // kept from block to block, not allocated for each
};

// 0 with a message when it cannot be read.
int ApriIngresso(INGRESSO &in) {
    in.h = DiscoApri(in.nome, O_RDONLY | O_NONBLOCK, 0);
    if (in.h < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        return 0;
    }
    struct stat st;
    char bom[3];
    int ok = DiscoStat(in.h, &st);
    if (ok && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "karnelio: %s: non è un file regolare\n", in.nome);
        DiscoChiudi(in.h);
        return 0;
    }
    // Imported into itself, the data file would gain its own bytes as contacts.
    int proprio = ok ? FileDelProgramma(in.nome, &st) : 0;
    if (proprio) {
        if (proprio > 0) fprintf(stderr, "karnelio: %s: è un file del programma, non lo importo\n", in.nome);
        else fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        DiscoChiudi(in.h);
        return 0;
    }
    int64_t r = ok ? DiscoLeggi(in.h, bom, 3, 0) : -1;
    if (r < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", in.nome, strerror(errno));
        DiscoChiudi(in.h);
        return 0;
    }
    in.lunghezza = st.st_size;
    in.inizio = st;
    in.dove = r == 3 && memcmp(bom, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    return 1;
}

// The next block appended to testo (decoded as the whole file is): the bytes
// read, 0 at the end, -1 with a message on an error.
int64_t Leggi(INGRESSO &in, std::string &testo, int decodifica) {
    // Windows-1252 has one character a byte: decoded block by block as whole.
    int windows = decodifica && in.windows;
    std::string &grezzo = in.grezzo;
    size_t da = testo.size();
    if (windows) grezzo.resize(in.blocco);
    else testo.resize(da + in.blocco);   // read in place, not copied once more
    int64_t r = DiscoLeggi(in.h, windows ? grezzo.data() : testo.data() + da, in.blocco, in.dove);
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
    std::string &decodificato = in.decodificato;
    if (DecodificaTesto(grezzo, "WINDOWS-1252", decodificato)) testo += decodificato;
    else testo += grezzo;
    return r;
}

// 0 with a message when the input was not read whole as it stood when
// opened: cut short, grown, rewritten or replaced at its name meanwhile.
int Intatto(INGRESSO &in) {
    struct stat ora, nome;
    int c = 0;
    if (!DiscoStat(in.h, &ora) || (c = DiscoIdentita(in.nome, &nome)) < 0) {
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

// 1 when the input looks like vCard, -1 on a read error: enough of its
// start read to tell, past a second BOM too, which SembraVcard passes.
int InizioVcard(INGRESSO &in) {
    int64_t inizio = in.dove;
    std::string testa;
    for (int64_t r = 1; r > 0;) {
        size_t i = testa.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (i < testa.size() && isspace(static_cast<unsigned char>(testa[i]))) ++i;
        if (i + 11 <= testa.size()) break;
        if ((r = Leggi(in, testa, 0)) < 0) return -1;
    }
    in.dove = inizio;
    return SembraVcard(testa);
}

}  // namespace

namespace {

struct NUOVO {
    DATI r;
    unsigned char l[2];   // the lengths of the surname and the first name, for the key order
    char presente;        // equal in all three fields to a record already there
};

// Elements made without being zeroed: a vector of them sized at once
// touches no memory until each is written.
template <class T>
struct SenzaZeri : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = SenzaZeri<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A>
    void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using NUOVI = std::vector<NUOVO, SenzaZeri<NUOVO>>;
using ORDINE = std::vector<NUOVO *, SenzaZeri<NUOVO *>>;   // contacts in key order, where they stand

NUOVO Nuovo(const DATI &d) {
    NUOVO n;
    n.r = d;
    n.presente = 0;
    n.l[0] = static_cast<unsigned char>(strlen(d.FIELD1)), n.l[1] = static_cast<unsigned char>(strlen(d.FIELD2));
    return n;
}

const unsigned char *Testo(const char *campo) { return reinterpret_cast<const unsigned char *>(campo); }

// The key order of two contacts, and of a contact and a well-formed record
// of the file (its lengths from MisureRecord).
int Confronta(const NUOVO &a, const NUOVO &b) {
    int c = ConfrontaTesti(Testo(a.r.FIELD1), a.l[0], Testo(b.r.FIELD1), b.l[0]);
    return c != 0 ? c : ConfrontaTesti(Testo(a.r.FIELD2), a.l[1], Testo(b.r.FIELD2), b.l[1]);
}

int Confronta(const NUOVO &a, const unsigned char *p, const int l[3]) {
    int c = ConfrontaTesti(Testo(a.r.FIELD1), a.l[0], p + INIZIO_CAMPO[0], l[0]);
    return c != 0 ? c : ConfrontaTesti(Testo(a.r.FIELD2), a.l[1], p + INIZIO_CAMPO[1], l[1]);
}

int Prima(const NUOVO &a, const NUOVO &b) { return Confronta(a, b) < 0; }

int Uguali(const DATI &a, const DATI &b) {
    return strcmp(a.FIELD1, b.FIELD1) == 0 && strcmp(a.FIELD2, b.FIELD2) == 0 && strcmp(a.FIELD3, b.FIELD3) == 0;
}

// An order of the three fields' bytes, that sets equal contacts side by
// side. Among contacts of one key the names mostly match: the number first.
bool PrimaCampi(const NUOVO *a, const NUOVO *b) {
    int c = strcmp(a->r.FIELD3, b->r.FIELD3);
    if (!c) c = strcmp(a->r.FIELD1, b->r.FIELD1);
    if (!c) c = strcmp(a->r.FIELD2, b->r.FIELD2);
    return c < 0;
}

// The groups of more than one contact of one key, each ordered by the
// contacts' fields (input order among equals): a search, not a walk through
// the whole group, finds the equals of a contact or a record. Thousands may
// share a name.
struct GRUPPI {
    std::vector<NUOVO *> ordine;   // each group's contacts, one group after the other
    std::vector<size_t> da;        // where each group begins in the merge
    std::vector<size_t> inizio;    // and in ordine
};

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

namespace {

enum { M_FATTO, M_STORTO, M_ERRORE };

// Walks the data file beside the sorted contacts: the file must be sound for
// a merge, its records tell which contacts are there already (found among
// those of their key through gruppi) and, with s,
// the merge is written: the records as they are, each contact after the
// records equal to it (by then every one that could equal it has been seen).
int Fondi(LETTURA &l, ORDINE &nuovi, const GRUPPI &gruppi, Sostituzione *s, SQUADRA *squadra) {
    l.dove = 0;
    l.inizio = 0;
    l.blocco.clear();
    if (l.lunghezza % LUNGREC) return M_STORTO;
    std::string buf;
    if (s) buf.reserve((1u << 20) + (1u << 16));
    int ok = 1;
    auto Metti = [&](const void *b, size_t n) {
        if (!s) return;
        // A long run goes out from the read block, not copied once more.
        if (n >= (1u << 16)) {
            ok = ok && (buf.empty() || DiscoAggiungi(*s, buf.data(), buf.size())) && DiscoAggiungi(*s, b, n);
            buf.clear();
            return;
        }
        buf.append(static_cast<const char *>(b), n);
        if (buf.size() >= (1u << 20)) {
            ok = ok && DiscoAggiungi(*s, buf.data(), buf.size());
            buf.clear();
        }
    };
    auto MettiNuovo = [&](const NUOVO &n) {
        if (!s || n.presente) return;
        unsigned char b[LUNGREC];
        FormattaBlocco(&n.r, b);
        Metti(b, LUNGREC);
    };
    // The previous record, kept past the end of its block.
    unsigned char ultimo[64] = {};
    int lprima[3] = {}, lora[3];
    const unsigned char *prima = ultimo;
    DATI ora;
    size_t k = 0, g = 0;
    for (int64_t e = 0; ok;) {
        size_t n;
        const unsigned char *blocco = ProssimiRecord(l, n);
        if (!blocco) break;
        // Runs of records that no contact comes before are copied at once.
        const unsigned char *corsa = blocco, *p = blocco;
        for (size_t i = 0; i < n && ok; ++i, ++e, p += LUNGREC) {
            if (!MisureRecord(p, lora) || (e && ConfrontaRecord(prima, lprima, p, lora) > 0)) return M_STORTO;
            // A record below the next contact is neither after nor equal to it.
            if (k < nuovi.size()) {
                int c = Confronta(*nuovi[k], p, lora);
                if (c < 0) {
                    Metti(corsa, static_cast<size_t>(p - corsa));
                    corsa = p;
                    for (; k < nuovi.size() && (c = Confronta(*nuovi[k], p, lora)) < 0; ++k) MettiNuovo(*nuovi[k]);
                }
                if (c == 0) {
                    RecordBenFormato(p, &ora);
                    // k begins the contacts of the record's key: the first of
                    // its equals is marked, the others are twins of that one already.
                    while (g < gruppi.da.size() && gruppi.da[g] < k) ++g;
                    if (g < gruppi.da.size() && gruppi.da[g] == k) {
                        auto a = gruppi.ordine.begin() + static_cast<ptrdiff_t>(gruppi.inizio[g]);
                        auto b = g + 1 < gruppi.da.size() ? gruppi.ordine.begin() + static_cast<ptrdiff_t>(gruppi.inizio[g + 1])
                                                          : gruppi.ordine.end();
                        NUOVO cerca;
                        cerca.r = ora;
                        auto q = std::lower_bound(a, b, &cerca, PrimaCampi);
                        if (q != b && Uguali((*q)->r, ora)) (*q)->presente = 1;
                    } else if (Uguali(nuovi[k]->r, ora)) {
                        nuovi[k]->presente = 1;
                    }
                }
            }
            prima = p;
            memcpy(lprima, lora, sizeof lora);
        }
        Metti(corsa, static_cast<size_t>(p - corsa));
        memcpy(ultimo, p - LUNGREC, LUNGREC);
        prima = ultimo;
    }
    if (l.errore) return M_ERRORE;
    if (s && squadra && squadra->Quanti() > 1 && ok && k < nuovi.size()) {
        // The contacts past the last record, most of a first import: made
        // into records by all the threads at once, a block each, written in order.
        ok = buf.empty() || DiscoAggiungi(*s, buf.data(), buf.size());
        buf.clear();
        constexpr size_t PER = (1u << 20) / LUNGREC;
        std::vector<std::vector<unsigned char>> uscite(squadra->Quanti());
        while (ok && k < nuovi.size()) {
            size_t parti = std::min(uscite.size(), (nuovi.size() - k + PER - 1) / PER);
            squadra->Esegui(parti, [&](size_t t) {
                std::vector<unsigned char> &u = uscite[t];
                u.resize(PER * LUNGREC);
                unsigned char *o = u.data();
                for (size_t i = k + t * PER, fine = std::min(nuovi.size(), i + PER); i < fine; ++i)
                    if (!nuovi[i]->presente) FormattaBlocco(&nuovi[i]->r, o), o += LUNGREC;
                u.resize(static_cast<size_t>(o - u.data()));
            });
            for (size_t t = 0; t < parti && ok; ++t) ok = uscite[t].empty() || DiscoAggiungi(*s, uscite[t].data(), uscite[t].size());
            k = std::min(nuovi.size(), k + parti * PER);
        }
    }
    for (; k < nuovi.size(); ++k) MettiNuovo(*nuovi[k]);
    if (s && ok && !buf.empty()) ok = DiscoAggiungi(*s, buf.data(), buf.size());
    return ok ? M_FATTO : M_ERRORE;
}

void Avanzamento(int64_t fatti, int64_t totale) {
    if (!avanzamento.attivo) return;
    auto ora = std::chrono::steady_clock::now();
    if (ora - avanzamento.inizio < std::chrono::seconds(1) || ora - avanzamento.ultimo < std::chrono::milliseconds(200)) return;
    avanzamento.ultimo = ora;
    avanzamento.mostrato = 1;
    fprintf(stderr, "\rkarnelio: letto il %lld%% del file", static_cast<long long>(totale > 0 ? std::min(fatti, totale) * 100 / totale : 100));
}

}  // namespace

namespace {

// What a piece of the input gives: its accepted contacts in key order (input
// order within equal keys), its report lines and counts, and where its
// reading stopped.
struct PEZZO {
    NUOVI nuovi;
    std::vector<NOTA> note;
    long vuoti = 0, cambiati = 0, saltati = 0;
    LETTORE l;
    int esito = 0;   // of the reader: 0 the input is over, 2 more of it is wanted
};

// One contact in its stored form, or the report of why not.
void Forma(const CONTATTO &c, int taglia, PEZZO &p) {
    static const char *const etichetta[3] = {"cognome", "nome", "telefono"};
    std::string f[3], perche[3];
    int esito[3] = {FormaNome(c.cognome, 20, taglia, f[0], perche[0]), FormaNome(c.nome, 20, taglia, f[1], perche[1]),
                    FormaTelefono(c.telefono, taglia, f[2], perche[2])};
    int salta = 0, cambia = 0;
    std::string motivi;
    for (int k = 0; k < 3; ++k) {
        if (esito[k] == F_UGUALE) continue;
        if (esito[k] == F_CAMBIATO) cambia = 1;
        else salta = 1;
        motivi += (motivi.empty() ? "" : "; ") + std::string(etichetta[k]) + " " + perche[k];
    }
    if (salta) {
        p.note.push_back({c.riga, "saltato, " + motivi});
        ++p.saltati;
        return;
    }
    DATI d = Immagazzinato(f[0], f[1], f[2]);
    if (SoloSpazi(d.FIELD1) && SoloSpazi(d.FIELD2) && SoloSpazi(d.FIELD3)) {
        ++p.vuoti;
        return;
    }
    if (cambia) {
        p.note.push_back({c.riga, "cambiato, " + motivi});
        ++p.cambiati;
    }
    p.nuovi.push_back(Nuovo(d));
}

// The contacts of testo from p.l on, read a batch at a time and each put in
// its stored form at once: only the accepted ones are kept.
void LeggiPezzo(std::string_view testo, int vcard, int taglia, PEZZO &p) {
    std::vector<CONTATTO> contatti;
    const long lunghi = p.l.lunghi;   // skipped by the reader, for a line past its limit
    do {
        contatti.clear();
        p.esito = vcard ? LeggiVcard(testo, p.l, 4096, contatti, p.note) : LeggiCsv(testo, p.l, 4096, contatti, p.note);
        for (const CONTATTO &c : contatti) Forma(c, taglia, p);
    } while (p.esito == 1);
    p.saltati += p.l.lunghi - lunghi;
    std::stable_sort(p.nuovi.begin(), p.nuovi.end(), Prima);
}

// Where a piece of a vCard input may begin, at or past da: a line after one
// that ends a card, not its continuation. The reading of the piece before
// must then end there outside any card; LeggiPezzi checks that it did.
size_t Taglio(const std::string &t, size_t da) {
    for (size_t i = da; (i = t.find('\n', i)) != std::string::npos; ++i) {
        size_t f = t.find('\n', i + 1);
        if (f == std::string::npos || f + 1 >= t.size()) return std::string::npos;
        std::string_view riga(t.data() + i + 1, f - i - 1);
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        if (riga.size() == 9 && strncasecmp(riga.data(), "END:VCARD", 9) == 0 && t[f + 1] != ' ' && t[f + 1] != '\t')
            return f + 1;
        i = f - 1;
    }
    return std::string::npos;
}

// The text read so far, from l on, read by up to lavoratori threads, each
// over a piece of it cut where a card ends; the pieces' results in input
// order, their lines counted from the input's start, and l where the
// reading stopped. A piece whose reading ends inside a card (one going on
// past the cut) is read again with the rest as one.
void LeggiPezzi(const std::string &testo, LETTORE &l, int vcard, int taglia, SQUADRA &squadra,
                std::vector<PEZZO> &pezzi) {
    std::vector<size_t> tagli = {l.pos};
    size_t resto = testo.size() - l.pos, lavoratori = vcard ? squadra.Quanti() : 1;
    for (size_t k = 1; k < lavoratori; ++k) {
        size_t c = Taglio(testo, std::max(l.pos + resto * k / lavoratori, tagli.back() + 1));
        if (c == std::string::npos) break;
        tagli.push_back(c);
    }
    size_t n = tagli.size();
    // The pieces' buffers are kept from window to window.
    pezzi.resize(n);
    auto Avvia = [&](size_t k, size_t da, long riga, int fine) {
        PEZZO &p = pezzi[k];
        p.nuovi.clear(), p.note.clear();
        // Room for the most contacts its bytes could hold: only what is
        // written of it is ever touched.
        p.nuovi.reserve(((k + 1 < tagli.size() ? tagli[k + 1] : testo.size()) - da) / 32 + 1);
        p.vuoti = p.cambiati = p.saltati = 0;
        if (k || da != l.pos) p.l = LETTORE(), p.l.pos = da, p.l.riga = riga, p.l.avviato = 1;
        else p.l = l;
        p.l.fine = fine;
    };
    for (size_t k = 0; k < n; ++k) Avvia(k, tagli[k], k ? 0 : l.riga, k + 1 < n ? 1 : l.fine);
    squadra.Esegui(n, [&](size_t k) {
        size_t fine = k + 1 < n ? tagli[k + 1] : testo.size();
        LeggiPezzo(std::string_view(testo.data(), fine), vcard, taglia, pezzi[k]);
    });
    long base = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k) {
            for (NOTA &x : pezzi[k].note) x.riga += base;
            SpostaLettore(pezzi[k].l, base);
        }
        if (k + 1 < n && pezzi[k].l.aperta) {
            // From where the piece began, over all the rest, as one.
            Avvia(k, tagli[k], k ? base : l.riga, l.fine);
            LeggiPezzo(testo, vcard, taglia, pezzi[k]);
            n = k + 1;
            break;
        }
        base = pezzi[k].l.riga;
    }
    pezzi.resize(n);
    l = pezzi.back().l;
}

// Runs each in key order, merged into one order of where the contacts stand
// in them: within equal keys the earlier run's come first, as the input had
// them. The keys are cut into as many ranges as there are threads, each
// range of every run merged by its own.
ORDINE Unisci(std::vector<NUOVI> &corse, SQUADRA &squadra) {
    size_t totale = 0;
    std::vector<NUOVO> campioni;
    for (const auto &c : corse) {
        totale += c.size();
        for (size_t i = 0; i < 64 && !c.empty(); ++i) campioni.push_back(c[i * c.size() / 64]);
    }
    std::sort(campioni.begin(), campioni.end(), Prima);
    size_t parti = corse.size() < 2 ? 1 : std::min(squadra.Quanti(), std::max<size_t>(1, totale / 4096));
    // tagli[k][r]: where range k begins in run r; all the equals of a cut fall after it.
    std::vector<std::vector<size_t>> tagli(parti + 1, std::vector<size_t>(corse.size()));
    for (size_t r = 0; r < corse.size(); ++r) tagli[parti][r] = corse[r].size();
    for (size_t k = 1; k < parti; ++k)
        for (size_t r = 0; r < corse.size(); ++r)
            tagli[k][r] = static_cast<size_t>(
                std::lower_bound(corse[r].begin(), corse[r].end(), campioni[k * campioni.size() / parti], Prima) -
                corse[r].begin());
    ORDINE tutti;
    tutti.resize(totale);
    squadra.Esegui(parti, [&](size_t k) {
        size_t a = 0;
        for (size_t j = 0; j < k; ++j)
            for (size_t r = 0; r < corse.size(); ++r) a += tagli[j + 1][r] - tagli[j][r];
        std::vector<size_t> dove = tagli[k];
        // A heap of the runs by their next contact, the earlier run first among equals.
        auto Dopo = [&](size_t x, size_t y) {
            const NUOVO &p = corse[x][dove[x]], &q = corse[y][dove[y]];
            int c = Confronta(p, q);
            return c != 0 ? c > 0 : x > y;
        };
        std::vector<size_t> mucchio;
        for (size_t r = 0; r < corse.size(); ++r)
            if (dove[r] < tagli[k + 1][r]) mucchio.push_back(r);
        std::make_heap(mucchio.begin(), mucchio.end(), Dopo);
        while (!mucchio.empty()) {
            std::pop_heap(mucchio.begin(), mucchio.end(), Dopo);
            size_t r = mucchio.back();
            tutti[a++] = &corse[r][dove[r]++];
            if (dove[r] < tagli[k + 1][r]) std::push_heap(mucchio.begin(), mucchio.end(), Dopo);
            else mucchio.pop_back();
        }
    });
    return tutti;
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

size_t Lavoratori(const OPZIONI_IMPORT &o) {
    if (o.lavoratori > 0) return static_cast<size_t>(o.lavoratori);
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

}  // namespace

int Importa(const OPZIONI_IMPORT &o) {
    INGRESSO in;
    in.nome = o.file;
    in.blocco = std::max<size_t>(o.blocco, 1);
    in.letto = o.letto;
    if (!ApriIngresso(in)) return 1;
    avanzamento = {};
    avanzamento.attivo = isatty(2);
    avanzamento.inizio = std::chrono::steady_clock::now();
    int vcard = o.formato ? strcmp(o.formato, "vcard") == 0 : InizioVcard(in);
    int utf8 = vcard < 0 ? -1 : vcard ? 1 : Utf8Tutto(in);
    if (vcard < 0 || utf8 < 0) {
        DiscoChiudi(in.h);
        return 1;
    }
    in.windows = !utf8;

    // The input is read a window at a time: the pieces of it read in
    // parallel, their contacts kept sorted as runs in input order.
    PreparaTesto();
    SQUADRA squadra(vcard ? Lavoratori(o) : 1);
    const size_t finestra = squadra.Quanti() * std::max<size_t>(o.pezzo, 1);
    std::vector<NUOVI> corse;   // each piece's contacts, in key order
    std::vector<NOTA> note;
    std::vector<PEZZO> pezzi;
    long vuoti = 0, cambiati = 0, saltati = 0, presenti = 0;
    LETTORE lettore;
    lettore.fine = 0;
    std::string testo;
    testo.reserve(finestra + in.blocco);
    for (int ancora = 1; ancora;) {
        testo.erase(0, lettore.pos);
        lettore.pos = 0;
        // At least one block, then more until the window is full.
        while (!lettore.fine) {
            int64_t r = Leggi(in, testo, 1);
            if (r < 0) {
                FineAvanzamento();
                DiscoChiudi(in.h);
                return 1;
            }
            lettore.fine = r == 0;
            Avanzamento(in.dove, in.lunghezza);
            if (testo.size() >= finestra) break;
        }
        LeggiPezzi(testo, lettore, vcard, o.taglia, squadra, pezzi);
        Avanzamento(in.dove, in.lunghezza);
        for (PEZZO &p : pezzi) {
            if (!p.nuovi.empty()) corse.push_back(std::move(p.nuovi));
            p.nuovi = NUOVI();
            note.insert(note.end(), p.note.begin(), p.note.end());
            vuoti += p.vuoti, cambiati += p.cambiati, saltati += p.saltati;
            ancora = p.esito != 0;
        }
    }
    std::vector<PEZZO>().swap(pezzi);
    FineAvanzamento();
    int intatto = Intatto(in);
    DiscoChiudi(in.h);
    if (!intatto) return 1;
    std::string().swap(testo);

    // Input order within equal keys, as typing them in turn would leave them:
    // of the contacts equal in all three fields the first is kept.
    ORDINE nuovi = Unisci(corse, squadra);
    GRUPPI gruppi;
    for (size_t i = 0; i < nuovi.size();) {
        size_t j = i + 1;
        while (j < nuovi.size() && Confronta(*nuovi[i], *nuovi[j]) == 0) ++j;
        if (j - i > 1) {
            size_t a = gruppi.ordine.size();
            gruppi.da.push_back(i), gruppi.inizio.push_back(a);
            gruppi.ordine.insert(gruppi.ordine.end(), nuovi.begin() + static_cast<ptrdiff_t>(i), nuovi.begin() + static_cast<ptrdiff_t>(j));
            std::stable_sort(gruppi.ordine.begin() + static_cast<ptrdiff_t>(a), gruppi.ordine.end(), PrimaCampi);
            for (++a; a < gruppi.ordine.size(); ++a)
                if (Uguali(gruppi.ordine[a]->r, gruppi.ordine[a - 1]->r)) gruppi.ordine[a]->presente = 1;
        }
        i = j;
    }

    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    const int64_t esistenti = l.lunghezza / LUNGREC;
    int64_t accettati = 0;
    for (const NUOVO *n : nuovi) accettati += !n->presente;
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
    if (contati) esito = Fondi(l, nuovi, gruppi, nullptr, nullptr);
    struct stat st;
    mode_t mode = 0644;
    // The new file takes the old one's mode: one that cannot be had is a failure, not a change.
    if (l.h >= 0 && esito == M_FATTO) {
        if (DiscoStat(l.h, &st)) mode = st.st_mode & 07777;
        else esito = M_ERRORE;
    }
    int scrivi = esito == M_FATTO && !o.prova;
    if (contati && scrivi) {
        accettati = 0;
        for (const NUOVO *n : nuovi) accettati += !n->presente;
        scrivi = accettati && Entra(accettati);
    }
    if (scrivi) esito = DiscoInizia(s, NOME_DATI, NOME_TMP, mode) ? Fondi(l, nuovi, gruppi, &s, &squadra) : M_ERRORE;
    int e = errno;
    if (scrivi && esito != M_FATTO) DiscoAnnulla(s);
    ChiudiLettura(l);
    if (esito == M_STORTO) {
        fprintf(stderr, "karnelio: %s non è sano, nessun contatto importato (karnelio --check, karnelio --repair)\n", NOME_DATI);
        return 1;
    }
    if (esito == M_ERRORE) {
        fprintf(stderr, "karnelio: %s: %s; il file è rimasto com'era, nessun contatto importato\n", NOME_DATI, strerror(e));
        return 1;
    }
    accettati = 0;
    for (const NUOVO *n : nuovi) accettati += !n->presente;
    presenti = static_cast<long>(static_cast<int64_t>(nuovi.size()) - accettati);

    std::stable_sort(note.begin(), note.end(), [](const NOTA &a, const NOTA &b) { return a.riga < b.riga; });
    for (const NOTA &n : note) fprintf(stderr, "%s:%ld: %s\n", o.file, n.riga, Mostrabile(n.testo).c_str());
    auto Totali = [&](const char *come) {
        fprintf(stderr, "karnelio: %s%lld importati, %ld già presenti, %ld vuoti, %ld cambiati, %ld saltati\n", come,
                static_cast<long long>(accettati), presenti, vuoti, cambiati, saltati);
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
        return o.prova && accettati ? 0 : 1;
    }
    if (!DiscoCompleta(s, nullptr)) {
        e = errno;
        DiscoAnnulla(s);
        fprintf(stderr, "karnelio: %s: %s; il file è rimasto com'era, nessun contatto importato\n", NOME_DATI, strerror(e));
        return 1;
    }
    Totali("");
    return 0;
}

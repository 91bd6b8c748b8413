// A data file, then a run of record-store operations decoded from the same
// input. Layout of an input: one byte (bits 0-6: the number of operations k,
// at most 32, 6 on a large file; bit 7: see below), one byte that says how the data file is
// made, the bytes it is made from, then k operations of 4 bytes each at the end.
//
// The data file: for one value of that byte in eight, the bytes as they are;
// otherwise records decoded from them, three bytes each, in key order, and
// for a quarter of these with one flaw: a torn tail (sound once start-up has
// cut it), a record out of its layout, or two records out of order.
//
// With bit 7 set, a byte before that one sets a number; and when the bits
// 3-7 of that one are all set (the file decoded then sound), a sound file is
// preceded by some 16,400 copies of its first record, so that its own
// records lie across the boundary of the blocks in which the store reads a
// large file, about a megabyte.
//
// Any file: no crash, no sanitizer report, no hang, Pos always within 1 and
// Last, no temporary file left behind. A well-formed file (records in their
// exact layout, in key order): every step is checked against a model of the
// list and of the stream (records, the next record to read, the end-of-file
// indicator, Pos), and the file is still well-formed and sorted at the end.
// Any other file: nothing is written but what the step itself writes: a
// read leaves the bytes as they were, an insertion puts the record's 57
// bytes between two records, a deletion takes out the 57 of its record.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/avvio.h"
#include "core/globali.h"
#include "fuzz/comune.h"
#include "store/proc.h"
#include "tests/verifica.h"

namespace {

using verifica::Record;

// The stream as the record functions leave it.
struct Cursore {
    int32_t prossimo = 1;   // the record the next read yields (n + 1: none)
    bool fine = false;      // end-of-file indicator
    int32_t pos = 1;        // what Pos must say
};

struct Modello {
    std::vector<Record> lista;
    Cursore c;
    int32_t n() const { return static_cast<int32_t>(lista.size()); }

    void Riavvolgi() { c = {}; }
    void Posiziona(int32_t p) {
        if (p <= 1) c = {};
        else if (p <= n() + 1) c = {p, false, p - 1};
        else c = {n() + 1, true, n() + 1};
    }
    // One LeggiBlocco: the record read, or null at the end.
    const Record *Leggi() {
        if (c.prossimo <= n()) {
            c.pos = c.prossimo++;
            return &lista[static_cast<size_t>(c.pos - 1)];
        }
        c = {n() + 1, true, n() + 1};
        return nullptr;
    }
};

// A small deterministic generator, seeded from the bytes of one operation.
struct Caso {
    uint32_t s;
    uint32_t Prossimo() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Field texts in stored form, from an alphabet that crowds the corners of the
// key order: filler, digits before letters, bytes above 0x7F, a control byte.
const unsigned char ALFABETO[] = {'A', 'B', 'D', 'E', 'Z', '0', '9', '\'', 0xFF, 0xFF, 0x80, 0x8A, 0x01, 0x7F};

std::string Testo(Caso &g, size_t massimo) {
    uint32_t r = g.Prossimo();
    size_t l = (r & 7) < 6 ? r % 4 : r % (massimo + 1);
    if (l > massimo) l = massimo;
    std::string t;
    for (size_t i = 0; i < l; ++i) t += static_cast<char>(ALFABETO[g.Prossimo() % sizeof ALFABETO]);
    return t;
}

int32_t Numero(uint8_t a, uint8_t b, uint8_t d, int32_t n) {
    if (d == 0xFF) return INT32_MAX;
    if (d == 0xFE) return INT32_MIN;
    if (d == 0xFD) return MAXBLOCCHI;
    return static_cast<int32_t>((a | b << 8) % static_cast<uint32_t>(n + 5)) - 2;
}

const std::string &CampoDi(const Record &r, int campo) { return campo == 1 ? r.f1 : campo == 2 ? r.f2 : r.f3; }

bool Inizia(const std::string &campo, const std::string &testo) {
    return campo.size() >= testo.size() && campo.compare(0, testo.size(), testo) == 0;
}

void StessiCampi(const DATI *d, const Record *r, const char *dove) {
    std::string atteso1 = r ? r->f1 : "", atteso2 = r ? r->f2 : "", atteso3 = r ? r->f3 : "";
    fuzz::Verifica(d != nullptr, std::string(dove) + ": no record returned");
    fuzz::Verifica(atteso1 == d->FIELD1 && atteso2 == d->FIELD2 && atteso3 == d->FIELD3,
                   std::string(dove) + ": record read differs from the model");
}

std::string ContenutoDati() { return fuzz::Leggi(NOME_DATI); }

// The data file made from the n bytes at f as the byte modo says (see the top).
std::string Fatto(const uint8_t *f, size_t n, uint8_t modo) {
    if (modo % 8 == 0) return std::string(reinterpret_cast<const char *>(f), n);
    std::vector<Record> lista;
    for (size_t i = 0; i + 3 <= n; i += 3) {
        Caso g{static_cast<uint32_t>(f[i] | f[i + 1] << 8 | f[i + 2] << 16) * 2654435761u + 1};
        auto disco = verifica::Bytes({Testo(g, 20), Testo(g, 20), Testo(g, 10)});
        Record r;
        verifica::Leggi(reinterpret_cast<const unsigned char *>(disco.data()), r);
        lista.insert(lista.begin() + static_cast<long>(verifica::Posto(lista, r)), r);
    }
    std::string file = verifica::Unisci(lista);
    if ((modo >> 3) % 4 || lista.empty()) return file;
    size_t j = 0;
    while (j < lista.size() && verifica::Confronta(lista[j], lista.back()) == 0) ++j;
    switch ((modo >> 5) % 3) {
    case 0: return file + std::string(1 + modo % 56, 'X');
    case 1: file[57 * (modo % lista.size()) + 56] = 'X'; return file;
    default:
        if (j == lista.size()) return file + std::string(1 + modo % 56, 'X');
        return verifica::Bytes(lista.back()) + file.substr(57, 57 * (lista.size() - 2)) + verifica::Bytes(lista.front());
    }
}

// On a file the model does not judge: the bytes after a step are those
// before it, or with one record's bytes put in or taken out where the step
// says, and only when it says it did so.
void ControllaScritto(const std::string &prima, int op, const Record *nuovo, int32_t p, int esito) {
    std::string dopo = ContenutoDati();
    if (op == 4 && esito) {
        size_t d = 0;
        while (d < prima.size() && d < dopo.size() && prima[d] == dopo[d]) ++d;
        size_t q = std::min(d / 57 * 57, prima.size() - prima.size() % 57);
        fuzz::Verifica(dopo == prima.substr(0, q) + verifica::Bytes(*nuovo) + prima.substr(q),
                       "Insert on an unsound file wrote more than the record between two records");
    } else if (op == 5 && esito && p >= 1 && static_cast<size_t>(p) * 57 <= prima.size()) {
        fuzz::Verifica(dopo == prima.substr(0, (p - 1) * 57ull) + prima.substr(p * 57ull),
                       "Delete on an unsound file took out more or less than its record");
    } else {
        fuzz::Verifica(dopo == prima, "a step on an unsound file changed it without saying so");
    }
}

void ControllaStato(const Modello *m, const char *dopo) {
    fuzz::Verifica(FD != nullptr, std::string("FD closed after ") + dopo);
    int32_t last = Last(FD), pos = Pos(FD);
    int64_t lunghezza = static_cast<int64_t>(ContenutoDati().size());
    fuzz::Verifica(last == lunghezza / 57 + 1, std::string("Last disagrees with the file length after ") + dopo);
    fuzz::Verifica(pos >= 1 && pos <= last, std::string("Pos outside 1..Last after ") + dopo);
    if (!m) return;
    fuzz::Verifica(last == m->n() + 1, std::string("record count differs from the model after ") + dopo);
    fuzz::Verifica(pos == m->c.pos, std::string("Pos differs from the model after ") + dopo);
    fuzz::Verifica((feof(FD) != 0) == m->c.fine,
                   std::string("end-of-file indicator differs from the model after ") + dopo);
}

void ControllaFile(const Modello &m, const char *dopo) {
    fuzz::Verifica(ContenutoDati() == verifica::Unisci(m.lista),
                   std::string("data file differs from the model after ") + dopo);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    fuzz::InCartella qui;
    if (n == 0) return 0;
    const size_t testa = dati[0] & 0x80 ? 3 : 2;
    if (n < testa) return 0;
    // A file of a megabyte costs some hundred times a small one: seldom.
    const bool gonfia = testa == 3 && dati[2] >> 3 == 31;
    size_t k = (dati[0] & 0x7F) % 33;
    if (gonfia) k = std::min<size_t>(k, 6);   // each step over a megabyte costs as much as a small run
    if (4 * k > n - testa) k = (n - testa) / 4;
    const uint8_t *file = dati + testa, *ops = dati + n - 4 * k;
    size_t lung = n - testa - 4 * k;

    AzzeraGlobali();
    unlink(NOME_TMP);
    unlink(NOME_SCARTI);
    std::string contenuto = Fatto(file, lung, dati[testa - 1]);
    lung = contenuto.size();
    // The start cuts a torn tail off: the model is the whole records before it.
    std::string coda = contenuto.substr(lung - lung % 57);
    Modello modello;
    bool valido = verifica::Archivio(contenuto.substr(0, lung - coda.size()), &modello.lista, nullptr);
    if (valido && gonfia && !modello.lista.empty()) {
        modello.lista.insert(modello.lista.begin(), 16368 + dati[1] % 33, modello.lista.front());
        contenuto = verifica::Unisci(modello.lista);
        coda.clear();
    }
    fuzz::Scrivi(NOME_DATI, contenuto.data(), contenuto.size());
    Modello *m = valido ? &modello : nullptr;

    Inizializza();
    fuzz::Verifica(ContenutoDati() == contenuto.substr(0, contenuto.size() - coda.size()),
                   "start-up changed more than a torn tail");
    fuzz::Verifica(fuzz::Leggi(NOME_SCARTI) == coda, "the torn tail is not in the discards");
    ControllaStato(m, "start-up");
    for (size_t i = 0; i < k; ++i) {
        const uint8_t *op = ops + 4 * i;
        uint8_t a = op[1], b = op[2], d = op[3];
        Caso g{static_cast<uint32_t>(a | b << 8 | d << 16) * 2654435761u + 1};
        int32_t conta = Last(FD) - 1;
        const std::string prima = m ? "" : ContenutoDati();
        Record scritto;
        int32_t tolto = 0;
        int esito_passo = 0;
        switch (op[0] % 10) {
        case 0: {
            DATI *r = Visualize(0);
            if (m) StessiCampi(r, m->Leggi(), "Visualize(0)");
            free(r);
            ControllaStato(m, "Visualize(0)");
            break;
        }
        case 1: {
            DATI *r = Visualize(1);
            if (m) {
                m->Posiziona(m->c.pos - 1);
                StessiCampi(r, m->Leggi(), "Visualize(1)");
            }
            free(r);
            ControllaStato(m, "Visualize(1)");
            break;
        }
        case 2: {
            DATI *r = Visualizing();
            if (m) StessiCampi(r, m->c.fine ? nullptr : m->Leggi(), "Visualizing");
            free(r);
            ControllaStato(m, "Visualizing");
            break;
        }
        case 3: {
            int32_t p = Numero(a, b, d, conta);
            Posiziona(p);
            if (m) m->Posiziona(p);
            ControllaStato(m, "Posiziona");
            break;
        }
        case 4: {
            Record r{Testo(g, 20), Testo(g, 20), Testo(g, 10)};
            DATI *blocco = ResetDati();
            memcpy(blocco->FIELD1, r.f1.c_str(), r.f1.size() + 1);
            memcpy(blocco->FIELD2, r.f2.c_str(), r.f2.size() + 1);
            memcpy(blocco->FIELD3, r.f3.c_str(), r.f3.size() + 1);
            int esito = Insert(blocco);
            free(blocco);
            scritto = r, esito_passo = esito;
            if (m) {
                fuzz::Verifica(esito == 1, "Insert failed on a sound file");
                auto disco = verifica::Bytes(r);
                Record letto;
                verifica::Leggi(reinterpret_cast<const unsigned char *>(disco.data()), letto);
                m->lista.insert(m->lista.begin() + static_cast<long>(verifica::Posto(m->lista, letto)), letto);
                m->Riavvolgi();
                ControllaFile(*m, "Insert");
            }
            ControllaStato(m, "Insert");
            break;
        }
        case 5: {
            int32_t p = Numero(a, b, d, conta);
            int esito = Delete(p);
            tolto = p, esito_passo = esito;
            if (m) {
                if (p >= 1 && p <= m->n()) {
                    fuzz::Verifica(esito == 1, "Delete of an existing record failed");
                    m->lista.erase(m->lista.begin() + (p - 1));
                }
                m->Riavvolgi();
                ControllaFile(*m, "Delete");
            }
            ControllaStato(m, "Delete");
            break;
        }
        case 6: {
            int campo = a % 4, verso = (a / 4) % 3;
            std::string testo;
            if (m && m->n() > 0 && (b & 1) && (campo >= 1)) {
                const std::string &f = CampoDi(m->lista[g.Prossimo() % static_cast<uint32_t>(m->n())], campo);
                testo = f.substr(0, 1 + g.Prossimo() % f.size());
            } else {
                testo = Testo(g, 20);
                if (testo.empty()) testo = "A";
            }
            DATI *r = Search(campo, testo.c_str(), verso);
            if (m) {
                const Record *trovato = nullptr;
                auto Prova = [&](const Record *x) { return x && campo >= 1 && campo <= 3 && Inizia(CampoDi(*x, campo), testo); };
                if (verso == 0) {
                    while (!m->c.fine) {
                        const Record *x = m->Leggi();
                        if (Prova(x)) { trovato = x; break; }
                    }
                } else if (verso == 1) {
                    while (m->c.pos != 1) {
                        m->Posiziona(m->c.pos - 1);
                        const Record *x = m->Leggi();
                        if (Prova(x)) { trovato = x; break; }
                    }
                }
                if (trovato) StessiCampi(r, trovato, "Search");
                else fuzz::Verifica(r == nullptr, "Search found a record the model does not");
            }
            free(r);
            ControllaStato(m, "Search");
            break;
        }
        case 7:
            forward(FD);
            if (m) m->c = {m->n() + 1, false, m->n() + 1};
            ControllaStato(m, "forward");
            break;
        case 8:
            rewind(FD);
            if (m) m->Riavvolgi();
            ControllaStato(m, "rewind");
            break;
        case 9: {
            DATI *r = Visualize(a & 1 ? 2 : -1);
            if (m) StessiCampi(r, nullptr, "Visualize(other)");
            free(r);
            ControllaStato(m, "Visualize(other)");
            break;
        }
        }
        if (!m) ControllaScritto(prima, op[0] % 10, &scritto, tolto, esito_passo);
    }
    fuzz::Verifica(!fuzz::Esiste(NOME_TMP), "a temporary file was left behind");
    AzzeraGlobali();
    if (m) {
        std::string perche;
        fuzz::Verifica(verifica::Archivio(ContenutoDati(), nullptr, &perche), "data file no longer sound: " + perche);
    }
    return 0;
}

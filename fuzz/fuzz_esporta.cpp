// A data file built from the input, exported to a file, read back by the
// readers and imported into an empty book. Layout of an input: one byte of
// settings (bit 0: vCard, else CSV; bits 1-3 zero: a torn tail of 1 + bits
// 4-7 bytes; bit 7 with bits 1-3 nonzero: the records sorted), then the
// records, each from a byte k and what follows it: k % 16 == 0 the next 57
// bytes as they are, k % 16 == 1 a blank record, else a record of the
// characters the screen stores, from k and the next two bytes.
// The export writes one contact per whole record, in file order; read back,
// a record of such characters gives its fields as the screen shows them
// (trailing blanks dropped, a blank field empty); the import of the export
// gives what the import model gives for those contacts.
#include <cstdint>
#include <string>
#include <vector>

#include "core/avvio.h"
#include "fuzz/importazione.h"
#include "settings/extra.h"

namespace {

using verifica::Record;

const char USCITA[] = "uscita";

// What a typed name may hold that comes back the same through a writer and
// a reader: the printable ASCII but the lower case and the underscore, the
// code page's upper half, and the blank filler, often.
std::vector<unsigned char> Alfabeto() {
    std::vector<unsigned char> a;
    for (int c = 0x21; c < 0x7F; ++c)
        if (!(c >= 'a' && c <= 'z') && c != '_') a.push_back(static_cast<unsigned char>(c));
    for (int c = 0x80; c < 0xFF; ++c) a.push_back(static_cast<unsigned char>(c));
    return a;
}

std::string Testo(uint32_t &s, size_t w) {
    static const std::vector<unsigned char> ALFABETO = Alfabeto();
    auto Prossimo = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    uint32_t r = Prossimo();
    size_t l = r % 4 == 0 ? w : r % 4 == 1 ? Prossimo() % 4 : Prossimo() % (w + 1);
    std::string t;
    for (size_t i = 0; i < l; ++i) {
        uint32_t x = Prossimo();
        t += static_cast<char>(x % 4 == 0 ? 0xFF : ALFABETO[(x >> 2) % ALFABETO.size()]);
    }
    return t;
}

// A field as an export shows it and a reader gives it back: no trailing blanks.
std::string Mostrato(std::string t) {
    while (!t.empty() && static_cast<unsigned char>(t.back()) == 0xFF) t.pop_back();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    fuzz::PreparaCattura();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n < 1) return 0;
    fuzz::InCartella qui;
    fuzz::Svuota();
    const int vcard = dati[0] & 1, strappo = ((dati[0] >> 1) & 7) == 0, ordina = !strappo && (dati[0] & 0x80);
    const char *formato = vcard ? "vcard" : "csv";

    // Each record with the fields it must come back with; raw ones unknown.
    struct Voce {
        std::string byte;
        int grezzo;
        std::string campi[3];
    };
    std::vector<Voce> voci;
    for (size_t i = 1; i < n;) {
        uint8_t k = dati[i++];
        Voce v;
        v.grezzo = k % 16 == 0;
        if (v.grezzo) {
            if (n - i < 57) break;
            v.byte.assign(reinterpret_cast<const char *>(dati + i), 57);
            i += 57;
        } else {
            Record r;
            if (k % 16 != 1) {
                uint32_t s = (k | (i < n ? dati[i] : 0) << 8 | (i + 1 < n ? dati[i + 1] : 0) << 16) * 2654435761u + 1;
                i += 2;
                r = {Testo(s, 20), Testo(s, 20), Testo(s, 10)};
            }
            v.byte = verifica::Bytes(r);
            for (int c = 0; c < 3; ++c) v.campi[c] = Mostrato(c == 0 ? r.f1 : c == 1 ? r.f2 : r.f3);
        }
        voci.push_back(std::move(v));
    }
    if (ordina) {
        // As the screens keep the book: in key order, twins as they came.
        std::stable_sort(voci.begin(), voci.end(), [](const Voce &a, const Voce &b) {
            Record x, y;
            int ax = verifica::Leggi(reinterpret_cast<const unsigned char *>(a.byte.data()), x);
            int by = verifica::Leggi(reinterpret_cast<const unsigned char *>(b.byte.data()), y);
            return ax && by && verifica::Confronta(x, y) < 0;
        });
    }
    std::string libro;
    for (const Voce &v : voci) libro += v.byte;
    const size_t coda = strappo ? 1 + (dati[0] >> 4) : 0;
    libro += std::string(coda, 'X');
    fuzz::Scrivi(NOME_DATI, libro.data(), libro.size());

    AzzeraGlobali();
    ImpostaLimite();
    ImpostaCodici();
    int stato = -1;
    std::string err = fuzz::Catturato([&] { return Esporta(formato, USCITA); }, stato);
    fuzz::Verifica(stato == 0, "the export failed: " + err);
    fuzz::Verifica(fuzz::Leggi(NOME_DATI) == libro, "the export changed the data file");
    fuzz::SoloQuesti({NOME_DATI, USCITA}, "an export");
    std::vector<std::string> righe = fuzz::Righe(err);
    std::string totale = "karnelio: " + std::to_string(voci.size()) + " contatti esportati";
    fuzz::Verifica(!righe.empty() && righe.back() == totale, "the export's last line is not «" + totale + "»: " + err);
    fuzz::Verifica(righe.size() == 1 + (coda != 0), "the export said other lines than its total and the torn tail: " + err);
    if (coda)
        fuzz::Verifica(righe[0].find("gli ultimi " + std::to_string(coda) + " byte") != std::string::npos,
                       "the torn tail is not told: " + err);

    std::string testo = fuzz::Leggi(USCITA);
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    long lunghi = 0;
    fuzz::LettiInteri(testo, nullptr, contatti, note, lunghi);
    // A CSV's one note is the import's account of its columns.
    fuzz::Verifica(note.size() == (vcard ? 0u : 1u), "the export read back gives notes");
    fuzz::Verifica(contatti.size() == voci.size(), "the export read back gives " + std::to_string(contatti.size()) +
                                                       " contacts for " + std::to_string(voci.size()) + " records");
    for (size_t i = 0; i < voci.size(); ++i) {
        if (voci[i].grezzo) continue;
        const std::string *letti[3] = {&contatti[i].cognome, &contatti[i].nome, &contatti[i].telefono};
        for (int c = 0; c < 3; ++c) {
            std::string f, perche;
            int e = c < 2 ? FormaNome(*letti[c], 20, 0, f, perche) : FormaTelefono(*letti[c], 0, f, perche);
            // What the import leaves out or trims by its rules: a number that
            // is none, the spaces around a CSV cell.
            std::string atteso = voci[i].campi[c];
            if (c == 2 && e == F_CAMBIATO && f.empty() && perche == "non è un numero") e = F_UGUALE, atteso.clear();
            if (!vcard) {
                size_t a = atteso.find_first_not_of('\xFF');
                atteso = a == std::string::npos ? std::string() : atteso.substr(a);
            }
            fuzz::Verifica(e == F_UGUALE && f == atteso,
                           "record " + std::to_string(i + 1) + " field " + std::to_string(c + 1) +
                               " does not come back as shown: «" + *letti[c] + "»");
        }
    }

    // Into an empty book: the data file moved away first.
    unlink(NOME_DATI);
    OPZIONI_IMPORT o;
    o.file = USCITA;
    fuzz::ImportaEVerifica(o, 0, "", 1, {}, {USCITA});
    return 0;
}

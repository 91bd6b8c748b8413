// The whole import, in-process, of its input into a data file: absent, with
// records, with some of the input's own contacts already in it, or unsound.
// Layout of an input: three bytes of settings, two bytes for each record
// decoded into the data file, then the file to import.
//   byte 0: format (null, vcard, csv), --truncate, threads 1 to 3, --dry-run
//   byte 1: the block and piece sizes, and the data file's kind
//   byte 2: records decoded (0 to 15), and which flaw or contacts go in
// A sound data file must come out sound, sorted, holding exactly its records
// and the contacts the model accepts, with the report the model gives; a
// refused import, and a dry run, leave it byte for byte as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "core/avvio.h"
#include "fuzz/importazione.h"
#include "settings/extra.h"

namespace {

using verifica::Record;

const char INGRESSO[] = "rubrica";

// Small sizes cut cards, lines and characters across blocks and pieces;
// most runs keep the usual ones, so that a long input stays cheap.
const size_t BLOCCHI[8] = {1 << 20, 1 << 20, 4096, 512, 64, 7, 2, 1};
const size_t PEZZI[8] = {2 << 20, 2 << 20, 4096, 300, 64, 17, 3, 1};

// Texts of stored names near the ones inputs give: letters, digits, the
// blank filler, an accented letter of the code page.
const unsigned char ALFABETO[] = {'A', 'B', 'M', 'R', 'Z', '0', '9', '\'', '-', 0xFF, 0xFF, 0x8A, 0x80};

std::string Testo(uint32_t &s, size_t massimo) {
    auto Prossimo = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    size_t l = Prossimo() % (massimo + 1);
    if (Prossimo() & 1) l = std::min<size_t>(l, 5);
    std::string t;
    for (size_t i = 0; i < l; ++i) t += static_cast<char>(ALFABETO[Prossimo() % sizeof ALFABETO]);
    return t;
}

Record Normale(const Record &r) {
    std::string b = verifica::Bytes(r);
    Record letto;
    fuzz::Verifica(verifica::Leggi(reinterpret_cast<const unsigned char *>(b.data()), letto), "a decoded record out of its layout");
    return letto;
}

void Metti(std::vector<Record> &lista, const Record &r) {
    lista.insert(lista.begin() + static_cast<long>(verifica::Posto(lista, r)), r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    fuzz::PreparaCattura();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n < 3) return 0;
    fuzz::InCartella qui;
    fuzz::Svuota();
    const uint8_t a = dati[0], b = dati[1], c = dati[2];
    static const char *const FORMATI[3] = {nullptr, "vcard", "csv"};
    OPZIONI_IMPORT o;
    o.file = INGRESSO;
    o.formato = FORMATI[a % 3];
    o.taglia = (a / 3) & 1;
    o.prova = (a / 18) % 8 == 0;
    o.blocco = BLOCCHI[b & 7];
    o.pezzo = PEZZI[(b >> 3) & 7];
    const int genere = b >> 6;   // 0 no data file, 1 records, 2 with contacts of the input, 3 unsound
    size_t quanti = genere ? c & 15 : 0, difetto = c >> 4;
    if (3 + 2 * quanti > n) quanti = (n - 3) / 2;
    const uint8_t *semi = dati + 3;
    std::string ingresso(reinterpret_cast<const char *>(dati) + 3 + 2 * quanti, n - 3 - 2 * quanti);
    fuzz::Scrivi(INGRESSO, ingresso.data(), ingresso.size());

    std::vector<Record> lista;
    for (size_t i = 0; i < quanti; ++i) {
        uint32_t s = (semi[2 * i] | semi[2 * i + 1] << 8) * 2654435761u + 1;
        Record r{Testo(s, 20), Testo(s, 20), Testo(s, 10)};
        Metti(lista, Normale(r));
    }
    if (genere >= 2) {
        // Some of the input's own contacts, a few with another number: there
        // already, or twins of a record there.
        std::vector<CONTATTO> contatti;
        std::vector<NOTA> note;
        long lunghi = 0;
        fuzz::LettiInteri(ingresso, o.formato, contatti, note, lunghi);
        std::vector<Record> loro = fuzz::Modello(contatti, note, o.taglia, {}, INGRESSO).lista;
        for (size_t i = 0; i < loro.size(); i += 1 + difetto % 3) {
            Record r = loro[i];
            if (difetto & 4 && i % 2) r.f3 = "1";
            Metti(lista, Normale(r));
        }
    }
    std::string prima = verifica::Unisci(lista);
    if (genere == 3) {
        // One flaw: a torn tail, a record out of its layout, two out of order.
        size_t k = lista.empty() ? 0 : difetto % lista.size();
        size_t j = 0;
        while (j < lista.size() && verifica::Confronta(lista[j], lista.back()) == 0) ++j;
        int tipo = static_cast<int>(difetto % 3);
        if (lista.empty()) tipo = 0;
        if (tipo == 2 && j == lista.size()) tipo = 1;
        if (tipo == 0) prima += std::string(1 + difetto % 56, 'X');
        else if (tipo == 1) prima[k * 57 + (difetto & 1 ? 56 : 0)] = difetto & 1 ? 'X' : '\0';
        else prima = verifica::Bytes(lista.back()) + prima.substr(57, (lista.size() - 2) * 57) + verifica::Bytes(lista.front());
        fuzz::Verifica(!verifica::Archivio(prima, nullptr, nullptr), "a flawed data file is sound");
    }
    if (genere) fuzz::Scrivi(NOME_DATI, prima.data(), prima.size());
    else fuzz::Verifica(lista.empty(), "records without a data file");

    AzzeraGlobali();
    ImpostaLimite();
    ImpostaCodici();
    fuzz::ImportaEVerifica(o, genere != 0, prima, genere != 3, lista, {INGRESSO});
    return 0;
}

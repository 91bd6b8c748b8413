// Arbitrary bytes through the CSV reader, decoded as an import decodes them:
// no crash, no hang, and every contact it gives is stored within its record
// and survives both writers. The first byte chooses --truncate, a batch size
// and the size of the pieces the input is handed over in (see Partita,
// Pezzo), with which the reader must give the same contacts as read whole;
// 0x01 repeats the next byte (see Espandi).
#include <cstdint>

#include "fuzz/contatti.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n == 0) return 0;
    std::string byte = fuzz::Espandi(std::string(reinterpret_cast<const char *>(dati) + 1, n - 1)), testo;
    if (byte.compare(0, 3, "\xEF\xBB\xBF") == 0) byte.erase(0, 3);
    fuzz::Verifica(DecodificaTesto(byte, "", testo) == 1, "bytes that no charset decodes");
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    LeggiCsv(testo, contatti, note);
    fuzz::VerificaContatti(contatti, dati[0] & 1);
    fuzz::VerificaPezzi(testo, 0, fuzz::Partita(dati[0]), fuzz::Pezzo(dati[0]), contatti, note);
    return 0;
}

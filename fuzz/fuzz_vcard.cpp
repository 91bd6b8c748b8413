// Arbitrary bytes through the vCard reader: no crash, no hang, and every
// contact it gives is stored within its record and survives both writers.
// The first byte chooses --truncate, a batch size and the size of the pieces
// the input is handed over in (see Partita, Pezzo), with which the reader
// must give the same contacts as read whole; 0x01 repeats the next byte
// (see Espandi).
#include <cstdint>

#include "fuzz/contatti.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n == 0) return 0;
    std::string testo = fuzz::Espandi(std::string(reinterpret_cast<const char *>(dati) + 1, n - 1));
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    LeggiVcard(testo, contatti, note);
    fuzz::VerificaContatti(contatti, dati[0] & 1);
    fuzz::VerificaPezzi(testo, 1, fuzz::Partita(dati[0]), fuzz::Pezzo(dati[0]), contatti, note);
    return 0;
}

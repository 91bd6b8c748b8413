// Arbitrary bytes as KARNELIO.OPT through LeggiOpt. Whatever the file holds,
// the password stays within its 16 characters and its terminator, and the
// settings read are a fixed point: written back and read again they are the
// same, and the file written is exactly the header and the 16 scrambled bytes.
#include <cstdint>
#include <cstring>

#include "core/avvio.h"
#include "core/globali.h"
#include "fuzz/comune.h"
#include "settings/extra.h"
#include "tests/verifica.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    fuzz::InCartella qui;
    fuzz::Scrivi(NOME_OPT, dati, n);
    AzzeraGlobali();
    ImpostaCodici();
    LeggiOpt();
    fuzz::Verifica(PASSWORD[16] == 0, "the password lost its terminator");

    const int16_t backup = BACKUP;
    const std::string parola(PASSWORD);
    ScriviOpt();
    std::string disco = fuzz::Leggi(NOME_OPT);
    fuzz::Verifica(disco == verifica::Opzioni(backup, parola, CODE), "the options file written is not header + 16 scrambled bytes");

    AzzeraGlobali();
    ImpostaCodici();
    LeggiOpt();
    fuzz::Verifica(BACKUP == backup, "the backup switch does not survive a write and a read");
    fuzz::Verifica(parola == PASSWORD, "the password does not survive a write and a read");
    return 0;
}

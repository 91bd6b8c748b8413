// Data files as --check and --repair meet them, with what each must make of
// them: shared by the tests of the real binary and by the fault and
// power-cut checks of the repair run in the test process.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "archivio.h"

struct CasoRiparazione {
    const char *nome;
    std::string file;
    int stato;                       // of --check
    std::vector<std::string> nel_rapporto;
    std::string riparato, scarti;    // after --repair; riparato empty: nothing to do
    bool grande = false;             // past the reading's first block
};

inline std::vector<CasoRiparazione> CasiRiparazione() {
    const std::string A = Byte("BIANCHI", "ANNA", "1"), B = Byte("ROSSI", "LUCA", "2"), C = Byte("VERDI", FF20, "3");
    const std::string B2 = Byte("ROSSI", "LUCA", "9");
    std::string storto = B;
    storto[30] = '\n';                   // a line end among the first name's fill
    std::string lungo = Byte("ROSSIROSSIROSSIROSSI", "X", "1");
    lungo[20] = 'Z';                     // a surname of 21 bytes: its line end is gone
    // A pair out of order and a bad record where the reading's first block
    // of about a megabyte ends.
    std::string blocco, blocco_sano;
    auto Numerato = [](int i) {
        char c[8];
        snprintf(c, sizeof c, "C%06d", i);
        return Byte(c, "N", "1");
    };
    for (int i = 1; i <= 18396; ++i) blocco += Numerato(2 * i);
    blocco_sano = Numerato(1) + blocco + Numerato(999999);
    blocco += Numerato(1) + storto + Numerato(999999);
    return {
        {"sound", A + B + C, 0, {"3 record\n", "il file è sano"}, "", ""},
        {"empty", "", 0, {"0 record\n", "il file è sano"}, "", ""},
        {"torn tail", A + B + C.substr(0, 20), 1, {"2 record, più 20 byte", "non è sano"}, A + B, C.substr(0, 20)},
        {"bad record in the middle", A + storto + C, 1, {"record 2 (byte 57): non ben formato, nel campo nome", "record non ben formati: 1"},
         A + C, storto},
        {"field too long", A + lungo, 1, {"record 2 (byte 57): non ben formato, nel campo cognome"}, A, lungo},
        {"unsorted, twins kept in their order", C + B2 + A + B, 1, {"record 1 e 2: fuori ordine", "record 2 e 3: fuori ordine", "coppie fuori ordine: 2"},
         A + B2 + B + C, ""},
        {"all at once", C + storto + A + "xyz", 1, {"3 record, più 3 byte", "non ben formati: 1", "record 1 e 3: fuori ordine"}, A + C, storto + "xyz"},
        {"across the reading's blocks", blocco, 1,
         {"18399 record\n", "record 18396 e 18397: fuori ordine\n",
          "record 18398 (byte 1048629): non ben formato, nel campo nome al byte 31 del record\n", "coppie fuori ordine: 1\n"},
         blocco_sano, storto, true},
    };
}

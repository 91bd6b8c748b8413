// Arbitrary bytes as KARNELIO.OPT through LeggiOpt. Whatever the file holds,
// the backup switch and the password read are what a model of the reader
// gives, the password stays within its 16 characters and its terminator, and
// the settings read are a fixed point: written back and read again they are
// the same, and the file written is exactly the header and the 16 scrambled bytes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/avvio.h"
#include "core/globali.h"
#include "fuzz/comune.h"
#include "settings/extra.h"
#include "tests/verifica.h"

namespace {

struct Letto {
    int16_t backup;
    unsigned char parola[17];
};

// The reader as a text stream over the file sees it: CR dropped, SUB its
// end; "%d %d" into the switch and a count, one character dropped, then as
// many as the count says (16 at most) unscrambled. A number missing leaves
// the switch as it was and the count 0; a number beyond the switch's range
// is taken as its nearest end. The reader takes the file's first 4 KiB
// only: the file it writes is some 40 bytes.
Letto Modello(const uint8_t *dati, size_t n, int16_t backup) {
    Letto r{backup, {}};
    std::string t;
    for (size_t i = 0; i < n && i < 4096; ++i) {
        if (dati[i] == 26) break;
        if (dati[i] != 13) t += static_cast<char>(dati[i]);
    }
    size_t p = 0;
    auto Numero = [&](long long &v) {
        while (p < t.size() && (t[p] == ' ' || (t[p] >= 9 && t[p] <= 13))) ++p;
        size_t q = p;
        long long segno = 1;
        if (q < t.size() && (t[q] == '+' || t[q] == '-')) segno = t[q++] == '-' ? -1 : 1;
        if (q >= t.size() || t[q] < '0' || t[q] > '9') return false;
        long long x = 0;
        for (; q < t.size() && t[q] >= '0' && t[q] <= '9'; ++q) x = std::min(x * 10 + (t[q] - '0'), 1000000000000LL);
        v = segno * x;
        p = q;
        return true;
    };
    long long v = 0, l = 0;
    if (Numero(v)) {
        r.backup = static_cast<int16_t>(std::clamp<long long>(v, SHRT_MIN, SHRT_MAX));
        if (!Numero(l)) l = 0;
    }
    if (p < t.size()) ++p;
    for (long long i = 0; i < l && i < 16 && p < t.size(); ++i)
        r.parola[i] = static_cast<unsigned char>((static_cast<unsigned char>(t[p++]) - verifica::ADDENDI[i]) & 0xFF);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    fuzz::InCartella qui;
    fuzz::Scrivi(NOME_OPT, dati, n);
    AzzeraGlobali();
    ImpostaCodici();
    const int16_t prima = BACKUP;
    LeggiOpt();
    fuzz::Verifica(PASSWORD[16] == 0, "the password lost its terminator");
    const Letto atteso = Modello(dati, n, prima);
    fuzz::Verifica(BACKUP == atteso.backup, "the backup switch read is not the model's");
    fuzz::Verifica(memcmp(PASSWORD, atteso.parola, sizeof atteso.parola) == 0, "the password read is not the model's");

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

// Arbitrary key sequences through the whole program, in-process on the test
// console. Layout of an input: one byte of set-up (bits 0-1: the directory at
// start; bit 2: a disk too full for a rebuild or a backup), then one key per
// byte, each pressed when the program waits for a key: a byte
// types itself, except 0x0D Enter, 0x1B Esc, 0x08 Backspace, 0x01-0x06 F1-F6,
// 0x07 F10, 0x10-0x13 up, down, left, right, 0x14, which makes the next key
// one typed ahead while the program was busy (so dropping typed-ahead keys
// takes it), and 0xFF, which takes the next two bytes as a raw bioskey value.
//
// Whatever the keys: no crash, no sanitizer report, no hang, an exit status
// of 0 when the program ends, and the data file and any backup still
// well-formed and sorted, with no temporary file left behind.
//
// Leaks are not looked for here: when the keys run out, the console throws
// out of whatever screen is waiting, and the records that screen holds in
// plain pointers are never freed. That is the harness cutting the program
// short, not the program leaking; the store and options targets keep leak
// detection on.
#include <cstdint>
#include <cstring>

#include "console/seam.h"
#include "core/avvio.h"
#include "core/globali.h"
#include "fuzz/comune.h"
#include "screens/screens.h"
#include "settings/extra.h"
#include "tests/verifica.h"

extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

namespace {

using namespace tasti;

int Tasto(uint8_t b) {
    static const int funzione[] = {F1, F2, F3, F4, F5, F6, F10};
    static const int frecce[] = {SU, GIU, SINISTRA, DESTRA};
    if (b == 0x0D) return 0x1C0D;
    if (b == 0x1B) return 0x011B;
    if (b == 0x08) return 0x0E08;
    if (b >= 0x01 && b <= 0x07) return funzione[b - 1];
    if (b >= 0x10 && b <= 0x13) return frecce[b - 0x10];
    return b;
}

// The directories a run can start in: empty (first start), one record, two
// pages and a bit with twins and blank fields, and the same with backup off.
std::string Archivio(int righe) {
    std::vector<verifica::Record> v;
    const char *cognomi[] = {"", "DE", "DE\xffROSSI", "DEA", "ROSSI", "ROSSI", "ZORRO", "9VITE", "\x8aMILE"};
    for (int i = 0; i < righe; ++i) {
        verifica::Record r{cognomi[i % 9], i % 4 ? std::string(1, static_cast<char>('A' + i % 7)) : "",
                           std::to_string(1000 + i)};
        std::string b = verifica::Bytes(r);
        verifica::Leggi(reinterpret_cast<const unsigned char *>(b.data()), r);
        v.insert(v.begin() + static_cast<long>(verifica::Posto(v, r)), r);
    }
    return verifica::Unisci(v);
}

void Cartella(int quale) {
    for (const char *f : {NOME_DATI, NOME_OPT, NOME_TMP, NOME_BAK, NOME_OPT ".NEW", NOME_BAK ".NEW"}) unlink(f);
    if (quale == 0) return;
    static const std::string uno = Archivio(1), molti = Archivio(29);
    const std::string &dati = quale == 1 ? uno : molti;
    fuzz::Scrivi(NOME_DATI, dati.data(), dati.size());
    if (quale == 3) {
        std::string opt = verifica::Opzioni(0, KARNELIO_DEFAULT_PASSWORD, CODE);
        fuzz::Scrivi(NOME_OPT, opt.data(), opt.size());
    }
}

void Sano(const char *nome) {
    if (!fuzz::Esiste(nome)) return;
    std::string perche;
    fuzz::Verifica(verifica::Archivio(fuzz::Leggi(nome), nullptr, &perche), std::string(nome) + " no longer sound: " + perche);
}

bool SchermoSpento() {
    for (int r = 1; r <= RIGHE; ++r)
        for (int c = 1; c <= COLONNE; ++c) {
            Cella x = SeamCella(c, r);
            if (x.car != ' ' || x.attr != 0x07) return false;
        }
    return true;
}

// With KARNELIO_FUZZ_MOSTRA set, each run prints how it ended, its last
// screen and the files left, to see what an input does.
void Mostra(const std::string &fine) {
    fprintf(stderr, "%s; %zu records, backup %s\n", fine.c_str(), fuzz::Leggi(NOME_DATI).size() / 57,
            fuzz::Esiste(NOME_BAK) ? "present" : "absent");
    for (int r = 1; r <= RIGHE; ++r) fprintf(stderr, "|%s|\n", SeamRiga(r).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n == 0) return 0;
    fuzz::InCartella qui;
    AzzeraGlobali();
    ImpostaCodici();   // the options file of the fourth directory is scrambled with it
    Cartella(dati[0] & 3);
    AzzeraGlobali();
    MenuAzzera();
    SeamAttiva();
    SeamPremuti(true);
    SeamOrologio({2026, 3, 14, 9, 26, 53});
    SeamSpazioLibero(dati[0] & 4 ? 1000 : 1ull << 40);
    for (size_t i = 1; i < n; ++i) {
        if (dati[i] == 0xFF && i + 2 < n) {
            SeamTasto(dati[i + 1] | dati[i + 2] << 8);
            i += 2;
        } else if (dati[i] == 0x14 && i + 1 < n) {
            SeamInAnticipo({Tasto(dati[++i])});
        } else {
            SeamTasto(Tasto(dati[i]));
        }
    }
    std::string fine = "the keys ran out";
    try {
        Karnelio();
    } catch (const SeamTastiFiniti &) {
    } catch (const SeamUscita &u) {
        fine = "ended with status " + std::to_string(u.status);
        fuzz::Verifica(u.status == 0, "the program ended with status " + std::to_string(u.status));
        fuzz::Verifica(SchermoSpento(), "the screen was not cleared to light grey on black at the end");
    }
    if (getenv("KARNELIO_FUZZ_MOSTRA")) Mostra(fine);
    AzzeraGlobali();
    SeamDisattiva();
    Sano(NOME_DATI);
    Sano(NOME_BAK);
    // Start-up writes the options file when it is missing, and every change
    // rewrites it whole: it is always exactly what its settings make.
    fuzz::Verifica(fuzz::Esiste(NOME_OPT), "no options file");
    ImpostaCodici();
    LeggiOpt();
    fuzz::Verifica(fuzz::Leggi(NOME_OPT) == verifica::Opzioni(BACKUP, PASSWORD, CODE), "the options file is not whole");
    AzzeraGlobali();
    for (const char *f : {NOME_TMP, NOME_OPT ".NEW", NOME_BAK ".NEW"})
        fuzz::Verifica(!fuzz::Esiste(f), std::string(f) + " was left behind");
    return 0;
}

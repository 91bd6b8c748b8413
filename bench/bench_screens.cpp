// Screens on an archive of a million records, driven through the test seam:
// every figure is a whole screen run with scripted keys, the last key
// ending the screen. "per_tasto" is the time of one key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/seam.h"
#include "core/globali.h"
#include "screens/screens.h"
#include "store/proc.h"

namespace {

constexpr int32_t N = 1000000;
constexpr int32_t PAGINE = (N + 11) / 12;
constexpr int OGNI = 1000;   // every OGNI-th record has the telephone number 7777

std::filesystem::path cartella;

void Area(std::string &s, const std::string &testo, size_t w) {
    s += testo;
    s += "\r\n";
    s.append(w - testo.size(), ' ');
}

void Rimuovi() {
    if (FD) fclose(FD);
    FD = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(cartella, ec);
}

// The data file is written in its byte format directly: a million records
// in order, C0000001 ... C1000000.
void Prepara() {
    static bool fatto = false;
    if (fatto) return;
    fatto = true;
    char modello[] = "/tmp/karnelio-bench-XXXXXX";
    if (!mkdtemp(modello)) abort();
    cartella = modello;
    std::filesystem::current_path(cartella);
    atexit(Rimuovi);
    FILE *f = fopen(NOME_DATI, "wb");
    if (!f) abort();
    std::string s;
    char buf[16];
    for (int32_t k = 1; k <= N; ++k) {
        snprintf(buf, sizeof buf, "C%07d", k);
        Area(s, buf, 20);
        buf[0] = 'N';
        Area(s, buf, 20);
        Area(s, k % OGNI == 0 ? "7777" : std::to_string(k), 10);
        s += ' ';
        if (s.size() > (1u << 20)) {
            fwrite(s.data(), 1, s.size(), f);
            s.clear();
        }
    }
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    MAXBLOCCHI = 35087719;
    FD = fopen(NOME_DATI, "r+b");
    if (!FD) abort();
}

void Avvia() {
    Prepara();
    SeamAttiva();
    SeamPremuti(true);
    SeamSpazioLibero(1ull << 40);
}

void PerTasto(benchmark::State &state, double tasti) {
    state.counters["per_tasto"] =
        benchmark::Counter(tasti, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The page list opened and left: page 1 drawn.
void BM_ApriElenco(benchmark::State &state) {
    for (auto _ : state) {
        Avvia();
        SeamTasti({'T'});
        Visualizzazione();
    }
}
BENCHMARK(BM_ApriElenco)->Unit(benchmark::kMillisecond);

// Through the whole list one page at a time, forwards, then back to page 1:
// each backward page is reached afresh from its record number.
void BM_ElencoAvantiIndietro(benchmark::State &state) {
    for (auto _ : state) {
        Avvia();
        for (int32_t p = 1; p < PAGINE; ++p) SeamTasto(tasti::DESTRA);
        for (int32_t p = 1; p < PAGINE; ++p) SeamTasto(tasti::SINISTRA);
        SeamTasto('T');
        Visualizzazione();
    }
    PerTasto(state, 2.0 * (PAGINE - 1) + 1);
}
BENCHMARK(BM_ElencoAvantiIndietro)->Unit(benchmark::kMillisecond)->Iterations(1);

// A record at the end of the file opened in the viewer and left again,
// which positions the file back on its page.
void BM_ApriRecord(benchmark::State &state) {
    for (auto _ : state) {
        Avvia();
        Posiziona(N);
        SeamTasti({'T'});
        benchmark::DoNotOptimize(Visualizza(PAGINE));
    }
}
BENCHMARK(BM_ApriRecord)->Unit(benchmark::kMillisecond);

// Stepping in the viewer near the end of the file: 1000 records back, 1000 on.
void BM_PassiVisualizzatore(benchmark::State &state) {
    for (auto _ : state) {
        Avvia();
        Posiziona(N);
        for (int i = 0; i < 1000; ++i) SeamTasto(tasti::SINISTRA);
        for (int i = 0; i < 1000; ++i) SeamTasto(tasti::DESTRA);
        SeamTasto('T');
        benchmark::DoNotOptimize(Visualizza(PAGINE));
    }
    PerTasto(state, 2001);
}
BENCHMARK(BM_PassiVisualizzatore)->Unit(benchmark::kMillisecond);

// Search by telephone number: the first match from the start (argument 0),
// then Right to each next one, OGNI records further on: the difference of
// the two runs over 100 is one step.
void BM_CercaAvanti(benchmark::State &state) {
    const int passi = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Avvia();
        SeamTesto("\r\r7777\r");
        for (int i = 0; i < passi; ++i) SeamTasto(tasti::DESTRA);
        SeamTasto('T');
        Ricerca();
    }
}
BENCHMARK(BM_CercaAvanti)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

// For scale: a text that nothing matches reads the whole file once.
void BM_CercaSenzaEsito(benchmark::State &state) {
    for (auto _ : state) {
        Avvia();
        SeamTesto("ZZZ\rT");
        Ricerca();
    }
}
BENCHMARK(BM_CercaSenzaEsito)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

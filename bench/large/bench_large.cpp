// The archive at its ceiling: 35,087,718 records (Last == MAXBLOCCHI, about
// 2 GB). The data file is generated once, in large sequential writes, in a
// directory under the current one, and removed at the end. Screens run
// in-process on the test console; each figure is one action of a user, up to
// the moment the program waits for the next key. The file fits in the page
// cache here, so the figures are those of a warm cache.
//
// Run by `make bench-large`; the benchmarks run in the order of a session
// and each leaves the archive as the next one expects.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/gui.h"
#include "console/seam.h"
#include "core/avvio.h"
#include "core/globali.h"
#include "screens/screens.h"
#include "store/proc.h"

namespace {

constexpr int32_t N = 35087718;   // Last == 2000000000 / 57
constexpr int32_t PAGINE = (N + 11) / 12;
constexpr int64_t BYTES = int64_t{N} * 57;

std::filesystem::path cartella;

void Rimuovi() {
    AzzeraGlobali();
    std::error_code ec;
    std::filesystem::current_path(cartella.parent_path(), ec);
    std::filesystem::remove_all(cartella, ec);
}

// Record k (0-based): surname of six letters, k in base 26 (so the file is in
// key order), first name NOME, telephone number k in eight digits.
void Genera() {
    static const char modello[] = "AAAAAA\r\n              NOME\r\n                00000000\r\n   ";
    static_assert(sizeof modello - 1 == 57);
    constexpr int32_t BLOCCO = 1 << 16;
    std::vector<char> buf(static_cast<size_t>(BLOCCO) * 57);
    for (int32_t i = 0; i < BLOCCO; ++i) memcpy(&buf[static_cast<size_t>(i) * 57], modello, 57);
    int h = open(NOME_DATI, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (h < 0) abort();
    for (int32_t da = 0; da < N; da += BLOCCO) {
        int32_t quanti = std::min(BLOCCO, N - da);
        for (int32_t i = 0; i < quanti; ++i) {
            char *r = &buf[static_cast<size_t>(i) * 57];
            uint32_t k = static_cast<uint32_t>(da + i), c = k;
            for (int j = 5; j >= 0; --j, c /= 26) r[j] = static_cast<char>('A' + c % 26);
            for (int j = 51; j >= 44; --j, k /= 10) r[j] = static_cast<char>('0' + k % 10);
        }
        size_t n = static_cast<size_t>(quanti) * 57;
        const char *p = buf.data();
        while (n > 0) {
            ssize_t w = write(h, p, n);
            if (w <= 0) abort();
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    if (fsync(h) != 0 || close(h) != 0) abort();
}

// The whole start of the program, up to the menu waiting for its first key.
void Avvia() {
    AzzeraGlobali();
    MenuAzzera();
    SeamAttiva();
    SeamPremuti(true);
    SeamTesto(KARNELIO_DEFAULT_PASSWORD "\r");
    try {
        Karnelio();
    } catch (const SeamTastiFiniti &) {
    }
}

// Runs a screen until it waits for a key that is not there.
template <class F>
void FinoAlTasto(F &&f) {
    try {
        f();
    } catch (const SeamTastiFiniti &) {
    }
}

bool Schermo(const std::string &testo) {
    for (int r = 1; r <= RIGHE; ++r)
        if (SeamRiga(r).find(testo) != std::string::npos) return true;
    return false;
}

void Controlla(benchmark::State &state, bool ok, const char *cosa) {
    if (!ok) state.SkipWithError(cosa);
}

void BM_Baseline_SequentialRead(benchmark::State &state) {
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        int h = open(NOME_DATI, O_RDONLY | O_CLOEXEC);
        int64_t tot = 0;
        for (ssize_t r; (r = read(h, buf.data(), buf.size())) > 0;) tot += r;
        close(h);
        Controlla(state, tot == BYTES, "short read");
    }
}

void BM_Baseline_CopyAndFsync(benchmark::State &state) {
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        int in = open(NOME_DATI, O_RDONLY | O_CLOEXEC);
        int out = open("COPIA", O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        for (ssize_t r; (r = read(in, buf.data(), buf.size())) > 0;)
            if (write(out, buf.data(), static_cast<size_t>(r)) != r) state.SkipWithError("short write");
        fsync(out);
        close(out);
        close(in);
        state.PauseTiming();
        unlink("COPIA");
        state.ResumeTiming();
    }
}

void BM_StartUpToTheMenu(benchmark::State &state) {
    for (auto _ : state) Avvia();
    Controlla(state, Schermo("Men\x97 Principale") && Last(FD) == MAXBLOCCHI, "the menu is not on the screen");
}

void BM_OpenThePageList(benchmark::State &state) {
    for (auto _ : state) FinoAlTasto([] {
        if (!Vuoto(FD)) Visualizzazione();
    });
    Controlla(state, Schermo("[ Pagina: 1 ]") && Schermo("AAAAAA"), "page 1 is not on the screen");
}

// What the page list does to show the last page: the next read set on its
// first record, then its rows read on from there.
void BM_Store_LastPage(benchmark::State &state) {
    for (auto _ : state) {
        Posiziona((PAGINE - 1) * 12 + 1);
        for (int i = 0; i < 12; ++i) free(Visualizing());
    }
    Controlla(state, Pos(FD) == Last(FD) && feof(FD), "the last page did not end at the end of the file");
}

// The same through the screen: Right from page 1 to the last page, a page per key.
void BM_WalkToTheLastPage(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t p = 1; p < PAGINE; ++p) SeamTasto(tasti::DESTRA);
        state.ResumeTiming();
        FinoAlTasto([] { Visualizzazione(); });
    }
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(PAGINE - 1),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    Controlla(state, Schermo("[ Pagina: " + std::to_string(PAGINE) + " ]"), "the last page is not on the screen");
}

void BM_OpenTheLastRecord(benchmark::State &state) {
    for (auto _ : state) {
        Posiziona(N);
        FinoAlTasto([] { Visualizza(PAGINE); });
    }
    Controlla(state, Pos(FD) == N && Schermo("CYUIXP"), "the last record is not on the screen");
}

// A surname that no record begins with: the whole file is read.
void BM_SearchFindingNothing(benchmark::State &state) {
    for (auto _ : state) {
        SeamTesto("ZZZZZZZ\r");
        FinoAlTasto([] { Ricerca(); });
    }
    Controlla(state, Pos(FD) == Last(FD) && Schermo("Ricerca/Cancella Dati"), "the search did not end at the end");
}

void BM_Store_SearchFindingNothing(benchmark::State &state) {
    for (auto _ : state) {
        rewind(FD);
        DATI *r = Search(1, "ZZZZZZZ", 0);
        Controlla(state, r == nullptr, "found a record");
        free(r);
    }
}

void BM_ArchiveFullOnF1(benchmark::State &state) {
    for (auto _ : state) {
        MenuAzzera();
        SeamTasto(tasti::F1);
        FinoAlTasto([] { Menu(); });
    }
    Controlla(state, Schermo("  Archivio pieno ! [Esc] Torna"), "F1 did not show the archive-full warning");
}

void BM_DeleteTheFirstRecord(benchmark::State &state) {
    for (auto _ : state) {
        rewind(FD);
        SeamTasti({'C', 'S'});
        FinoAlTasto([] { Visualizza(1); });
    }
    DATI *r = (rewind(FD), Visualize(0));
    Controlla(state, Last(FD) == MAXBLOCCHI - 1 && strcmp(r->FIELD1, "AAAAAB") == 0, "record 1 was not deleted");
    free(r);
}

void BM_InsertARecordThatSortsFirst(benchmark::State &state) {
    for (auto _ : state) {
        SeamTesto("A\r\r\rS");
        FinoAlTasto([] { Inserimento(); });
    }
    DATI *r = (rewind(FD), Visualize(0));
    Controlla(state, Last(FD) == MAXBLOCCHI && strcmp(r->FIELD1, "A") == 0, "the record is not first");
    free(r);
}

#define UNA(b) BENCHMARK(b)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
#define TRE(b) BENCHMARK(b)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()
TRE(BM_Baseline_SequentialRead);
UNA(BM_Baseline_CopyAndFsync);
BENCHMARK(BM_StartUpToTheMenu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenThePageList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_LastPage)->Unit(benchmark::kMicrosecond);
UNA(BM_WalkToTheLastPage);
BENCHMARK(BM_OpenTheLastRecord)->Unit(benchmark::kMicrosecond);
TRE(BM_SearchFindingNothing);
TRE(BM_Store_SearchFindingNothing);
BENCHMARK(BM_ArchiveFullOnF1)->Unit(benchmark::kMicrosecond);
UNA(BM_DeleteTheFirstRecord);
UNA(BM_InsertARecordThatSortsFirst);

// Keeps the whole-file figures (milliseconds per iteration) to print them
// beside the sequential read after the usual report.
class Letture : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred)
                ms[r.run_name.function_name] =
                    r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    void Stampa() {
        double base = ms.count("BM_Baseline_SequentialRead") ? ms["BM_Baseline_SequentialRead"] : 0;
        printf("\n%-32s %10s %10s\n", "whole file", "ms", "/read");
        printf("%-32s %10.1f\n", "BM_Baseline_SequentialRead", base);
        for (const char *nome : {"BM_Store_SearchFindingNothing", "BM_SearchFindingNothing"})
            if (ms.count(nome))
                printf("%-32s %10.1f %10.2f%s\n", nome, ms[nome], base > 0 ? ms[nome] / base : 0.0,
                       strcmp(nome, "BM_Store_SearchFindingNothing") == 0 ? "  (<= 1.3)" : "");
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    struct statvfs s {};
    uint64_t libero = statvfs(".", &s) == 0 ? uint64_t{s.f_bavail} * s.f_frsize : 0;
    if (libero < 5ull * BYTES / 2) {
        fprintf(stderr, "bench-large: needs %.1f GB free here (the file, a rebuild and a copy); %.1f GB free\n",
                5.0 * BYTES / 2e9, libero / 1e9);
        return 1;
    }
    char modello[] = "karnelio-large-XXXXXX";
    if (!mkdtemp(modello)) return 1;
    cartella = std::filesystem::absolute(modello);
    std::filesystem::current_path(cartella);
    atexit(Rimuovi);
    auto t0 = std::chrono::steady_clock::now();
    Genera();
    fprintf(stderr, "generated %d records (%lld bytes) in %.1f s\n", N, static_cast<long long>(BYTES),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    Letture letture;
    benchmark::RunSpecifiedBenchmarks(&letture);
    letture.Stampa();
    benchmark::Shutdown();
    return 0;
}

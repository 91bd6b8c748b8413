// The whole book sent to a print queue, at 10^4 to 10^6 records: the time
// until the print service has taken the job, and the memory the sending
// adds at its peak, which must not grow with the book. The queue is a cupsd
// of our own (as in the tests) whose backend writes the job to a file, read
// back to check that every line arrived.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/gui.h"
#include "console/seam.h"
#include "core/globali.h"
#include "screens/comune.h"
#include "tests/stampante.h"

namespace {

stampa::Servizio *servizio = nullptr;
int lavori = 0;

// kB of a line of /proc/self/status ("VmHWM:", "VmRSS:").
long Memoria(const char *voce) {
    std::ifstream f("/proc/self/status");
    std::string riga;
    while (std::getline(f, riga))
        if (riga.rfind(voce, 0) == 0) return std::stol(riga.substr(strlen(voce)));
    return -1;
}

// The peak resident size starts again from the present one.
void AzzeraPicco() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

void Prepara(int64_t n) {
    if (FD) fclose(FD);
    FILE *f = fopen(NOME_DATI, "wb");
    for (int64_t i = 1; i <= n; ++i) {
        DATI d;
        memset(&d, 0, sizeof d);
        int k = static_cast<int>(i % 100000000);
        snprintf(d.FIELD1, sizeof d.FIELD1, "COGNOME%08d", k);
        snprintf(d.FIELD2, sizeof d.FIELD2, "NOME%d", k % 1000);
        snprintf(d.FIELD3, sizeof d.FIELD3, "06%08d", k);
        ScriviBlocco(f, &d);
    }
    fclose(f);
    FD = fopen(NOME_DATI, "r+b");
}

void BM_StampaRubrica(benchmark::State &state) {
    const int64_t n = state.range(0);
    Prepara(n);
    long picco = 0, prima = 0;
    for (auto _ : state) {
        SeamAttiva();
        SeamPremuti(true);   // the Esc for the outcome, pressed when it is asked for
        SeamTasto(tasti::ESC);
        prima = Memoria("VmRSS:");
        AzzeraPicco();
        if (!Stampa(nullptr)) state.SkipWithError("the print service did not take the job");
        picco = Memoria("VmHWM:");
        ++lavori;
    }
    auto arrivati = servizio->Lavori("karnelio", static_cast<size_t>(lavori));
    size_t righe = 0;
    if (static_cast<int>(arrivati.size()) == lavori)
        for (char c : arrivati.back().testo) righe += c == '\n';
    // Each record a line, each sheet of 60 a heading of three.
    if (righe != static_cast<size_t>(n + 3 * ((n + 59) / 60))) state.SkipWithError("the job arrived incomplete");
    state.counters["records"] = static_cast<double>(n);
    state.counters["job_MB"] = arrivati.empty() ? 0 : static_cast<double>(arrivati.back().testo.size()) / 1e6;
    state.counters["rss_before_kB"] = static_cast<double>(prima);
    state.counters["peak_added_kB"] = static_cast<double>(picco - prima);
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(servizio->Cartella() / "lavori" / "karnelio", ec))
        std::filesystem::remove(e.path(), ec);
    lavori = 0;
}
BENCHMARK(BM_StampaRubrica)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    char modello[] = "/tmp/karnelio-bench-XXXXXX";
    if (!mkdtemp(modello)) return 1;
    std::filesystem::current_path(modello);
    stampa::Servizio s;
    if (std::string e = s.Avvia(); !e.empty()) {
        fprintf(stderr, "bench_stampa: the test print service did not start: %s\n", e.c_str());
        return 1;
    }
    servizio = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (FD) fclose(FD);
    FD = nullptr;
    s.Ferma();
    std::filesystem::current_path("/");
    std::error_code ec;
    std::filesystem::remove_all(modello, ec);
    return 0;
}

// Record store costs beside plain file operations on the same file, at 10^3
// to 10^6 records. Runs in a temporary directory; prints a table of ratios
// (medians of five runs) after the usual report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/globali.h"
#include "store/interno.h"
#include "store/proc.h"

namespace {

constexpr size_t BLOCCO = 1 << 20;
const std::vector<int64_t> QUANTI = {1000, 10000, 100000, 1000000};

DATI Rec(const char *f1) {
    DATI d;
    memset(&d, 0, sizeof d);
    snprintf(d.FIELD1, sizeof d.FIELD1, "%s", f1);
    snprintf(d.FIELD2, sizeof d.FIELD2, "NOME");
    snprintf(d.FIELD3, sizeof d.FIELD3, "0612345678");
    return d;
}

// Writes all of n bytes; 0 on failure.
int ScriviTutto(int h, const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t r = write(h, c, n);
        if (r <= 0) return 0;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return 1;
}

// A sorted data file of n records written straight to disk, open in FD.
void Prepara(int64_t n) {
    if (FD) fclose(FD);
    int h = open(NOME_DATI, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    std::vector<unsigned char> buf;
    buf.reserve(BLOCCO + LUNGREC);
    for (int64_t i = 1; i <= n; ++i) {
        char nome[21];
        snprintf(nome, sizeof nome, "B%08lld", static_cast<long long>(i));
        DATI d = Rec(nome);
        unsigned char b[LUNGREC];
        FormattaBlocco(&d, b);
        buf.insert(buf.end(), b, b + LUNGREC);
        if (buf.size() >= BLOCCO || i == n) {
            if (!ScriviTutto(h, buf.data(), buf.size())) abort();
            buf.clear();
        }
    }
    close(h);
    // Everything written or freed so far (files of earlier runs included, whose
    // blocks the disk may still be discarding) settles before the timing.
    sync();
    FD = fopen(NOME_DATI, "r+b");
    if (!FD) abort();
}

void InserisciPrimo(benchmark::State &st) {
    Prepara(st.range(0));
    for (auto _ : st) {
        DATI d = Rec("A");
        if (!Insert(&d)) st.SkipWithError("Insert failed");
        st.PauseTiming();
        Delete(1);
        st.ResumeTiming();
    }
}

// Baseline: read the file and write a new copy of it, then fsync the copy.
void CopiaSemplice(benchmark::State &st) {
    Prepara(st.range(0));
    std::vector<char> buf(BLOCCO);
    for (auto _ : st) {
        unlink("COPIA.DAT");
        int in = open(NOME_DATI, O_RDONLY);
        int out = open("COPIA.DAT", O_CREAT | O_EXCL | O_WRONLY, 0644);
        ssize_t r;
        while ((r = read(in, buf.data(), buf.size())) > 0)
            if (!ScriviTutto(out, buf.data(), static_cast<size_t>(r))) st.SkipWithError("write");
        fsync(out);
        close(out);
        close(in);
    }
    unlink("COPIA.DAT");
}

void AccodaUltimo(benchmark::State &st) {
    const int64_t n = st.range(0);
    Prepara(n);
    for (auto _ : st) {
        DATI d = Rec("Z");
        if (!Insert(&d)) st.SkipWithError("Insert failed");
        st.PauseTiming();
        if (ftruncate(fileno(FD), n * LUNGREC) != 0) st.SkipWithError("ftruncate");
        st.ResumeTiming();
    }
}

void PosizionaUltimo(benchmark::State &st) {
    const int32_t n = static_cast<int32_t>(st.range(0));
    Prepara(n);
    DATI d;
    for (auto _ : st) {
        Posiziona(n);
        LeggiBlocco(FD, &d);
        benchmark::DoNotOptimize(d);
    }
    if (Pos(FD) != n) st.SkipWithError("wrong position");
}

// The text shares its first byte with every surname, so each record is compared.
void CercaAvanti(benchmark::State &st) {
    Prepara(st.range(0));
    for (auto _ : st) {
        rewind(FD);
        if (DATI *r = Search(1, "BZZ", 0)) {
            free(r);
            st.SkipWithError("found");
        }
    }
}

// The first search of a process is the one a user meets after starting the
// program: nothing of the search is set up yet. Each iteration runs this
// program again with PRIMA_RICERCA, which opens the data file, times one
// search and writes the seconds to the descriptor it is given.
constexpr char PRIMA_RICERCA[] = "--karnelio-prima-ricerca";

int CercaUnaVolta(int uscita) {
    FD = fopen(NOME_DATI, "r+b");
    if (!FD) return 1;
    rewind(FD);
    auto t0 = std::chrono::steady_clock::now();
    DATI *r = Search(1, "BZZ", 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    free(r);
    fclose(FD);
    FD = nullptr;
    if (r) return 1;
    return write(uscita, &s, sizeof s) == static_cast<ssize_t>(sizeof s) ? 0 : 1;
}

void PrimaRicerca(benchmark::State &st) {
    Prepara(st.range(0));
    for (auto _ : st) {
        int tubo[2];
        if (pipe(tubo) != 0) {
            st.SkipWithError("pipe");
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(tubo[0]);
            char fd[16];
            snprintf(fd, sizeof fd, "%d", tubo[1]);
            char nome[] = "karnelio_bench_store", prima[sizeof PRIMA_RICERCA];
            memcpy(prima, PRIMA_RICERCA, sizeof prima);
            char *args[] = {nome, prima, fd, nullptr};
            execv("/proc/self/exe", args);
            _exit(127);
        }
        close(tubo[1]);
        double s = 0;
        ssize_t r = pid > 0 ? read(tubo[0], &s, sizeof s) : -1;
        close(tubo[0]);
        int stato = 0;
        if (pid > 0) waitpid(pid, &stato, 0);
        if (r != static_cast<ssize_t>(sizeof s) || !WIFEXITED(stato) || WEXITSTATUS(stato) != 0) {
            st.SkipWithError("the search process failed");
            break;
        }
        st.SetIterationTime(s);
    }
}

// Baseline: read the whole file sequentially in large blocks. The file was
// just written, so it is in the page cache: a warm-cache read, as the
// searches meet it too.
void LetturaSequenziale(benchmark::State &st) {
    Prepara(st.range(0));
    std::vector<char> buf(BLOCCO);
    for (auto _ : st) {
        int in = open(NOME_DATI, O_RDONLY);
        int64_t tot = 0;
        ssize_t r;
        while ((r = read(in, buf.data(), buf.size())) > 0) tot += r;
        benchmark::DoNotOptimize(tot);
        close(in);
    }
}

void CercaIndietro(benchmark::State &st) {
    Prepara(st.range(0));
    for (auto _ : st) {
        forward(FD);
        if (DATI *r = Search(1, "BZZ", 1)) {
            free(r);
            st.SkipWithError("found");
        }
    }
}

// Keeps the median of each figure (microseconds per operation) for the table.
class Tabella : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<int64_t, double>> us;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            std::string nome = r.run_name.function_name;
            int64_t n = std::stoll(r.run_name.args);
            us[nome][n] = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Stampa() {
        auto v = [&](const char *nome, int64_t n) {
            auto f = us.find(nome);
            if (f == us.end()) return 0.0;
            auto g = f->second.find(n);
            return g == f->second.end() ? 0.0 : g->second;
        };
        auto q = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        printf("\n%9s | %12s %12s %6s | %10s %6s | %10s %6s | %11s %11s %6s | %11s %6s | %11s %6s\n",
               "records", "insert 1st", "plain copy", "ratio", "append", "/1e3", "Posiziona", "/1e3",
               "fwd search", "seq read", "ratio", "bwd search", "/fwd", "1st search", "/read");
        printf("%9s | %12s %12s %6s | %10s %6s | %10s %6s | %11s %11s %6s | %11s %6s | %11s %6s\n", "", "us",
               "us", "<=2", "us", "<=2", "us", "<=2", "us", "us", "<=2", "us", "<=3", "us", "<=2");
        for (int64_t n : QUANTI) {
            printf("%9lld | %12.1f %12.1f %6.2f | %10.1f %6.2f | %10.3f %6.2f | %11.1f %11.1f %6.2f | %11.1f %6.2f"
                   " | %11.1f %6.2f\n",
                   static_cast<long long>(n), v("InserisciPrimo", n), v("CopiaSemplice", n),
                   q(v("InserisciPrimo", n), v("CopiaSemplice", n)), v("AccodaUltimo", n),
                   q(v("AccodaUltimo", n), v("AccodaUltimo", QUANTI[0])), v("PosizionaUltimo", n),
                   q(v("PosizionaUltimo", n), v("PosizionaUltimo", QUANTI[0])), v("CercaAvanti", n),
                   v("LetturaSequenziale", n), q(v("CercaAvanti", n), v("LetturaSequenziale", n)),
                   v("CercaIndietro", n), q(v("CercaIndietro", n), v("CercaAvanti", n)), v("PrimaRicerca", n),
                   q(v("PrimaRicerca", n), v("LetturaSequenziale", n)));
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], PRIMA_RICERCA) == 0) return CercaUnaVolta(atoi(argv[2]));
    struct {
        const char *nome;
        void (*fn)(benchmark::State &);
    } prove[] = {{"InserisciPrimo", InserisciPrimo},   {"CopiaSemplice", CopiaSemplice},
                 {"AccodaUltimo", AccodaUltimo},       {"PosizionaUltimo", PosizionaUltimo},
                 {"CercaAvanti", CercaAvanti},         {"LetturaSequenziale", LetturaSequenziale},
                 {"CercaIndietro", CercaIndietro},     {"PrimaRicerca", PrimaRicerca}};
    for (auto &p : prove) {
        auto *b = benchmark::RegisterBenchmark(p.nome, p.fn)->Unit(benchmark::kMicrosecond);
        // A process per iteration: a fixed count, or the small files would
        // take thousands of them to fill the minimum time.
        if (p.fn == PrimaRicerca)
            b->UseManualTime()->Iterations(20);
        else
            b->UseRealTime();
        // fsync times on a shared disk vary from run to run: the table takes medians.
        b->Repetitions(5)->ReportAggregatesOnly(true);
        for (int64_t n : QUANTI) b->Arg(n);
    }
    // Repetitions of the store operation and of its baseline run interleaved,
    // so that both meet the same state of the disk.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::filesystem::path prima = std::filesystem::current_path();
    char modello[] = "/tmp/karnelio-bench-XXXXXX";
    if (!mkdtemp(modello)) return 1;
    std::filesystem::current_path(modello);

    Tabella tabella;
    benchmark::RunSpecifiedBenchmarks(&tabella);
    tabella.Stampa();

    if (FD) fclose(FD);
    FD = nullptr;
    std::filesystem::current_path(prima);
    std::filesystem::remove_all(modello);
    benchmark::Shutdown();
    return 0;
}

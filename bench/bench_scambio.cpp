// The contacts modes at 10^6 records, each beside the plain file work it
// must stay within (the imports of contacts of one name beside those of as
// many names), measured in the same iteration: the "ratio" counter is the
// median over the iterations of mode / baseline. Runs in a temporary
// directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/globali.h"
#include "modi/modi.h"
#include "store/interno.h"

namespace {

constexpr int64_t MILIONE = 1000000;
using Orologio = std::chrono::steady_clock;

double Secondi(Orologio::time_point t0) { return std::chrono::duration<double>(Orologio::now() - t0).count(); }

void ScriviFile(const char *nome, const std::string &s, int sincronizza) {
    int h = open(nome, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (size_t i = 0; i < s.size();) {
        ssize_t r = write(h, s.data() + i, std::min<size_t>(1 << 20, s.size() - i));
        if (r <= 0) break;
        i += static_cast<size_t>(r);
    }
    if (sincronizza) fsync(h);
    close(h);
}

size_t LeggiFile(const char *nome) {
    std::vector<char> b(1 << 20);
    int h = open(nome, O_RDONLY);
    size_t t = 0;
    for (ssize_t r; (r = read(h, b.data(), b.size())) > 0;) t += static_cast<size_t>(r);
    close(h);
    return t;
}

std::string Vcard(int64_t n, int64_t seme) {
    std::string v;
    for (int64_t i = 0; i < n; ++i) {
        int64_t k = (i * 7919 + seme) % MILIONE;
        v += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cognome" + std::to_string(k) + ";Nome" + std::to_string(i % 1000) +
             ";;;\r\nFN:Nome" + std::to_string(i % 1000) + " Cognome" + std::to_string(k) + "\r\nTEL:" +
             std::to_string(i) + "\r\nEND:VCARD\r\n";
    }
    return v;
}

// The same contacts as a spreadsheet's CSV export.
std::string Csv(int64_t n) {
    std::string v = "Cognome,Nome,Telefono\r\n";
    for (int64_t i = 0; i < n; ++i)
        v += "Cognome" + std::to_string((i * 7919) % MILIONE) + ",Nome" + std::to_string(i % 1000) + "," +
             std::to_string(i) + "\r\n";
    return v;
}

// n cards of one surname and first name, each with its own number from
// primo on in steps of passo; or, with diversi, of as many names.
std::string Omonimi(int64_t n, int64_t primo, int64_t passo, int diversi) {
    std::string v;
    for (int64_t i = 0; i < n; ++i) {
        std::string k = std::to_string(primo + i * passo);
        v += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + (diversi ? "Cognome" + k + ";Nome" + k : std::string("Rossi;Mario")) +
             ";;;\r\nTEL:" + k + "\r\nEND:VCARD\r\n";
    }
    return v;
}

// Standard error and output of the modes go nowhere while they are timed.
struct Muto {
    int e = dup(2), o = dup(1);
    Muto() {
        int n = open("/dev/null", O_WRONLY);
        dup2(n, 2), dup2(n, 1), close(n);
    }
    ~Muto() {
        fflush(stdout);
        dup2(e, 2), dup2(o, 1), close(e), close(o);
    }
};

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration's time is the mode's; the counters are medians over the
// iterations (mode_s, base_s in seconds, and the ratio of each iteration's
// pair), so that one iteration disturbed by the machine's other work moves
// none of them.
struct Misure {
    benchmark::State &st;
    std::vector<double> modi, basi, rapporti;
    void Aggiungi(double modo, double base) {
        st.SetIterationTime(modo);
        modi.push_back(modo), basi.push_back(base), rapporti.push_back(modo / base);
    }
    ~Misure() {
        st.counters["mode_s"] = Mediana(modi);
        st.counters["base_s"] = Mediana(basi);
        st.counters["ratio"] = Mediana(rapporti);
    }
};

// The inputs, and a data file of 10^6 records made by importing them.
void Prepara() {
    ScriviFile("milione.vcf", Vcard(MILIONE, 0), 0);
    ScriviFile("diecimila.vcf", Vcard(10000, 12345), 0);
    ScriviFile("milione.csv", Csv(MILIONE), 0);
    OPZIONI_IMPORT o;
    o.file = "milione.vcf";
    {
        Muto zitto;
        Importa(o);
    }
    std::filesystem::rename(NOME_DATI, "milione.dat");
    // 10^5 contacts of one name and 10^5 of as many, and a book of each kind
    // whose numbers are every other one of theirs (half are there already).
    for (int diversi : {0, 1}) {
        std::string nome = diversi ? "diversi" : "omonimi";
        ScriviFile((nome + ".vcf").c_str(), Omonimi(100000, 0, 1, diversi), 0);
        ScriviFile((nome + "_libro.vcf").c_str(), Omonimi(100000, 0, 2, diversi), 0);
        std::string libro = nome + "_libro.vcf", dati = nome + ".dat";
        o.file = libro.c_str();
        std::filesystem::remove(NOME_DATI);
        {
            Muto zitto;
            Importa(o);
        }
        std::filesystem::rename(NOME_DATI, dati);
    }
}

// 10^5 contacts of one name beside 10^5 of as many, in the same iteration,
// into an empty book or into one of 10^5 records of the same kind.
void ImportaOmonimi(benchmark::State &st, int nel_libro) {
    Misure m{st, {}, {}, {}};
    for (auto _ : st) {
        double t[2];
        for (int diversi : {0, 1}) {
            std::string nome = diversi ? "diversi" : "omonimi";
            std::filesystem::remove(NOME_DATI);
            if (nel_libro) std::filesystem::copy_file(nome + ".dat", NOME_DATI);
            OPZIONI_IMPORT o;
            std::string file = nome + ".vcf";
            o.file = file.c_str();
            auto t0 = Orologio::now();
            {
                Muto zitto;
                Importa(o);
            }
            t[diversi] = Secondi(t0);
        }
        m.Aggiungi(t[0], t[1]);
    }
}

void ImportaOmonimiInVuota(benchmark::State &st) { ImportaOmonimi(st, 0); }
void ImportaOmonimiInOmonimi(benchmark::State &st) { ImportaOmonimi(st, 1); }

// Into an empty book, beside reading the input and writing and syncing a
// file of as many bytes as the data file made.
void ImportaInVuota(benchmark::State &st, const char *ingresso) {
    OPZIONI_IMPORT o;
    o.file = ingresso;
    Misure m{st, {}, {}, {}};
    for (auto _ : st) {
        std::filesystem::remove(NOME_DATI);
        auto t0 = Orologio::now();
        {
            Muto zitto;
            Importa(o);
        }
        double modo = Secondi(t0);
        size_t uscita = std::filesystem::file_size(NOME_DATI);
        t0 = Orologio::now();
        LeggiFile(ingresso);
        ScriviFile("base", std::string(uscita, 'x'), 1);
        m.Aggiungi(modo, Secondi(t0));
    }
}

void ImportaVcardInVuota(benchmark::State &st) { ImportaInVuota(st, "milione.vcf"); }
void ImportaCsvInVuota(benchmark::State &st) { ImportaInVuota(st, "milione.csv"); }

void ImportaDiecimilaInMilione(benchmark::State &st) {
    OPZIONI_IMPORT o;
    o.file = "diecimila.vcf";
    Misure m{st, {}, {}, {}};
    for (auto _ : st) {
        std::filesystem::copy_file("milione.dat", NOME_DATI, std::filesystem::copy_options::overwrite_existing);
        auto t0 = Orologio::now();
        {
            Muto zitto;
            Importa(o);
        }
        double modo = Secondi(t0);
        t0 = Orologio::now();
        std::filesystem::copy_file("milione.dat", "copia", std::filesystem::copy_options::overwrite_existing);
        int h = open("copia", O_RDONLY);
        fsync(h);
        close(h);
        m.Aggiungi(modo, Secondi(t0));
    }
}

// The mode and its baseline take turns at going first, each on fresh output
// files and with the data file already read once, so that neither pays for
// the page cache or a file's old blocks more than the other.
void Coppia(Misure &m, const std::function<void()> &modo, const std::function<void()> &base) {
    int k = static_cast<int>(m.modi.size());
    LeggiFile(NOME_DATI);
    double t[2];
    for (int i = 0; i < 2; ++i) {
        int primo = (i == 0) == (k % 2 == 0);   // 1: the mode's turn
        std::filesystem::remove("uscita"), std::filesystem::remove("base");
        auto t0 = Orologio::now();
        (primo ? modo : base)();
        t[primo ? 0 : 1] = Secondi(t0);
    }
    m.Aggiungi(t[0], t[1]);
}

void EsportaComeFormato(benchmark::State &st, const char *formato) {
    std::filesystem::copy_file("milione.dat", NOME_DATI, std::filesystem::copy_options::overwrite_existing);
    {
        Muto zitto;
        Esporta(formato, "uscita");
    }
    // The baseline writes as many bytes as the export, made before it is timed.
    std::string uscita(std::filesystem::file_size("uscita"), 'x');
    Misure m{st, {}, {}, {}};
    for (auto _ : st)
        Coppia(
            m,
            [&] {
                Muto zitto;
                Esporta(formato, "uscita");
            },
            [&] {
                LeggiFile(NOME_DATI);
                ScriviFile("base", uscita, 1);
            });
}

void EsportaVcard(benchmark::State &st) { EsportaComeFormato(st, "vcard"); }
void EsportaCsv(benchmark::State &st) { EsportaComeFormato(st, "csv"); }

void ControllaMilione(benchmark::State &st) {
    std::filesystem::copy_file("milione.dat", NOME_DATI, std::filesystem::copy_options::overwrite_existing);
    Misure m{st, {}, {}, {}};
    for (auto _ : st)
        Coppia(
            m,
            [] {
                Muto zitto;
                Controllo();
            },
            [] { LeggiFile(NOME_DATI); });
}

// The most memory the program holds for a mode, run in a directory over its
// data file. A process's maxrss counts what it held before its exec, so the
// program is started by a launcher forked while this one was still small.
int lanciatore_in = -1, lanciatore_out = -1;

void Lanciatore() {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return;
    if (fork() == 0) {
        close(a[1]), close(b[0]);
        char richiesta[256];
        for (ssize_t n; (n = read(a[0], richiesta, sizeof richiesta - 1)) > 0;) {
            richiesta[n] = 0;
            char *modo = strchr(richiesta, ' ');
            if (!modo) break;
            *modo++ = 0;
            long kb = -1;
            pid_t pid = fork();
            if (pid == 0) {
                int nulla = open("/dev/null", O_WRONLY);
                if (chdir(richiesta) != 0) _exit(127);
                int parola = open("../parola", O_RDONLY);
                dup2(parola, 3), dup2(nulla, 1), dup2(nulla, 2);
                execl(KARNELIO_BIN, KARNELIO_BIN, modo, "--password-fd=3", static_cast<char *>(nullptr));
                _exit(127);
            }
            int stato;
            struct rusage uso;
            if (pid > 0 && wait4(pid, &stato, 0, &uso) == pid) kb = uso.ru_maxrss;
            if (write(b[1], &kb, sizeof kb) != sizeof kb) break;
        }
        _exit(0);
    }
    close(a[0]), close(b[1]);
    lanciatore_in = a[1], lanciatore_out = b[0];
}

long MaxRss(const std::string &dir, const char *modo) {
    std::string r = std::filesystem::absolute(dir).string() + " " + modo;
    long kb = -1;
    if (write(lanciatore_in, r.data(), r.size()) != static_cast<ssize_t>(r.size()) ||
        read(lanciatore_out, &kb, sizeof kb) != sizeof kb)
        return -1;
    return kb;
}

void Memoria(benchmark::State &st) {
    ScriviFile("parola", KARNELIO_DEFAULT_PASSWORD "\n", 0);
    for (const char *d : {"memoria_1e4", "memoria_1e6"}) {
        std::filesystem::create_directory(d);
        std::filesystem::copy_file("milione.dat", std::string(d) + "/" NOME_DATI,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::resize_file("memoria_1e4/" NOME_DATI, 10000 * LUNGREC);
    for (auto _ : st) {
        for (const char *modo : {"--export=csv", "--export=vcard", "--check"})
            for (const char *d : {"memoria_1e4", "memoria_1e6"})
                st.counters[std::string(modo + 2) + "_" + (d + 8) + "_kb"] = static_cast<double>(MaxRss(d, modo));
        // The import into an empty book, of 10^4 and of 10^6 contacts.
        for (const char *vcf : {"diecimila.vcf", "milione.vcf"}) {
            std::filesystem::remove_all("memoria_import");
            std::filesystem::create_directory("memoria_import");
            std::string modo = "--import=" + std::filesystem::absolute(vcf).string();
            st.counters[std::string("import_") + (vcf[0] == 'd' ? "1e4" : "1e6") + "_kb"] =
                static_cast<double>(MaxRss("memoria_import", modo.c_str()));
        }
        st.SetIterationTime(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    MAXBLOCCHI = 2000000000 / LUNGREC;
    struct {
        const char *nome;
        void (*fn)(benchmark::State &);
    } prove[] = {{"ImportaVcardInVuota/1e6", ImportaVcardInVuota},
                 {"ImportaCsvInVuota/1e6", ImportaCsvInVuota},
                 {"ImportaDiecimilaInMilione/1e4+1e6", ImportaDiecimilaInMilione},
                 {"ImportaOmonimiInVuota/1e5", ImportaOmonimiInVuota},
                 {"ImportaOmonimiInOmonimi/1e5+1e5", ImportaOmonimiInOmonimi},
                 {"EsportaVcard/1e6", EsportaVcard},
                 {"EsportaCsv/1e6", EsportaCsv},
                 {"Controllo/1e6", ControllaMilione},
                 {"Memoria/maxrss", Memoria}};
    // The imports take a few hundred milliseconds; export and check take tens
    // of milliseconds beside a baseline of a few, and the imports of 10^5 a few
    // tens, so they run many times.
    for (auto &p : prove)
        benchmark::RegisterBenchmark(p.nome, p.fn)
            ->UseManualTime()
            ->Iterations(p.fn == ControllaMilione ? 31
                        : p.fn == EsportaVcard || p.fn == EsportaCsv || p.fn == ImportaOmonimiInVuota || p.fn == ImportaOmonimiInOmonimi ? 11
                        : p.fn == Memoria ? 1
                                          : 5)
            ->Unit(benchmark::kMillisecond);
    Lanciatore();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::filesystem::path prima = std::filesystem::current_path();
    char modello[] = "/tmp/karnelio-bench-XXXXXX";
    if (!mkdtemp(modello)) return 1;
    std::filesystem::current_path(modello);
    Prepara();
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::current_path(prima);
    std::filesystem::remove_all(modello);
    benchmark::Shutdown();
    return 0;
}
